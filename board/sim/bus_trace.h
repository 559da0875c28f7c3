// The bus trace of the simulated board: one line per open, close, transfer
// or command on a chip node, and per pause (boardUsleep: a chip set-up's, a
// lock's wait), in the order they happened, for people and tests to read.
// Lines look like
//   /dev/spidev28672.2 open
//   /dev/spidev28672.2 message 500000Hz 8bit delay 0us cs-change 0 out B1 35 in 00 00
//   /dev/i2c-sw write chip 20 reg 05 len 01 rsv 00 out FC in FC
//   /dev/codec command 25 words 7 9 2
//   usleep 100
// A request that the driver refuses ends in "refused: ERROR".
//
// Requests can be refused with fault switches (simSetFault): "refuse-ioctl
// NODE" refuses every request on the node, "refuse-REQUEST NODE" one kind,
// REQUEST being the request's name in the trace (message, wr-mode, rd-mode,
// wr-bits, rd-bits, wr-speed, rd-speed, read, write, command).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

inline constexpr const char* simBusTracePath = "/sim/bus_trace";

void simTrace(std::string_view node, std::string_view text);
void simTraceWait(unsigned micros);
// The bytes as two-digit upper-case hex, separated by spaces; "-" for none.
std::string simHexBytes(std::span<const uint8_t> bytes);

// True (errno EIO, and the request traced as refused) when a fault switch
// refuses `request` on `node`; `text` is the request's trace text.
bool simRequestRefused(std::string_view node, std::string_view request, std::string_view text);

// Open and close hooks of the chip nodes' device models.
void simTraceOpen(std::string_view node);
void simTraceClose(std::string_view node);
