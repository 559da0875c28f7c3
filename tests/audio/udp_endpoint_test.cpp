// The sending and receiving endpoints, on real sockets in a network
// namespace of the test's own.
#include "audio/audio_device.h"
#include "audio/peer_lookup.h"
#include "audio/udp_endpoint.h"
#include "board/board.h"
#include "board/sim/audio_ring.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "fake_resolver.h"
#include "testkit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <unistd.h>

namespace {

struct Endpoints : ::testing::Test {
    static void SetUpTestSuite() { privateNetwork = enterPrivateNetwork(); }
    void SetUp() override
    {
        if (!privateNetwork)
            GTEST_SKIP() << "needs a network namespace of its own";
        mapFpgaBanks();
        printedBy([] { fd_audioDev = initAudioDevice(); });
    }
    void TearDown() override
    {
        if (ep.sockfd > 0)
            close(ep.sockfd);
        if (fd_audioDev >= 0)
            boardClose(fd_audioDev);
        fd_audioDev = -1;
        resetFpgaWindow();
    }
    static inline bool privateNetwork = false;
    TempBoard board = decoderBoard();
    UdpEndpoint ep{-1, 0, {}};
};

sockaddr_in boundAddress(int fd)
{
    sockaddr_in a{};
    socklen_t len = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
}

std::string text(in_addr a) { return inet_ntoa(a); }

// The socket's multicast interface; false where it cannot be read (qemu-user
// answers ENOPROTOOPT), and the check is then left out.
bool multicastInterface(int fd, in_addr* interface)
{
    socklen_t len = sizeof *interface;
    return getsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, interface, &len) == 0;
}

// Under qemu-user a static program may find no host lookup at all.
bool localhostResolves() { return gethostbyname("localhost") != nullptr; }

TEST_F(Endpoints, ReceiverExpectsTheAddressItsPeerTextGives)
{
    struct Case {
        const char* peer;
        uint16_t port;
        const char* line;
        const char* expected;   // the address the receive loop accepts
        const char* err;        // what it says on standard error
    };
    const char* fallback = "PEER_IP \"%s\" is neither an IPv4 address nor a known host name: the Encoder expects "
                           "its default peer 192.168.0.161\n";
    auto said = [&](const char* peer) {
        char buf[256];
        snprintf(buf, sizeof buf, fallback, peer);
        return std::string(buf);
    };
    std::vector<Case> cases = {
        Case{"192.168.0.162", 49500, "Encoder Ip=192.168.0.162", "192.168.0.162", ""},
        Case{"227.2.2.8", 49501, "Multicast Ip=227.2.2.8", "227.2.2.8", ""},
        // Never 255.255.255.255, which counts as multicast and plays every sender.
        Case{"", 49500, "Encoder Ip=192.168.0.161", "192.168.0.161", "\x01"},
        Case{"no such host!", 49500, "Encoder Ip=192.168.0.161", "192.168.0.161", "\x01"},
        Case{"192.168.0.300", 49500, "Encoder Ip=192.168.0.161", "192.168.0.161",
             "PEER_IP \"192.168.0.300\" is not an IPv4 address: four decimal parts 0 to 255: the Encoder expects its "
             "default peer 192.168.0.161\n"},
    };
    if (localhostResolves())
        cases.push_back(Case{"localhost", 49500, "Encoder Ip=localhost", "127.0.0.1", ""});
    for (const Case& c : cases) {
        Printed printed = printedBy([&] { openUdpReceiver(c.peer, &ep); });
        EXPECT_EQ(printed.out, std::string("Server-socket() sockfd is OK...\n") + c.line + "\n");
        EXPECT_EQ(printed.err, c.err[0] == '\x01' ? said(c.peer) : c.err) << c.peer;
        sockaddr_in bound = boundAddress(ep.sockfd);
        EXPECT_EQ(ntohs(bound.sin_port), c.port) << c.peer;
        EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_ANY));
        EXPECT_EQ(ep.family, AF_INET);
        EXPECT_EQ(ep.addr.sin_family, AF_INET);
        EXPECT_EQ(ntohs(ep.addr.sin_port), c.port);
        EXPECT_EQ(text(ep.addr.sin_addr), c.expected) << c.peer;
        close(ep.sockfd);
        ep.sockfd = -1;
    }
}

