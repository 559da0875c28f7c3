// The receive-and-play loop against datagrams from test sockets, in a
// network namespace of the test's own.
#include "app/talkback.h"
#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/fifo_watch.h"
#include "audio/peer_lookup.h"
#include "audio/companding.h"
#include "audio/receive_play.h"
#include "audio/udp_endpoint.h"
#include "board/board_paths.h"
#include "board/monotonic_clock.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "fake_resolver.h"
#include "testkit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::vector<uint8_t> datagram(uint8_t tag, size_t size = 1544);

struct ReceiveLoop : ::testing::Test {
    static void SetUpTestSuite()
    {
        privateNetwork = enterPrivateNetwork();
        printedBy(initConversionTable);
    }
    void SetUp() override
    {
        if (!privateNetwork)
            GTEST_SKIP() << "needs a network namespace of its own";
        ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));
    }
    void TearDown() override
    {
        if (loop > 0) {
            kill(loop, SIGKILL);
            waitpid(loop, nullptr, 0);
        }
    }

    // The loop runs in a child process whose output goes to a file.
    void start(const char* peer, const std::function<void()>& before = {})
    {
        std::string log = board.path("/tmp/loop.log");
        unlink(log.c_str());   // a previous loop's "bound" must not count
        fflush(nullptr);
        loop = fork();
        if (loop == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setvbuf(stdout, nullptr, _IONBF, 0);
            if (before)
                before();
            mapFpgaBanks();
            fd_audioDev = initAudioDevice();
            static UdpEndpoint ep;
            openUdpReceiver(peer, &ep);
            // The Encoder's start-up requests after its bind, as before its loop.
            for (AudioSetupRequest r : {AudioSetupRequest::playback, AudioSetupRequest::common,
                                        AudioSetupRequest::beforeFrames, AudioSetupRequest::common})
                if (audioSetup(r) != 0)
                    _exit(3);
            puts("bound");
            receiveAndPlay(&ep);
        }
        for (int i = 0; i < 1000 && output().find("bound") == std::string::npos; ++i)
            usleep(10000);
        ASSERT_NE(output().find("bound"), std::string::npos) << output();
    }
    std::string output() { return readFile(board.path("/tmp/loop.log")); }

    // The whole daemon, its standard output the pipe (the test's end to read
    // it stays in the test only); returns once its receive loop has begun.
    void startDaemon(OutputPipe& out)
    {
        writeFile(board.path(simAudioRequestsPath), "");
        fflush(nullptr);
        loop = fork();
        if (loop == 0) {
            dup2(out.writeEnd, 1);
            int err = open(board.path("/tmp/daemon.err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            out.closeReadEnd();
            setvbuf(stdout, nullptr, _IOLBF, 0);
            _exit(talkbackMain());
        }
        out.closeWriteEnd();
        // Start-up's first common request, then those after the bind.
        const std::vector<std::string> begun = {"11", "13", "11", "12", "11"};
        for (int i = 0; i < 1000 && lines(readFile(board.path(simAudioRequestsPath))) != begun; ++i)
            usleep(10000);
        ASSERT_EQ(lines(readFile(board.path(simAudioRequestsPath))), begun)
            << readFile(board.path("/tmp/daemon.err"));
    }

    void sendFrom(const char* source, uint16_t port, const std::vector<uint8_t>& datagram)
    {
        int s = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        inet_pton(AF_INET, source, &from.sin_addr);
        ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&from), sizeof from), 0) << source;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(port);
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(sendto(s, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(datagram.size()));
        close(s);
    }

    // The peer's frame `tag` at `*next`, the next one a frame time later.
    void sendOnTheGrid(uint64_t* next, uint8_t tag)
    {
        monotonicSleepUntil(*next);
        sendFrom("127.0.0.1", 49500, datagram(tag));
        *next += fifoFramePeriodNanos;
    }

    // The next played frame, waiting up to three seconds for it.
    bool nextPlayed(AudioFrame* frame)
    {
        for (int i = 0; i < 300; ++i) {
            if (simPlaybackQueueTake(queue, frame))
                return true;
            usleep(10000);
        }
        return false;
    }

    static inline bool privateNetwork = false;
    TempBoard board = encoderBoard();
    AudioRing queue;
    pid_t loop = -1;
};

