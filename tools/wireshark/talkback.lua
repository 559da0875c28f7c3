-- Wireshark dissector for the talkback link's datagrams: UDP port 49500
-- (to one peer) and 49501 (to a multicast group). One datagram per audio
-- frame, 1544 bytes:
--   0-3       the frame header, carried unchanged from the capturing unit's
--             audio device: the frame's sequence number, most significant
--             byte first
--   4-1539    1536 G.711 A-law codes, one per sample (8000 Hz, 192 ms)
--   1540-1543 leftover bytes of the sender's frame buffer (its samples 768
--             and 769, in the sender's byte order); the receiver ignores them
--
-- A capture with a short snap length is marked as cut short, not malformed.
-- Use: wireshark -X lua_script:tools/wireshark/talkback.lua, or copy the
-- file into ~/.local/lib/wireshark/plugins/. The preference
-- talkback.show_samples lists every code with its linear value.

local talkback = Proto("talkback", "Talkback audio frame")

local DATAGRAM_BYTES = 1544
local SAMPLES = 1536

local f_seq = ProtoField.uint32("talkback.seq", "Sequence number", base.DEC)
local f_alaw = ProtoField.bytes("talkback.alaw", "A-law codes")
local f_sample = ProtoField.uint8("talkback.sample", "Sample", base.HEX)
local f_tail = ProtoField.bytes("talkback.tail", "Trailing bytes (ignored by the receiver)")
local f_level = ProtoField.int16("talkback.peak", "Peak level (linear, 16-bit)", base.DEC)
talkback.fields = { f_seq, f_alaw, f_sample, f_tail, f_level }

local e_length = ProtoExpert.new("talkback.length", "Not a 1544-byte talkback datagram",
                                 expert.group.MALFORMED, expert.severity.ERROR)
-- A capture with a short snap length keeps only the start of each datagram:
-- the datagram is whole on the wire (its UDP header says so), only the
-- capture is short.
local e_truncated = ProtoExpert.new("talkback.truncated", "Capture cut short (snap length)",
                                    expert.group.UNDECODED, expert.severity.NOTE)
talkback.experts = { e_length, e_truncated }

talkback.prefs.show_samples = Pref.bool("List every sample", false,
  "Add one item per A-law code with its 16-bit linear value (1536 per frame)")

local bxor = (bit and bit.bxor) or (bit32 and bit32.bxor)

-- G.711 A-law code to its 16-bit linear value.
local alaw_to_linear = {}
for code = 0, 255 do
  local a = bxor(code, 0x55)
  local t = (a % 16) * 16
  local seg = math.floor(a / 16) % 8
  if seg == 0 then
    t = t + 8
  else
    t = (t + 0x108) * 2 ^ (seg - 1)
  end
  alaw_to_linear[code] = (a >= 128) and math.floor(t) or -math.floor(t)
end

function talkback.dissector(tvb, pinfo, tree)
  -- The datagram's length is the UDP header's (the reported length); the
  -- capture may hold fewer of its bytes.
  local len = tvb:reported_len()
  local captured = tvb:captured_len()
  pinfo.cols.protocol = "TALKBACK"
  local item = tree:add(talkback, tvb(), "Talkback audio frame")
  local whole = len == DATAGRAM_BYTES
  if not whole then
    item:add_proto_expert_info(e_length, string.format("Not a talkback datagram: %d bytes, not %d", len, DATAGRAM_BYTES))
    pinfo.cols.info = string.format("Talkback: malformed, %d bytes", len)
  end
  if captured < len then
    item:add_proto_expert_info(e_truncated, string.format("Capture cut short: %d of %d bytes captured", captured, len))
  end
  if captured < 4 then
    if whole then
      pinfo.cols.info = string.format("Talkback frame (capture cut short: %d of %d bytes)", captured, len)
    end
    return captured
  end
  local seq = tvb(0, 4):uint()
  item:add(f_seq, tvb(0, 4))
  local count = math.min(SAMPLES, captured - 4)
  if count > 0 then
    local codes = item:add(f_alaw, tvb(4, count))
    local peak = 0
    for j = 0, count - 1 do
      local v = math.abs(alaw_to_linear[tvb(4 + j, 1):uint()])
      if v > peak then peak = v end
    end
    item:add(f_level, tvb(4, count), peak)
    if talkback.prefs.show_samples then
      for j = 0, count - 1 do
        local code = tvb(4 + j, 1):uint()
        codes:add(f_sample, tvb(4 + j, 1)):set_text(
          string.format("Sample %d: 0x%02x = %d", j, code, alaw_to_linear[code]))
      end
    end
  end
  if captured >= DATAGRAM_BYTES then
    item:add(f_tail, tvb(4 + SAMPLES, 4))
  end
  item:append_text(string.format(", frame %u", seq))
  if whole and captured == len then
    pinfo.cols.info = string.format("Talkback frame %u", seq)
  elseif whole then
    -- The peak is that of the codes captured.
    pinfo.cols.info = string.format("Talkback frame %u (capture cut short: %d of %d bytes)", seq, captured, len)
    item:append_text(string.format(", capture cut short: %d of %d bytes", captured, len))
  end
  return captured
end

local udp_port = DissectorTable.get("udp.port")
udp_port:add(49500, talkback)
udp_port:add(49501, talkback)
