/*
 * Reads big-endian IPv4 fields at fixed offsets behind one length check, and matches fragments by
 * comparing four of them.
 */
#include "boardsim/net/net_frame.h"

namespace {

uint16_t be16(std::span<const uint8_t> b, size_t at) { return static_cast<uint16_t>(b[at] << 8 | b[at + 1]); }

uint32_t be32(std::span<const uint8_t> b, size_t at) { return uint32_t{be16(b, at)} << 16 | be16(b, at + 2); }

constexpr size_t ethHeader = 14;
constexpr uint16_t ethTypeIpv4 = 0x0800;

}   // namespace

NetFrameInfo netFrameInfo(std::span<const uint8_t> frame)
{
    NetFrameInfo f;
    // The length is tested first because the reads after it are unchecked: 34 bytes reach the last
    // one, ip[19].
    if (frame.size() < ethHeader + 20 || be16(frame, 12) != ethTypeIpv4 || (frame[ethHeader] >> 4) != 4)
        return f;
    std::span<const uint8_t> ip = frame.subspan(ethHeader);
    f.ipv4 = true;
    f.id = be16(ip, 4);
    // For example, 0x2000 is a first fragment with more to come, and 0x00B9 a last one at byte 185
    // * 8 = 1480.
    uint16_t fragment = be16(ip, 6);
    f.firstPart = (fragment & 0x1FFF) == 0;   // offset 0
    f.lastPart = (fragment & 0x2000) == 0;    // no more fragments
    f.protocol = ip[9];
    f.source = be32(ip, 12);
    f.destination = be32(ip, 16);
    return f;
}

bool netSameDatagram(const NetFrameInfo& a, const NetFrameInfo& b)
{
    return a.ipv4 && b.ipv4 && a.source == b.source && a.destination == b.destination && a.protocol == b.protocol &&
           a.id == b.id;
}