std::vector<uint8_t> datagram(uint8_t tag, size_t size)
{
    std::vector<uint8_t> d(size);
    d[0] = 0xC0;
    d[1] = 0xFF;
    d[2] = 0xEE;
    d[3] = tag;
    for (size_t j = 4; j < size; ++j)
        d[j] = static_cast<uint8_t>(j * 31 + tag);
    return d;
}

TEST_F(ReceiveLoop, PlaysDatagramsFromThePeerAndRefusesStrangers)
{
    start("127.0.0.1");
    sendFrom("127.0.0.2", 49500, datagram(1));
    sendFrom("127.0.0.1", 49500, datagram(2));
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header, (std::array<uint8_t, 4>{0xC0, 0xFF, 0xEE, 2})) << "the stranger's datagram is not played";
    std::vector<uint8_t> sent = datagram(2);
    for (size_t j = 0; j < audioFrameSamples; ++j)
        ASSERT_EQ(f.samples[j], compandTables.alawToLin[sent[4 + j]]) << j;
    EXPECT_FALSE(nextPlayed(&f));
    EXPECT_NE(output().find("audio recevied from unknown device(127.0.0.2)!\n"), std::string::npos) << output();
    // The set-up requests before the loop, then one write-frame for the accepted datagram only.
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))),
              (std::vector<std::string>{"13", "11", "12", "11", "1"}));
}

// Context switches of the loop's process so far: every wake-up from a
// sleep or a wait counts one.
long contextSwitches(pid_t pid)
{
    long total = 0;
    for (const std::string& line : lines(readFile("/proc/" + std::to_string(pid) + "/status")))
        if (line.find("ctxt_switches:") != std::string::npos)
            total += std::stol(line.substr(line.find(':') + 1));
    return total;
}

TEST_F(ReceiveLoop, SleepsUntilADatagramArrivesThenTakesItUp)
{
    start("127.0.0.1");
    // A loop that pauses and tries again wakes thousands of times in half a
    // second; one that waits on its socket stays asleep.
    long before = contextSwitches(loop);
    ASSERT_GT(before, 0) << "no context switch count for the loop";
    usleep(500000);
    EXPECT_LT(contextSwitches(loop) - before, 50) << "the loop woke while nothing arrived";

    sendFrom("127.0.0.1", 49500, datagram(8));
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f)) << "the datagram that ended the wait was not played";
    EXPECT_EQ(f.header[3], 8);
}

TEST_F(ReceiveLoop, PeerFramesBehindABurstOfStrangersArePlayed)
{
    // The unit stalls (here: stopped) while strangers fill its socket, as
    // when it waits for the processor under a flood; the peer's frames that
    // follow must still find room. Of the five that waited, the newest is
    // played: the older ones would only hold the device behind.
    start("127.0.0.1");
    ASSERT_EQ(kill(loop, SIGSTOP), 0);
    for (int i = 0; i < 150; ++i)
        sendFrom(i % 2 ? "127.0.0.2" : "127.0.0.3", 49500, datagram(0xEE));
    for (uint8_t tag = 1; tag <= 5; ++tag)
        sendFrom("127.0.0.1", 49500, datagram(tag));
    ASSERT_EQ(kill(loop, SIGCONT), 0);
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f)) << "the peer's frames were pushed out by the strangers";
    EXPECT_EQ(f.header[3], 5);
    for (int i = 0; i < 300 && output().find("dropped 4 late frames") == std::string::npos; ++i)
        usleep(10000);
    EXPECT_NE(output().find("dropped 4 late frames after a gap of "), std::string::npos) << output();
    EXPECT_FALSE(nextPlayed(&f));
}

TEST_F(ReceiveLoop, OnlyFramesThatCanStillBePlayedOnTimeReachTheDevice)
{
    // Frames a period apart, then the loop stops for two seconds: what
    // waited in its socket all the while is dropped as one run, and the
    // stream goes on from the newest frame (the stop may come before or
    // after the loop took frame 3).
    start("127.0.0.1");
    uint64_t next = monotonicNanos();
    auto sendAt = [&](uint8_t tag) { sendOnTheGrid(&next, tag); };
    for (uint8_t tag = 1; tag <= 3; ++tag)
        sendAt(tag);
    ASSERT_EQ(kill(loop, SIGSTOP), 0);
    for (uint8_t tag = 4; tag <= 13; ++tag)
        sendAt(tag);
    ASSERT_EQ(kill(loop, SIGCONT), 0);
    for (uint8_t tag = 14; tag <= 16; ++tag)
        sendAt(tag);
    std::vector<int> played;
    AudioFrame f;
    while (played.size() < 16 && nextPlayed(&f) && f.header[3] != 16)
        played.push_back(f.header[3]);
    played.push_back(f.header[3]);
    ASSERT_GE(played.size(), 6u);
    EXPECT_EQ(std::vector<int>(played.begin(), played.begin() + 2), (std::vector<int>{1, 2}));
    EXPECT_EQ(std::vector<int>(played.end() - 3, played.end()), (std::vector<int>{14, 15, 16}));
    EXPECT_LE(played.size(), 3u + 1u + 3u) << "more than the newest of the stalled frames was played";
    EXPECT_TRUE(std::is_sorted(played.begin(), played.end()));
    EXPECT_NE(output().find(" late frames after a gap of "), std::string::npos) << output();
}

