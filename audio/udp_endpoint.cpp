#include "audio/udp_endpoint.h"

#include "audio/peer_lookup.h"
#include "settings/env_locked.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

bool isMulticastAddr(uint32_t addressNetworkOrder)
{
    uint32_t firstOctet = ntohl(addressNetworkOrder) >> 24;
    return firstOctet >= 224 && firstOctet <= 239;
}

bool dottedQuadAddress(const char* text, in_addr_t* address)
{
    uint32_t value = 0;
    const char* p = text;
    for (int part = 0; part < 4; ++part) {
        if (part > 0 && *p++ != '.')
            return false;
        unsigned n = 0;
        int digits = 0;
        for (; *p >= '0' && *p <= '9'; ++p, ++digits)
            n = n * 10 + static_cast<unsigned>(*p - '0');
        if (digits == 0 || digits > 3 || n > 255)
            return false;
        value = value << 8 | n;
    }
    if (*p != '\0')
        return false;
    *address = htonl(value);
    return true;
}

PeerText peerAddress(const char* text, in_addr_t* address, int* lookupError)
{
    in_addr a{};
    // A text of digits and dots only is an address or nothing: the host
    // lookup would read "127.1" or octal "0177.0.0.1" as 127.0.0.1, and
    // a number is no host name. Anything else is looked up as a name
    // (" 127.0.0.1", "0x7f000001" or "127.0.0.1 note" name no host).
    bool numeric = text[0] != '\0' && strspn(text, "0123456789.") == strlen(text);
    if (numeric) {
        if (!dottedQuadAddress(text, &a.s_addr))
            return PeerText::malformed;
    } else {
        // Bounded: a resolver that never answers must not hold start-up.
        HostAnswer h = lookUpHost(text, peerLookupWaitSeconds * 1000);
        if (h.outcome == HostLookup::noAnswer)
            return PeerText::unanswered;
        if (h.outcome == HostLookup::notFound) {
            if (lookupError)
                *lookupError = h.herr;
            return PeerText::unknown;
        }
        a.s_addr = h.address;
    }
    // 0.0.0.0 is this host, nobody's address: the Decoder would send to
    // itself, the Encoder play nobody. 240.0.0.0 and above (255.255.255.255
    // included) is neither a unit nor a group.
    if (a.s_addr == htonl(INADDR_ANY) || (ntohl(a.s_addr) >> 24) >= 240)
        return PeerText::reserved;
    *address = a.s_addr;
    return PeerText::usable;
}

namespace {

constexpr const char* peerMalformedText = "is not an IPv4 address: four decimal parts 0 to 255";

[[noreturn]] void fail(const char* message)
{
    perror(message);
    exit(1);
}

}   // namespace

void openUdpSender(const char* udpServerIp, const char* localIp, UdpEndpoint* endpoint)
{
    printf("udpServerIp=%s\n", udpServerIp);
    // The destination is the address the lookup found: the text's own
    // conversion would make a host name 255.255.255.255.
    in_addr_t peer = INADDR_NONE;
    int lookupError = 0;
    switch (peerAddress(udpServerIp, &peer, &lookupError)) {
    case PeerText::usable:
        break;
    case PeerText::unanswered:
        fprintf(stderr, "get peer hostbyname() error lol!: no answer within %u s\n", peerLookupWaitSeconds);
        fprintf(stderr, "PEER_IP \"%s\": the host lookup gave no answer within %u s: the Decoder cannot send\n",
                udpServerIp, peerLookupWaitSeconds);
        exit(1);
    case PeerText::unknown:
        // A host lookup reports through h_errno; errno says nothing about it.
        fprintf(stderr, "get peer hostbyname() error lol!: %s\n", hstrerror(lookupError));
        fprintf(stderr, "PEER_IP \"%s\" is neither an IPv4 address nor a known host name: the Decoder cannot send\n",
                udpServerIp);
        exit(1);
    case PeerText::malformed:
        fprintf(stderr, "PEER_IP \"%s\" %s: the Decoder cannot send\n", udpServerIp, peerMalformedText);
        exit(1);
    case PeerText::reserved:
        fprintf(stderr, "PEER_IP \"%s\" is a broadcast or reserved address, not a peer: the Decoder cannot send\n",
                udpServerIp);
        exit(1);
    }
    int sockfd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sockfd < 0)
        fail("Server-socket() sockfd error lol!");
    puts("Server-socket() sockfd is OK...");

    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(talkbackPortUnicast);
    printf("multicast=%X\n", ntohl(peer));
    if (isMulticastAddr(peer)) {
        in_addr interface = {};
        interface.s_addr = inet_addr(localIp);
        puts("muticast...\r");
        dest.sin_port = htons(talkbackPortMulticast);
        // "1" stays when the store cannot be read at all.
        char ttlText[16] = "1";
        env_locked_get("MULTICAST_TTL", ttlText, sizeof ttlText, "1");
        auto ttl = static_cast<unsigned char>(atoi(ttlText));
        setsockopt(sockfd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, sizeof ttl);
        if (setsockopt(sockfd, IPPROTO_IP, IP_MULTICAST_IF, &interface, sizeof interface) < 0)
            fail("setsockopt error...!\r\n");
    }
    dest.sin_addr.s_addr = peer;
    memset(dest.sin_zero, 0, sizeof dest.sin_zero);
    endpoint->addr = dest;
    endpoint->family = AF_INET;
    endpoint->sockfd = sockfd;
}