TEST_F(Endpoints, SenderAddressesWhatItsHostLookupFound)
{
    struct Case {
        const char* peer;
        const char* line;   // the converted destination
        const char* expected;
    };
    std::vector<Case> cases = {Case{"192.168.0.162", "multicast=C0A800A2", "192.168.0.162"},
                               Case{"010.000.000.001", "multicast=A000001", "10.0.0.1"}};
    if (localhostResolves())
        cases.push_back(Case{"localhost", "multicast=7F000001", "127.0.0.1"});
    for (const Case& c : cases) {
        EXPECT_EQ(printedBy([&] { openUdpSender(c.peer, "127.0.0.1", &ep); }).out,
                  std::string("udpServerIp=") + c.peer + "\nServer-socket() sockfd is OK...\n" + c.line + "\n");
        EXPECT_EQ(ntohs(ep.addr.sin_port), 49500) << c.peer;
        EXPECT_EQ(text(ep.addr.sin_addr), c.expected) << c.peer;
        close(ep.sockfd);
        ep.sockfd = -1;
    }
}

// What the sender does with a peer text, run in a child: it ends on a text
// it cannot use.
ChildRun senderRun(const char* peer)
{
    return runChild([&] {
        UdpEndpoint e{};
        openUdpSender(peer, "127.0.0.1", &e);
        return 0;
    });
}

// What the receiver expects of a peer text, run in a child: for a name it
// leaves a lookup thread running, and no child may be forked beside one.
ChildRun receiverRun(const char* peer, std::string* expects)
{
    ChildRun run = runChild([&] {
        UdpEndpoint e{};
        openUdpReceiver(peer, &e);
        printf("expects %s\n", text(e.addr.sin_addr).c_str());
        return 0;
    });
    for (const std::string& l : lines(run.out))
        if (l.rfind("expects ", 0) == 0)
            *expects = l.substr(8);
    return run;
}

// Both roles given the same peer text, each in a child.
struct BothRoles {
    std::string expects;   // the address the receiver expects datagrams from
    ChildRun receiver, sender;
};
BothRoles bothRoles(const char* peer)
{
    BothRoles r;
    r.receiver = receiverRun(peer, &r.expects);
    r.sender = senderRun(peer);
    return r;
}

// A text is usable on both roles or on neither: the Encoder expects what the
// Decoder would send to, and where the Decoder ends the Encoder falls back
// to its default peer.
TEST_F(Endpoints, BothRolesReadAPeerTextAlike)
{
    struct Case {
        const char* peer;
        const char* expected;   // the address both take; nullptr: neither can use the text
        bool aName = false;     // could name a host: the Encoder looks it up again
    };
    std::vector<Case> cases = {
        Case{"127.0.0.1", "127.0.0.1"},
        Case{"192.168.0.162", "192.168.0.162"},
        Case{"127.0.0.1 ", nullptr},
        Case{" 127.0.0.1", nullptr},
        Case{"127.0.0.1 garbage", nullptr},
        Case{"0x7f000001", nullptr, true},
        Case{"", nullptr},
        Case{"127.0.0.1\tx", nullptr},
    };
    if (localhostResolves())
        cases.push_back(Case{"localhost", "127.0.0.1"});
    for (const Case& c : cases) {
        BothRoles r = bothRoles(c.peer);
        ASSERT_TRUE(r.receiver.exited && r.sender.exited) << c.peer;
        const std::string& expects = r.expects;
        const ChildRun& receiver = r.receiver;
        const ChildRun& sender = r.sender;
        std::string named = std::string("PEER_IP \"") + c.peer + "\" is neither an IPv4 address nor a known host name";
        if (c.expected) {
            EXPECT_EQ(expects, c.expected) << c.peer;
            EXPECT_EQ(receiver.err, "") << c.peer;
            EXPECT_EQ(sender.status, 0) << c.peer << ": " << sender.err;
        } else {
            EXPECT_EQ(expects, encoderDefaultPeer) << c.peer;
            std::string again = std::string("the Encoder looks \"") + c.peer +
                                "\" up again every 30 s, and plays its datagrams once it resolves\n";
            EXPECT_EQ(receiver.err,
                      named + ": the Encoder expects its default peer 192.168.0.161\n" + (c.aName ? again : ""))
                << c.peer;
            EXPECT_EQ(sender.status, 1) << c.peer;
            EXPECT_NE(sender.err.find(named + ": the Decoder cannot send\n"), std::string::npos)
                << c.peer << ": " << sender.err;
        }
    }
}

