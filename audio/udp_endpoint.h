// The UDP endpoints of the talkback link: the Decoder's sending endpoint,
// addressing its peer or a multicast group, and the Encoder's receiving
// endpoint, bound to the talkback port.
#pragma once

#include <cstdint>
#include <netinet/in.h>

inline constexpr uint16_t talkbackPortUnicast = 49500;
inline constexpr uint16_t talkbackPortMulticast = 49501;

// The receiving socket's buffer: about 700 datagrams, 10 ms of a flood of
// 50,000 a second, or two minutes of the link's own frames.
inline constexpr int receiveBufferBytes = 2 * 1024 * 1024;

// The peer each role takes when "PEER_IP" is missing.
inline constexpr const char* decoderDefaultPeer = "192.168.0.162";
inline constexpr const char* encoderDefaultPeer = "192.168.0.161";

struct UdpEndpoint {
    int32_t sockfd;
    int32_t family;     // always AF_INET
    sockaddr_in addr;   // sender: the destination; receiver: the expected peer (or group) and the bound port
};

// A multicast group: 224.0.0.0 to 239.255.255.255.
bool isMulticastAddr(uint32_t addressNetworkOrder);

// What a peer text means, the same for both roles.
enum class PeerText {
    usable,       // four decimal parts 0 to 255, or a host name that resolves
    unknown,      // a host name that does not resolve; the lookup's h_errno value tells why
    unanswered,   // a host name whose lookup gave no answer within peerLookupWaitSeconds
    malformed,    // digits and dots only, but not four decimal parts 0 to 255 ("127.1", "0177.0.0.1")
    reserved,     // 0.0.0.0, or 240.0.0.0 and above, broadcast included: never a peer
};
// Four parts of one to three decimal digits, each 0 to 255, and nothing
// else: a leading zero is a decimal digit ("010" is 10), never octal.
bool dottedQuadAddress(const char* text, in_addr_t* address);
// Fills `address` (network order) only when the text is usable, and
// `lookupError` (when given) with the lookup's h_errno value when unknown.
PeerText peerAddress(const char* text, in_addr_t* address, int* lookupError = nullptr);

// Both return only on success; every failure ends the program with status 1.
// The sender ends with a message naming a text that is not usable; the
// receiver then expects encoderDefaultPeer and says why, and looks a host
// name up again until it resolves (audio/peer_lookup.h).
void openUdpSender(const char* udpServerIp, const char* localIp, UdpEndpoint* endpoint);
void openUdpReceiver(const char* peer, UdpEndpoint* endpoint);