void openUdpReceiver(const char* peer, UdpEndpoint* endpoint)
{
    int sockfd = socket(AF_INET, SOCK_DGRAM, 0);
    if (sockfd < 0)
        fail("Server-socket() sockfd error lol!");
    puts("Server-socket() sockfd is OK...");
    // Room for a few milliseconds of a flood while the loop waits for the
    // processor: the default buffer holds about 70 datagrams. Forcing past
    // the system's limit needs root, as the daemon has; otherwise the
    // largest allowed size is taken. Neither failure stops the unit.
    int bufferBytes = receiveBufferBytes;
    if (setsockopt(sockfd, SOL_SOCKET, SO_RCVBUFFORCE, &bufferBytes, sizeof bufferBytes) != 0)
        setsockopt(sockfd, SOL_SOCKET, SO_RCVBUF, &bufferBytes, sizeof bufferBytes);
    // Neither a text that does not convert nor a broadcast or reserved
    // address may stand for the peer: the Encoder would then check no sender.
    in_addr_t peerAddr = INADDR_NONE;
    PeerText meaning = peerAddress(peer, &peerAddr);
    if (meaning != PeerText::usable) {
        char why[96];
        if (meaning == PeerText::unanswered)
            snprintf(why, sizeof why, ": the host lookup gave no answer within %u s", peerLookupWaitSeconds);
        else
            snprintf(why, sizeof why, " %s",
                     meaning == PeerText::unknown     ? "is neither an IPv4 address nor a known host name"
                     : meaning == PeerText::malformed ? peerMalformedText
                                                      : "is a broadcast or reserved address, not a peer");
        fprintf(stderr, "PEER_IP \"%s\"%s: the Encoder expects its default peer %s\n", peer, why, encoderDefaultPeer);
        // A name the resolver could not give yet may resolve later (the
        // network or its server comes up after the unit): looked up again
        // until then, off the audio path.
        if ((meaning == PeerText::unknown || meaning == PeerText::unanswered) && hostNameSyntax(peer)) {
            if (startPeerRelookup(peer))
                fprintf(stderr,
                        "the Encoder looks \"%s\" up again every %u s, and plays its datagrams once it resolves\n",
                        peer, (peerRelookupMillis + 999) / 1000);
            else
                fprintf(stderr, "the Encoder cannot look \"%s\" up again: it plays its default peer until restarted\n",
                        peer);
        }
        peer = encoderDefaultPeer;
        inet_pton(AF_INET, peer, &peerAddr);
    }
    uint16_t port = talkbackPortUnicast;
    if (isMulticastAddr(peerAddr)) {
        printf("Multicast Ip=%s\n", peer);
        port = talkbackPortMulticast;
    } else {
        printf("Encoder Ip=%s\n", peer);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(sockfd, reinterpret_cast<const sockaddr*>(&local), sizeof local) < 0)
        fail("Server-bind() error lol!");
    sockaddr_in expected{};
    expected.sin_family = AF_INET;
    expected.sin_port = htons(port);
    expected.sin_addr.s_addr = peerAddr;
    endpoint->addr = expected;
    endpoint->family = AF_INET;
    endpoint->sockfd = sockfd;
}
