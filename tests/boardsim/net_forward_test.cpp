// The network model's forwarder between real namespaces: datagrams of the
// talkback's size (two IP fragments each on the 1500-byte links) cross it
// from the Decoder's side to the Encoder's, and what arrives is what its
// counts say, from the Decoder's address unchanged.
#include "boardsim/net/net_forward.h"
#include "boardsim/units/netns.h"
#include "boardsim/units/unit_process.h"
#include "testkit.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <map>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr const char* decoderAddress = "192.168.0.162";
constexpr const char* encoderAddress = "192.168.0.161";
constexpr uint16_t port = 49500;
constexpr size_t datagrams = 300;
constexpr size_t datagramBytes = 1544;
volatile sig_atomic_t notInterrupted = 0;

// Packet sockets with the offload header, which the forwarder needs, in a
// namespace of the test's own (qemu-user takes no such socket option).
bool packetSocketsWork()
{
    ChildRun probe = runChild([] {
        if (unshare(CLONE_NEWNET) != 0)
            return 1;
        int fd = socket(AF_PACKET, SOCK_RAW, htons(ETH_P_ALL));
        int one = 1;
        return fd >= 0 && setsockopt(fd, SOL_PACKET, PACKET_VNET_HDR, &one, sizeof one) == 0 ? 0 : 1;
    });
    return probe.exited && probe.status == 0;
}

// The test's namespaces, removed at the end whatever happens.
struct Network {
    std::string tag = "tbnet-" + std::to_string(getpid()) + "-";
    std::string hub = tag + "hub";
    SimNetUnit decoder{tag + "dec", decoderAddress};
    SimNetUnit encoder{tag + "enc", encoderAddress};
    bool made = simNetCreateModelled(hub, decoder, {encoder});
    ~Network()
    {
        if (made)
            simNetRemoveBridged(hub, {decoder, encoder});
    }
};

// A receiver on the Encoder's side: one line per datagram, its source and
// sequence number, then the count so far.
int receive()
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    int size = 4 << 20;
    setsockopt(s, SOL_SOCKET, SO_RCVBUFFORCE, &size, sizeof size);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(port);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
        perror("receiver: bind");
        return 1;
    }
    // Flushed line by line: the test's own output may have left stdout fully buffered.
    puts("receiver ready");
    fflush(stdout);
    uint8_t data[datagramBytes];
    for (size_t count = 1;; ++count) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        ssize_t n = recvfrom(s, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&from), &length);
        if (n != static_cast<ssize_t>(datagramBytes)) {
            printf("short datagram %zd\n", n);
            fflush(stdout);
            continue;
        }
        uint32_t sequence = static_cast<uint32_t>(data[0] << 24 | data[1] << 16 | data[2] << 8 | data[3]);
        char source[INET_ADDRSTRLEN];
        inet_ntop(AF_INET, &from.sin_addr, source, sizeof source);
        printf("from %s sequence %u\nreceived %zu\n", source, sequence, count);
        fflush(stdout);
    }
}

// The Decoder's side: each datagram numbered, a millisecond apart.
int sendDatagrams(const std::string& netns)
{
    if (!simNetEnter(netns))
        return 1;
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    inet_pton(AF_INET, encoderAddress, &to.sin_addr);
    uint8_t data[datagramBytes] = {};
    for (uint32_t i = 0; i < datagrams; ++i) {
        data[0] = static_cast<uint8_t>(i >> 24);
        data[1] = static_cast<uint8_t>(i >> 16);
        data[2] = static_cast<uint8_t>(i >> 8);
        data[3] = static_cast<uint8_t>(i);
        if (sendto(s, data, sizeof data, 0, reinterpret_cast<sockaddr*>(&to), sizeof to) != sizeof data) {
            perror("sendto");
            return 1;
        }
        usleep(1000);
    }
    return 0;
}

struct NetForward : ::testing::Test {
    void SetUp() override
    {
        if (geteuid() != 0 || !canUnshareNetwork())
            GTEST_SKIP() << "needs root to make network namespaces";
        if (!packetSocketsWork())
            GTEST_SKIP() << "packet sockets with offload headers cannot be opened here (qemu-user)";
    }
    TempDir dir;
};