// An address is four decimal parts 0 to 255, on both roles: no short form,
// no octal, no part longer than three digits; a leading zero is decimal.
TEST_F(Endpoints, APeerAddressIsFourDecimalParts)
{
    struct Case {
        const char* peer;
        const char* expected;   // nullptr: refused on both roles
    };
    const Case cases[] = {
        {"010.000.000.001", "10.0.0.1"},
        {"127.0.0.001", "127.0.0.1"},
        {"192.168.000.162", "192.168.0.162"},
        {"127.1", nullptr},
        {"127.0.1", nullptr},
        {"0177.0.0.1", nullptr},
        {"127.000000000000000000000.0.1", nullptr},
        {"1.2.3.4.5", nullptr},
        {"127.0.0.1.", nullptr},
        {".127.0.0.1", nullptr},
        {"127..0.1", nullptr},
        {"256.0.0.1", nullptr},
        {"127.0.0.256", nullptr},
        {"2130706433", nullptr},
        {".", nullptr},
    };
    for (const Case& c : cases) {
        BothRoles r = bothRoles(c.peer);
        ASSERT_TRUE(r.receiver.exited && r.sender.exited) << c.peer;
        const std::string& expects = r.expects;
        const ChildRun& receiver = r.receiver;
        const ChildRun& sender = r.sender;
        std::string refusal =
            std::string("PEER_IP \"") + c.peer + "\" is not an IPv4 address: four decimal parts 0 to 255";
        if (c.expected) {
            EXPECT_EQ(expects, c.expected) << c.peer;
            EXPECT_EQ(receiver.err, "") << c.peer;
            EXPECT_EQ(sender.status, 0) << c.peer << ": " << sender.err;
            char destination[32];
            snprintf(destination, sizeof destination, "\nmulticast=%X\n", ntohl(inet_addr(c.expected)));
            EXPECT_NE(sender.out.find(destination), std::string::npos) << c.peer << ": " << sender.out;
        } else {
            EXPECT_EQ(expects, encoderDefaultPeer) << c.peer;
            EXPECT_EQ(receiver.err, refusal + ": the Encoder expects its default peer 192.168.0.161\n") << c.peer;
            EXPECT_EQ(sender.status, 1) << c.peer;
            EXPECT_EQ(sender.err, refusal + ": the Decoder cannot send\n") << c.peer;
        }
    }
}