TEST_F(ReceiveLoop, RefusalsAreReportedOnceASecondPerSender)
{
    struct Case {
        std::vector<std::pair<const char*, int>> bursts;   // sender, datagrams
        std::vector<std::string> log;                      // the lines after the loop's own
    };
    const std::vector<Case> cases = {
        {{{"127.0.0.2", 300}},
         {"audio recevied from unknown device(127.0.0.2)!", "refused 299 more datagrams from unknown device(127.0.0.2) since"}},
        {{{"127.0.0.2", 40}, {"127.0.0.3", 1}, {"127.0.0.2", 40}},
         {"audio recevied from unknown device(127.0.0.2)!", "audio recevied from unknown device(127.0.0.3)!",
          "refused 79 more datagrams from unknown device(127.0.0.2) since"}},
        {{{"127.0.0.2", 1}}, {"audio recevied from unknown device(127.0.0.2)!"}},
    };
    for (const Case& c : cases) {
        start("127.0.0.1");
        size_t before = lines(output()).size();
        int total = 0;
        for (auto [sender, count] : c.bursts)
            for (int i = 0; i < count; ++i, ++total)
                sendFrom(sender, 49500, datagram(9));
        // The peer's frame after them shows that the loop has taken them all.
        sendFrom("127.0.0.1", 49500, datagram(1));
        AudioFrame f;
        ASSERT_TRUE(nextPlayed(&f)) << total << " refused\n" << output();
        std::vector<std::string> got;
        for (int i = 0; i < 300; ++i) {
            std::vector<std::string> l = lines(output());
            got.assign(l.begin() + static_cast<long>(before), l.end());
            if (got.size() >= c.log.size() && i >= 150)   // and a second and a half for a count line
                break;
            usleep(10000);
        }
        EXPECT_EQ(got, c.log) << total << " refused";
        kill(loop, SIGKILL);
        waitpid(loop, nullptr, 0);
        loop = -1;
    }
}

TEST_F(ReceiveLoop, AStoppedOrVanishedReaderOfTheOutputNeverHoldsUpPlaying)
{
    // The daemon's output goes to a pipe whose reader stops (the pipe is
    // full and stays unread) or goes away, while strangers from 20 addresses
    // and the peer send for three seconds: more lines than the log's ring
    // holds. Every frame of the peer is played, and the daemon lives.
    enum class Reader { Stopped, GoneBeforeStartUp, GoneAfterStartUp };
    const std::vector<std::pair<Reader, const char*>> cases = {{Reader::Stopped, "reader stopped"},
                                                               {Reader::GoneBeforeStartUp, "reader gone before start-up"},
                                                               {Reader::GoneAfterStartUp, "reader gone after start-up"}};
    for (auto [reader, name] : cases) {
        SCOPED_TRACE(name);
        OutputPipe out;
        if (reader == Reader::GoneBeforeStartUp)
            out.closeReadEnd();
        startDaemon(out);
        if (HasFatalFailure())
            return;
        readPipeUntil(out, "Encoder Ip=127.0.0.1\n", 10);   // start-up's lines, read as a logger would
        size_t filler = 0;
        if (reader == Reader::Stopped)
            ASSERT_GT(filler = fillPipe(out), 0u);
        else
            out.closeReadEnd();

        constexpr int frames = 30;
        uint64_t next = monotonicNanos();
        for (int tag = 0; tag < frames; ++tag) {
            for (int stranger = 2; stranger < 22; ++stranger)
                sendFrom(("127.0.0." + std::to_string(stranger)).c_str(), 49500, datagram(0xEE));
            // One frame a period, as the peer sends them.
            monotonicSleepUntil(next);
            sendFrom("127.0.0.1", 49500, datagram(static_cast<uint8_t>(tag)));
            next += fifoFramePeriodNanos;
        }
        for (int tag = 0; tag < frames; ++tag) {
            AudioFrame f;
            ASSERT_TRUE(nextPlayed(&f)) << "frame " << tag << " was not played";
            EXPECT_EQ(f.header[3], tag);
        }
        EXPECT_EQ(waitpid(loop, nullptr, WNOHANG), 0) << "the daemon ended";

        if (reader == Reader::Stopped) {
            // Read again: the lines come whole, and the lines the ring could
            // not hold are counted.
            std::string text = readPipeUntil(out, "lost while the output was not being read\n", 10);
            ASSERT_GE(text.size(), filler);
            size_t refusals = 0, counts = 0;
            for (const std::string& l : lines(text.substr(filler))) {
                bool refusal = l.rfind("audio recevied from unknown device(127.0.0.", 0) == 0 ||
                               l.rfind("refused ", 0) == 0;
                bool count = l.rfind("log: ", 0) == 0 && l.find(" lost while the output was not being read") != std::string::npos;
                EXPECT_TRUE(refusal || count) << "not a whole line: " << l;
                refusals += refusal;
                counts += count;
            }
            EXPECT_GE(refusals, audioLogRingLines);
            EXPECT_GE(counts, 1u);
        }
        kill(loop, SIGKILL);
        waitpid(loop, nullptr, 0);
        loop = -1;
    }
}