TEST_F(NetForward, DatagramsCrossAsTheModelSaysFromTheirOwnAddress)
{
    for (const char* profile :
         {"lan", "delay=1ms,jitter=2ms,loss=10%,loss-burst=2,dup=10%,reorder=5%,hold=20ms/100ms"}) {
        SCOPED_TRACE(profile);
        Network net;
        ASSERT_TRUE(net.made);
        NetForwardOptions o;
        o.decoderSide = simNetHubDecoderSide;
        o.encoderSide = simNetHubEncoderSide;
        o.name = profile;
        std::string why;
        ASSERT_TRUE(netParseProfile(profile, &o.profile, &why)) << why;
        o.seed = 5;
        o.countsPath = dir.path + "/counts";
        std::string forwarderLog = dir.path + "/forwarder.log", receiverLog = dir.path + "/receiver.log";
        unlink(forwarderLog.c_str());
        unlink(receiverLog.c_str());
        SimUnitProcess forwarder{"forwarder"}, receiver{"receiver"};
        ASSERT_TRUE(simUnitSpawn("test", &forwarder, net.hub, forwarderLog, [o] { return netForwardRun(o); }));
        ASSERT_TRUE(simUnitSpawn("test", &receiver, net.encoder.netns, receiverLog, receive));
        ASSERT_TRUE(simUnitWaitForLog(&forwarder, forwarderLog, netForwardUpLine, 20, &notInterrupted))
            << readFile(forwarderLog);
        ASSERT_TRUE(simUnitWaitForLog(&receiver, receiverLog, "receiver ready", 20, &notInterrupted))
            << readFile(receiverLog);

        ChildRun sender =
            runChild([&] { return sendDatagrams(net.decoder.netns); }, {.stopAfter = {}, .timeoutSeconds = 60});
        ASSERT_EQ(sender.status, 0) << sender.err;
        // Stopped, it passes on at once whatever still waits, and counts.
        simUnitStop(&forwarder, SIGTERM, 20);
        ASSERT_TRUE(WIFEXITED(forwarder.status) && WEXITSTATUS(forwarder.status) == 0) << readFile(forwarderLog);
        NetForwardCounts c;
        ASSERT_TRUE(netReadCounts(o.countsPath, &c));
        EXPECT_EQ(c.model.packets, datagrams);
        EXPECT_EQ(c.frames, 2 * datagrams);   // two fragments each
        EXPECT_GT(c.other, 0u);               // the Decoder's ARP request
        EXPECT_GT(c.back, 0u);                // and the Encoder's answer
        EXPECT_EQ(c.sendErrors + c.unreadable, 0u);
        const uint64_t expected = c.model.packets - c.model.lost + c.model.duplicated;
        ASSERT_TRUE(simUnitWaitForLog(&receiver, receiverLog, "received " + std::to_string(expected) + "\n", 30,
                                      &notInterrupted))
            << readFile(receiverLog);
        simUnitStop(&receiver, SIGTERM);

        std::map<uint32_t, int> seen;
        size_t total = 0;
        for (const std::string& line : lines(readFile(receiverLog))) {
            char source[32];
            unsigned sequence;
            if (sscanf(line.c_str(), "from %31s sequence %u", source, &sequence) != 2)
                continue;
            EXPECT_STREQ(source, decoderAddress);
            EXPECT_LT(sequence, datagrams);
            ++seen[sequence];
            ++total;
        }
        EXPECT_EQ(total, expected);
        EXPECT_EQ(seen.size(), c.model.packets - c.model.lost);
        size_t twice = 0;
        for (const auto& [sequence, times] : seen) {
            EXPECT_LE(times, 2) << sequence;
            twice += times == 2;
        }
        EXPECT_EQ(twice, c.model.duplicated);
        if (std::string(profile) != "lan") {
            EXPECT_GT(c.model.lost, 0u);
            EXPECT_GT(c.model.duplicated, 0u);
        }
    }
}

}   // namespace