// A peer name's lookup holds start-up at most peerLookupWaitSeconds, however
// long the resolver would keep it waiting (here 30 s: it never answers).
TEST_F(Endpoints, AResolverThatNeverAnswersHoldsStartUpAtMostThreeSeconds)
{
    FakeResolver dns;
    if (!dns.start())
        GTEST_SKIP() << "cannot listen as the name server of /etc/resolv.conf";
    const char* name = "talkback-peer.test";
    ChildOptions options{.stopAfter = {}, .timeoutSeconds = 20};
    ChildRun receiver = runChild(
        [&] {
            setenv("RES_OPTIONS", "timeout:30 attempts:1", 1);
            UdpEndpoint e{};
            openUdpReceiver(name, &e);
            printf("expects %s on %u\n", inet_ntoa(e.addr.sin_addr), ntohs(e.addr.sin_port));
            return 0;
        },
        options);
    if (dns.shared->queries == 0)
        GTEST_SKIP() << "no host lookup reaches a name server here (a static program under qemu-user)";
    ASSERT_TRUE(receiver.exited) << "the lookup held start-up\n" << receiver.out << receiver.err;
    EXPECT_EQ(receiver.status, 0);
    EXPECT_EQ(receiver.out,
              "Server-socket() sockfd is OK...\nEncoder Ip=192.168.0.161\nexpects 192.168.0.161 on 49500\n");
    EXPECT_EQ(receiver.err, "PEER_IP \"talkback-peer.test\": the host lookup gave no answer within 3 s: the Encoder "
                            "expects its default peer 192.168.0.161\n"
                            "the Encoder looks \"talkback-peer.test\" up again every 30 s, and plays its datagrams "
                            "once it resolves\n");

    ChildRun sender = runChild(
        [&] {
            setenv("RES_OPTIONS", "timeout:30 attempts:1", 1);
            UdpEndpoint e{};
            openUdpSender(name, "127.0.0.1", &e);
            return 0;
        },
        options);
    ASSERT_TRUE(sender.exited) << "the lookup held start-up\n" << sender.out << sender.err;
    EXPECT_EQ(sender.status, 1);
    EXPECT_EQ(sender.err, "get peer hostbyname() error lol!: no answer within 3 s\n"
                          "PEER_IP \"talkback-peer.test\": the host lookup gave no answer within 3 s: the Decoder "
                          "cannot send\n");

    // A resolver that answers: the name's address, on both roles.
    dns.shared->answering = true;
    dns.shared->answer = inet_addr("10.20.30.40");
    ChildRun found = runChild(
        [&] {
            UdpEndpoint r{}, s{};
            openUdpReceiver(name, &r);
            openUdpSender(name, "127.0.0.1", &s);
            printf("expects %s, ", inet_ntoa(r.addr.sin_addr));
            printf("sends to %s\n", inet_ntoa(s.addr.sin_addr));
            return 0;
        },
        options);
    ASSERT_TRUE(found.exited) << found.out << found.err;
    EXPECT_EQ(found.err, "");
    EXPECT_NE(found.out.find("\nexpects 10.20.30.40, sends to 10.20.30.40\n"), std::string::npos) << found.out;
}

// 240.0.0.0 and above, broadcast included, is neither a unit nor a group:
// the Encoder never opens to every sender for it, the Decoder never sends to it.
TEST_F(Endpoints, BroadcastAndReservedAddressesAreNoPeer)
{
    // Nor is 0.0.0.0: the Decoder would send to itself, the Encoder play nobody.
    for (const char* peer : {"255.255.255.255", "240.0.0.1", "250.1.2.3", "0.0.0.0", "000.000.000.000"}) {
        Printed printed = printedBy([&] { openUdpReceiver(peer, &ep); });
        EXPECT_EQ(printed.out, "Server-socket() sockfd is OK...\nEncoder Ip=192.168.0.161\n") << peer;
        EXPECT_EQ(printed.err, std::string("PEER_IP \"") + peer +
                                   "\" is a broadcast or reserved address, not a peer: the Encoder expects its "
                                   "default peer 192.168.0.161\n");
        EXPECT_EQ(ntohs(boundAddress(ep.sockfd).sin_port), 49500) << peer;
        EXPECT_EQ(text(ep.addr.sin_addr), "192.168.0.161") << peer;
        close(ep.sockfd);
        ep.sockfd = -1;
        ChildRun sender = senderRun(peer);
        ASSERT_TRUE(sender.exited) << peer;
        EXPECT_EQ(sender.status, 1) << peer;
        EXPECT_EQ(sender.err, std::string("PEER_IP \"") + peer +
                                  "\" is a broadcast or reserved address, not a peer: the Decoder cannot send\n");
    }
    // The groups stay groups, up to the last one.
    Printed printed = printedBy([&] { openUdpReceiver("239.255.255.255", &ep); });
    EXPECT_EQ(printed.out, "Server-socket() sockfd is OK...\nMulticast Ip=239.255.255.255\n");
    EXPECT_EQ(ntohs(boundAddress(ep.sockfd).sin_port), 49501);
}

TEST_F(Endpoints, ReceiverOnABusyPortEndsWithStatusOne)
{
    ChildRun run = runChild([] {
        int busy = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(talkbackPortUnicast);
        if (bind(busy, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0)
            return 3;
        UdpEndpoint e{};
        openUdpReceiver("127.0.0.1", &e);
        return 0;
    });
    ASSERT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.err, "Server-bind() error lol!: Address already in use\n");
}

