// What the forwarder reads of an Ethernet frame, and nothing more: whether
// it carries IPv4, and which datagram and which part of it, so that the
// fragments of one datagram share its fate in the network model.
#pragma once

#include <cstdint>
#include <span>

struct NetFrameInfo {
    bool ipv4 = false;
    // The datagram: source, destination, protocol and identification, as
    // on the wire.
    uint32_t source = 0, destination = 0;
    uint8_t protocol = 0;
    uint16_t id = 0;
    bool firstPart = true;   // an unfragmented datagram, or its first fragment
    bool lastPart = true;    // an unfragmented datagram, or its last fragment
};

// A frame without a VLAN tag from its destination address on; a frame too
// short for its headers is no IPv4.
NetFrameInfo netFrameInfo(std::span<const uint8_t> frame);

// The same datagram: a later fragment belongs to the datagram whose first
// fragment this is.
bool netSameDatagram(const NetFrameInfo& a, const NetFrameInfo& b);