TEST_F(ReceiveLoop, OnlyDatagramsOfExactlyOneFrameArePlayed)
{
    start("127.0.0.1");
    // From the peer's own address, each alone (a frame time apart), so that
    // any of them taken would be handed to the device at once: a short one
    // would play leftovers, a long one (up to the largest UDP datagram) cut
    // to 1544 bytes is no frame either.
    const std::vector<size_t> wrong = {8, 100, 1543, 1545, 3000, 65507};
    for (size_t k = 0; k < wrong.size(); ++k) {
        sendFrom("127.0.0.1", 49500, datagram(static_cast<uint8_t>(10 + k), wrong[k]));
        usleep(fifoFramePeriodNanos / 1000);
    }
    sendFrom("127.0.0.1", 49500, datagram(5));
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header[3], 5) << "a datagram of another length was played";
    std::vector<uint8_t> sent = datagram(5);
    for (size_t j = 0; j < audioFrameSamples; ++j)
        ASSERT_EQ(f.samples[j], compandTables.alawToLin[sent[4 + j]]) << j;
    EXPECT_FALSE(nextPlayed(&f));
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))),
              (std::vector<std::string>{"13", "11", "12", "11", "1"}));
}

// A datagram the network delivered twice is played once; the same bytes a
// frame time later are the peer's next frame (a silent input gives such
// frames) and are played.
TEST_F(ReceiveLoop, ADuplicatedDatagramIsPlayedOnce)
{
    start("127.0.0.1");
    // The copies come once the first is handed (2 ms without a datagram),
    // well within half a frame time of it.
    for (int k = 0; k < 3; ++k) {
        sendFrom("127.0.0.1", 49500, datagram(1));
        usleep(5000);
    }
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header[3], 1);
    EXPECT_FALSE(nextPlayed(&f)) << "a copy was played";
    sendFrom("127.0.0.1", 49500, datagram(1));
    ASSERT_TRUE(nextPlayed(&f)) << "the same bytes a frame time later were taken for a copy";
    EXPECT_EQ(f.header[3], 1);
    EXPECT_EQ(lines(readFile(board.path(simAudioRequestsPath))),
              (std::vector<std::string>{"13", "11", "12", "11", "1", "1"}));
    EXPECT_NE(output().find("dropped 2 duplicated datagrams\n"), std::string::npos) << output();
}