TEST_F(Endpoints, UnicastSenderAddressesPort49500WithoutMulticastOptions)
{
    EXPECT_EQ(printedBy([&] { openUdpSender("192.168.0.162", "127.0.0.1", &ep); }).out,
              "udpServerIp=192.168.0.162\nServer-socket() sockfd is OK...\nmulticast=C0A800A2\n");
    EXPECT_EQ(ep.family, AF_INET);
    EXPECT_EQ(ntohs(ep.addr.sin_port), 49500);
    EXPECT_EQ(text(ep.addr.sin_addr), "192.168.0.162");
    in_addr interface = {};
    if (multicastInterface(ep.sockfd, &interface)) {
        EXPECT_EQ(interface.s_addr, htonl(INADDR_ANY));
    }
    // The endpoint asks nothing of the audio device: the Decoder's start-up
    // list issues its requests after it (startup_test).
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))), std::vector<std::string>{});
}

TEST_F(Endpoints, MulticastSenderTakesItsTimeToLiveFromTheSettings)
{
    if (!multicastInterfaceSettable())
        GTEST_SKIP() << "IP_MULTICAST_IF cannot be set here (qemu-user)";
    struct Case {
        const char* stored;   // nullptr: no MULTICAST_TTL in the store
        int ttl;
    };
    for (Case c : {Case{nullptr, 1}, Case{"300", 44}, Case{"abc", 0}, Case{"5", 5}}) {
        if (c.stored)
            env_locked_set("MULTICAST_TTL", c.stored);
        else
            env_locked_set("MULTICAST_TTL", nullptr);
        EXPECT_EQ(printedBy([&] { openUdpSender("227.2.2.8", "127.0.0.1", &ep); }).out,
                  "udpServerIp=227.2.2.8\nServer-socket() sockfd is OK...\nmulticast=E3020208\nmuticast...\r\n");
        EXPECT_EQ(ntohs(ep.addr.sin_port), 49501);
        EXPECT_EQ(text(ep.addr.sin_addr), "227.2.2.8");
        unsigned char ttl = 0;
        socklen_t len = sizeof ttl;
        ASSERT_EQ(getsockopt(ep.sockfd, IPPROTO_IP, IP_MULTICAST_TTL, &ttl, &len), 0);
        EXPECT_EQ(ttl, c.ttl) << (c.stored ? c.stored : "(missing)");
        in_addr interface = {};
        if (multicastInterface(ep.sockfd, &interface)) {
            EXPECT_EQ(text(interface), "127.0.0.1");
        }
        close(ep.sockfd);
        ep.sockfd = -1;
        char stored[16] = "";
        env_locked_get("MULTICAST_TTL", stored, sizeof stored, nullptr);
        EXPECT_STREQ(stored, c.stored ? c.stored : "1") << "a missing setting is stored with its default";
    }
}

TEST_F(Endpoints, SenderFailuresEndWithStatusOne)
{
    struct Case {
        const char* peer;
        const char* local;
        const char* report;
    };
    // A failed host lookup reports the lookup's own error (h_errno), never errno's.
    auto lookupReport = [](const char* peer) {
        int h = gethostbyname(peer) == nullptr ? h_errno : 0;
        return std::string("get peer hostbyname() error lol!: ") + hstrerror(h) + "\n";
    };
    std::string unknown = lookupReport("no such host!"), empty = lookupReport("");
    std::vector<Case> cases = {Case{"no such host!", "127.0.0.1", unknown.c_str()},
                               Case{"", "127.0.0.1", empty.c_str()}};
    if (multicastInterfaceSettable())
        cases.push_back({"227.2.2.8", "10.9.9.9", "setsockopt error...!\r\n: Cannot assign requested address\n"});
    for (const Case& c : cases) {
        ChildRun run = runChild([&] {
            UdpEndpoint e{};
            openUdpSender(c.peer, c.local, &e);
            return 0;
        });
        ASSERT_TRUE(run.exited) << c.peer;
        EXPECT_EQ(run.status, 1) << c.peer;
        EXPECT_EQ(run.err.rfind(c.report, 0), 0u) << c.peer << ": " << run.err;
    }
}

}   // namespace