TEST_F(ReceiveLoop, ARunOfRefusedWritesIsSaidOnceWithItsCount)
{
    // The device refuses write-frame for three frames, then takes them
    // again: the three are lost, said once, and counted after.
    start("127.0.0.1");
    ASSERT_EQ(simSetFault("refuse-write", pathAudioDevice), 0);
    uint64_t next = monotonicNanos();
    auto sendAt = [&](uint8_t tag) { sendOnTheGrid(&next, tag); };
    for (uint8_t tag = 1; tag <= 3; ++tag)
        sendAt(tag);
    const std::string failed = "play: write-frame failed (Input/output error): frames are lost until the device takes one";
    auto writesTried = [&] {
        std::vector<std::string> r = lines(readFile(board.path(simAudioRequestsPath)));
        return std::count(r.begin(), r.end(), "1");
    };
    for (int i = 0; i < 300 && writesTried() < 3; ++i)
        usleep(10000);
    ASSERT_EQ(writesTried(), 3) << output();
    ASSERT_EQ(simClearFaults(), 0);
    sendAt(4);
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header[3], 4);
    std::vector<std::string> said;
    for (int i = 0; i < 300; ++i) {
        said.clear();
        for (const std::string& l : lines(output()))
            if (l.rfind("play: ", 0) == 0)
                said.push_back(l);
        if (said.size() >= 2)
            break;
        usleep(10000);
    }
    EXPECT_EQ(said, (std::vector<std::string>{failed, "play: write-frame works again: 3 frames lost"})) << output();
}

TEST_F(ReceiveLoop, D5PayloadPlaysAsSamplesOfEight)
{
    start("127.0.0.1");
    std::vector<uint8_t> d(1544, 0xD5);
    sendFrom("127.0.0.1", 49500, d);
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    for (size_t j = 0; j < audioFrameSamples; ++j)
        ASSERT_EQ(f.samples[j], 8) << j;
}

// A peer name that did not resolve at start-up: the Encoder plays its
// default peer, looks the name up again off the audio path (a lookup that
// hangs holds no frame up), and plays the peer once the name resolves.
TEST_F(ReceiveLoop, APeerNameThatResolvesLateIsPlayedOnceItDoes)
{
    FakeResolver dns;
    if (!dns.start())
        GTEST_SKIP() << "cannot listen as the name server of /etc/resolv.conf";
    ASSERT_TRUE(addLoopbackAddress(encoderDefaultPeer));
    // Every lookup hangs until the resolver answers (its own time-out is 20 s).
    start("talkback-peer.test", [] {
        setenv("RES_OPTIONS", "timeout:20 attempts:1", 1);
        peerRelookupMillis = 200;
    });
    if (dns.shared->queries == 0)
        GTEST_SKIP() << "no host lookup reaches a name server here (a static program under qemu-user)";
    EXPECT_NE(output().find("PEER_IP \"talkback-peer.test\": the host lookup gave no answer within 3 s: the Encoder "
                            "expects its default peer 192.168.0.161\n"),
              std::string::npos)
        << output();
    // The start-up lookup and the first repeated one both wait on the resolver.
    for (int i = 0; i < 300 && dns.shared->queries < 2; ++i)
        usleep(10000);
    ASSERT_GE(dns.shared->queries, 2u) << "the name is not looked up again";
    sendFrom(encoderDefaultPeer, 49500, datagram(1));
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f)) << "a lookup that hangs held the receive loop up\n" << output();
    EXPECT_EQ(f.header[3], 1);
    usleep(fifoFramePeriodNanos / 1000);
    sendFrom("127.0.0.1", 49500, datagram(2));
    EXPECT_FALSE(nextPlayed(&f)) << "played before the name resolved";

    dns.shared->answering = true;
    const std::string resolved = "PEER_IP \"talkback-peer.test\" resolves to 127.0.0.1 now: the Encoder plays its datagrams\n";
    for (int i = 0; i < 1000 && output().find(resolved) == std::string::npos; ++i)
        usleep(10000);
    ASSERT_NE(output().find(resolved), std::string::npos) << output();
    sendFrom("127.0.0.1", 49500, datagram(3));
    ASSERT_TRUE(nextPlayed(&f)) << output();
    EXPECT_EQ(f.header[3], 3);
    usleep(fifoFramePeriodNanos / 1000);
    sendFrom(encoderDefaultPeer, 49500, datagram(4));
    EXPECT_FALSE(nextPlayed(&f)) << "the default peer is still played";
    EXPECT_NE(output().find("audio recevied from unknown device(192.168.0.161)!\n"), std::string::npos) << output();
}

TEST_F(ReceiveLoop, MulticastEndpointPlaysEverySender)
{
    start("227.2.2.8");
    // A period apart, as a stream's frames come: two at once would be a
    // burst, of which a device that has run dry is given the newest alone.
    sendFrom("127.0.0.2", 49501, datagram(6));
    usleep(fifoFramePeriodNanos / 1000);
    sendFrom("127.0.0.9", 49501, datagram(7));
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header[3], 6);
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header[3], 7);
    EXPECT_EQ(output().find("unknown device"), std::string::npos);
}

} // namespace
