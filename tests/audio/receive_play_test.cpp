// The receive-and-play loop against datagrams from test sockets, in a
// network namespace of the test's own.
#include "app/talkback.h"
#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/fifo_watch.h"
#include "audio/lead_rule.h"
#include "audio/peer_lookup.h"
#include "audio/receive_play.h"
#include "audio/udp_endpoint.h"
#include "board/board_paths.h"
#include "board/monotonic_clock.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "fake_resolver.h"
#include "audio_testkit.h"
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

// What the loop played is shown by the frames the device was handed, in
// order; that a datagram was not played, by the peer's next frame, sent a
// frame time later, being the next frame the device was handed.
struct ReceiveLoop : AudioPathTest {
    void SetUp() override
    {
        AudioPathTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(simAudioRingMap(simPlaybackQueuePath, &queue));
    }

    // The loop runs in a child process whose output goes to a file.
    void start(const char* peer, const std::function<void()>& before = {})
    {
        std::string log = board.path("/tmp/loop.log");
        unlink(log.c_str());   // a previous loop's "bound" must not count
        std::string peerText = peer;
        startChild([=] {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(fd, 1);
            dup2(fd, 2);
            setvbuf(stdout, nullptr, _IONBF, 0);
            if (before)
                before();
            mapFpgaBanks();
            fd_audioDev = initAudioDevice();
            static UdpEndpoint ep;
            openUdpReceiver(peerText.c_str(), &ep);
            // The Encoder's start-up after its bind, as before its loop: the
            // log's writer started, its last four requests issued.
            audioLogStart();
            for (AudioSetupRequest r : {AudioSetupRequest::playback, AudioSetupRequest::common,
                                        AudioSetupRequest::beforeFrames, AudioSetupRequest::common})
                if (audioSetup(r) != 0)
                    _exit(3);
            puts("bound");
            receiveAndPlay(&ep);
        });
        ASSERT_TRUE(waitFor([&] { return output().find("bound") != std::string::npos; })) << output();
    }
    std::string output() { return readFile(board.path("/tmp/loop.log")); }
    // Waits until the loop's output holds `text`.
    bool said(const std::string& text)
    {
        return waitFor([&] { return output().find(text) != std::string::npos; });
    }

    // The whole daemon, its standard output the pipe (the test's end to read
    // it stays in the test only); returns once its receive loop has begun.
    void startDaemon(OutputPipe& out)
    {
        writeFile(board.path(simAudioRequestsPath), "");
        std::string errFile = board.path("/tmp/daemon.err");
        startChild([&out, errFile] {
            dup2(out.writeEnd, 1);
            int err = open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            out.closeReadEnd();
            setvbuf(stdout, nullptr, _IOLBF, 0);
            _exit(talkbackMain());
        });
        out.closeWriteEnd();
        // Start-up's first common request, then those after the bind.
        const std::vector<std::string> begun = {"11", "13", "11", "12", "11"};
        waitFor([&] { return deviceRequests() == begun; });
        ASSERT_EQ(deviceRequests(), begun) << readFile(errFile);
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
    void sendOnTheGrid(uint64_t* next, uint8_t tag, const char* source = "127.0.0.1", uint16_t port = 49500)
    {
        monotonicSleepUntil(*next);
        sendFrom(source, port, datagram(tag));
        *next = std::max(*next, monotonicNanos()) + fifoFramePeriodNanos;
    }

    // The next frame the device was handed; false when none comes at all.
    bool nextPlayed(AudioFrame* frame)
    {
        return waitFor([&] { return simPlaybackQueueTake(queue, frame); });
    }
    // The next frame played is the one tagged `tag`: the loop played
    // nothing in between.
    void expectNextPlayed(uint8_t tag, const std::string& what)
    {
        AudioFrame f;
        ASSERT_TRUE(nextPlayed(&f)) << "frame " << int(tag) << " was not played\n" << output();
        EXPECT_EQ(f.header[3], tag) << what;
    }
    void expectPlayedAsSent(const AudioFrame& f, const std::vector<uint8_t>& sent)
    {
        AudioFrame expected = expectedPlayed(sent);
        EXPECT_EQ(f.header, expected.header);
        for (size_t j = 0; j < audioFrameSamples; ++j)
            ASSERT_EQ(f.samples[j], expected.samples[j]) << j;
    }

    TempBoard board = encoderBoard();
    AudioRing queue;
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
    // A frame time apart: the stranger's, were it taken, would be played.
    uint64_t next = monotonicNanos();
    sendOnTheGrid(&next, 1, "127.0.0.2");
    sendOnTheGrid(&next, 2);
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header, (std::array<uint8_t, 4>{0xC0, 0xFF, 0xEE, 2})) << "the stranger's datagram is not played";
    expectPlayedAsSent(f, datagram(2));
    sendOnTheGrid(&next, 3);
    expectNextPlayed(3, "the peer's next frame");
    EXPECT_TRUE(said("audio recevied from unknown device(127.0.0.2)!\n")) << output();
    // The set-up requests before the loop, then one write-frame for each accepted datagram only.
    EXPECT_EQ(deviceRequests(), (std::vector<std::string>{"13", "11", "12", "11", "1", "1"}));
}

TEST_F(ReceiveLoop, SleepsUntilADatagramArrivesThenTakesItUp)
{
    start("127.0.0.1");
    // Counted from its set-up requests on (the last step before the loop),
    // so that start-up's own waits do not count: a loop that pauses and
    // tries again wakes thousands of times in half a second, one that waits
    // on its socket not at all, however busy the machine.
    const std::vector<std::string> opened = {"13", "11", "12", "11"};
    ASSERT_TRUE(waitFor([&] { return deviceRequests() == opened; })) << output();
    long before = taskWakeUps(child);
    ASSERT_GE(before, 0) << "no count of the loop's wake-ups";
    usleep(500000);
    EXPECT_LT(taskWakeUps(child) - before, 50) << "the loop woke while nothing arrived";

    sendFrom("127.0.0.1", 49500, datagram(8));
    expectNextPlayed(8, "the datagram that ended the wait");
}

TEST_F(ReceiveLoop, PeerFramesBehindABurstOfStrangersArePlayed)
{
    // The unit stalls (here: stopped) while strangers fill its socket, as
    // when it waits for the processor under a flood; the peer's frames that
    // follow must still find room. Of the five that waited, the newest is
    // played: the older ones would only hold the device behind.
    start("127.0.0.1");
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    for (int i = 0; i < 150; ++i)
        sendFrom(i % 2 ? "127.0.0.2" : "127.0.0.3", 49500, datagram(0xEE));
    for (uint8_t tag = 1; tag <= 5; ++tag)
        sendFrom("127.0.0.1", 49500, datagram(tag));
    ASSERT_EQ(kill(child, SIGCONT), 0);
    expectNextPlayed(5, "the peer's frames were pushed out by the strangers, or an older one was played");
    EXPECT_TRUE(said("dropped 4 late frames after a gap of ")) << output();
    uint64_t next = monotonicNanos() + fifoFramePeriodNanos;
    sendOnTheGrid(&next, 6);
    expectNextPlayed(6, "an older frame of the burst was played after the newest");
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
    ASSERT_EQ(kill(child, SIGSTOP), 0);
    for (uint8_t tag = 4; tag <= 13; ++tag)
        sendAt(tag);
    ASSERT_EQ(kill(child, SIGCONT), 0);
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
    EXPECT_TRUE(said(" late frames after a gap of ")) << output();
}

TEST_F(ReceiveLoop, AFrameEarlyForItsSlotWaitsInTheLoopNotInTheDevice)
{
    // The stream's first frame came late, so the next comes 40 ms early for
    // the device's clock, which started on the first: written at once it
    // would wait in the device 40 ms past its margin. The loop holds it
    // until its slot is near: the device's slot for it begins a frame time
    // after the device took the first, which was after the restart's quiet
    // wait, however long that write took.
    start("127.0.0.1");
    const uint64_t firstSent = monotonicNanos();
    sendFrom("127.0.0.1", 49500, datagram(1));
    AudioFrame f;
    uint64_t firstWritten = 0, written = 0;
    ASSERT_TRUE(waitFor([&] { return simPlaybackQueueTake(queue, &f, &firstWritten); })) << output();
    EXPECT_EQ(f.header[3], 1);
    EXPECT_GE(firstWritten, firstSent + leadRestartQuietNanos);
    monotonicSleepUntil(firstSent + fifoFramePeriodNanos - 40'000'000);
    sendFrom("127.0.0.1", 49500, datagram(2));
    ASSERT_TRUE(waitFor([&] { return simPlaybackQueueTake(queue, &f, &written); })) << output();
    EXPECT_EQ(f.header[3], 2);
    EXPECT_GE(written, firstWritten + fifoFramePeriodNanos - leadHandAheadNanos)
        << "handed " << (firstWritten + fifoFramePeriodNanos - written) / 1000 << " us before the slot";
}

TEST_F(ReceiveLoop, RefusalsAreReportedOnceASecondPerSender)
{
    struct Case {
        std::vector<std::pair<const char*, int>> bursts;   // sender, datagrams
        std::vector<std::string> log;                      // the lines after the loop's own
    };
    const std::vector<Case> cases = {
        {{{"127.0.0.2", 300}},
         {"audio recevied from unknown device(127.0.0.2)!",
          "refused 299 more datagrams from unknown device(127.0.0.2) since"}},
        {{{"127.0.0.2", 40}, {"127.0.0.3", 1}, {"127.0.0.2", 40}},
         {"audio recevied from unknown device(127.0.0.2)!", "audio recevied from unknown device(127.0.0.3)!",
          "refused 79 more datagrams from unknown device(127.0.0.2) since"}},
        {{{"127.0.0.2", 1}}, {"audio recevied from unknown device(127.0.0.2)!"}},
    };
    // A stranger whose first datagram comes after all of a case's, and whose
    // second is counted: its count closes a second that began after every
    // second of the case, so every line of the case comes before it.
    const char* closer = "127.0.0.99";
    const std::string closerCount = "refused 1 more datagrams from unknown device(127.0.0.99) since";
    for (const Case& c : cases) {
        start("127.0.0.1");
        size_t before = lines(output()).size();
        // Stopped while the bursts come, the loop takes them all at one
        // wake-up: within a second of the first, however slowly they came.
        ASSERT_EQ(kill(child, SIGSTOP), 0);
        int total = 0;
        for (auto [sender, count] : c.bursts)
            for (int i = 0; i < count; ++i, ++total)
                sendFrom(sender, 49500, datagram(9));
        // The peer's frame after them shows that the loop has taken them all.
        sendFrom("127.0.0.1", 49500, datagram(1));
        ASSERT_EQ(kill(child, SIGCONT), 0);
        expectNextPlayed(1, "the peer's frame behind the refused ones");
        sendFrom(closer, 49500, datagram(9));
        sendFrom(closer, 49500, datagram(9));
        ASSERT_TRUE(said(closerCount + "\n")) << total << " refused\n" << output();

        std::vector<std::string> all = lines(output());
        std::vector<std::string> got;
        for (size_t i = before; i < all.size() && all[i] != closerCount; ++i)
            if (all[i].find(std::string("(") + closer + ")") == std::string::npos)
                got.push_back(all[i]);
        EXPECT_EQ(got, c.log) << total << " refused";
        stopChild();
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
                                                               {Reader::GoneBeforeStartUp,
                                                                "reader gone before start-up"},
                                                               {Reader::GoneAfterStartUp,
                                                                "reader gone after start-up"}};
    for (auto [reader, name] : cases) {
        SCOPED_TRACE(name);
        OutputPipe out;
        if (reader == Reader::GoneBeforeStartUp)
            out.closeReadEnd();
        startDaemon(out);
        if (HasFatalFailure())
            return;
        readPipeUntil(out, "Encoder Ip=127.0.0.1\n", eventWaitSeconds);   // start-up's lines, read as a logger would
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
            sendOnTheGrid(&next, static_cast<uint8_t>(tag));
        }
        for (int tag = 0; tag < frames; ++tag) {
            AudioFrame f;
            ASSERT_TRUE(nextPlayed(&f)) << "frame " << tag << " was not played";
            EXPECT_EQ(f.header[3], tag);
        }
        EXPECT_TRUE(childAlive()) << "the daemon ended";

        if (reader == Reader::Stopped) {
            // Read again: the lines come whole, and the lines the ring could
            // not hold are counted.
            std::string text = readPipeUntil(out, "lost while the output was not being read\n", eventWaitSeconds);
            ASSERT_GE(text.size(), filler);
            size_t refusals = 0, counts = 0;
            for (const std::string& l : lines(text.substr(filler))) {
                bool refusal =
                    l.rfind("audio recevied from unknown device(127.0.0.", 0) == 0 || l.rfind("refused ", 0) == 0;
                bool count = l.rfind("log: ", 0) == 0 &&
                             l.find(" lost while the output was not being read") != std::string::npos;
                EXPECT_TRUE(refusal || count) << "not a whole line: " << l;
                refusals += refusal;
                counts += count;
            }
            EXPECT_GE(refusals, audioLogRingLines);
            EXPECT_GE(counts, 1u);
        }
        stopChild();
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
    uint64_t next = monotonicNanos();
    for (size_t k = 0; k < wrong.size(); ++k) {
        monotonicSleepUntil(next);
        sendFrom("127.0.0.1", 49500, datagram(static_cast<uint8_t>(10 + k), wrong[k]));
        next = monotonicNanos() + fifoFramePeriodNanos;
    }
    sendOnTheGrid(&next, 5);
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f));
    EXPECT_EQ(f.header[3], 5) << "a datagram of another length was played";
    expectPlayedAsSent(f, datagram(5));
    sendOnTheGrid(&next, 6);
    expectNextPlayed(6, "the peer's next frame");
    EXPECT_EQ(deviceRequests(), (std::vector<std::string>{"13", "11", "12", "11", "1", "1"}));
}

// A datagram the network delivered twice is played once; the same bytes a
// frame time later are the peer's next frame (a silent input gives such
// frames) and are played.
TEST_F(ReceiveLoop, ADuplicatedDatagramIsPlayedOnce)
{
    start("127.0.0.1");
    // The copies come once the first is handed (2 ms without a datagram),
    // well within half a frame time of it.
    uint64_t next = monotonicNanos() + fifoFramePeriodNanos;
    for (int k = 0; k < 3; ++k) {
        sendFrom("127.0.0.1", 49500, datagram(1));
        usleep(5000);
    }
    expectNextPlayed(1, "the first of the copies");
    sendOnTheGrid(&next, 1);
    expectNextPlayed(1, "the same bytes a frame time later were taken for a copy");
    sendOnTheGrid(&next, 2);
    expectNextPlayed(2, "a copy was played");
    EXPECT_EQ(deviceRequests(), (std::vector<std::string>{"13", "11", "12", "11", "1", "1", "1"}));
    EXPECT_TRUE(said("dropped 2 duplicated datagrams\n")) << output();
}

TEST_F(ReceiveLoop, ARunOfRefusedWritesIsSaidOnceWithItsCount)
{
    // The device's queue is full, as a player that stopped leaves it: its
    // write-frame refuses three frames (each counted by the queue as it
    // refuses it), then finds room again. The three are lost, said once,
    // and counted after.
    start("127.0.0.1");
    AudioFrame filler{};
    for (uint32_t i = 0; i < audioRingSlots; ++i)
        ASSERT_TRUE(simPlaybackQueuePush(queue, filler));
    uint64_t next = monotonicNanos();
    auto sendAt = [&](uint8_t tag) { sendOnTheGrid(&next, tag); };
    for (uint8_t tag = 1; tag <= 3; ++tag)
        sendAt(tag);
    ASSERT_TRUE(waitFor([&] { return simPlaybackQueueDropped(queue) >= 3; })) << output();
    AudioFrame f;
    for (uint32_t i = 0; i < audioRingSlots; ++i)
        ASSERT_TRUE(simPlaybackQueueTake(queue, &f));
    sendAt(4);
    expectNextPlayed(4, "the frame after the refused ones");
    EXPECT_EQ(simPlaybackQueueDropped(queue), 3u);
    // Lines keep their order: the count's comes after every failure's.
    auto playLines = [&] {
        std::vector<std::string> said;
        for (const std::string& l : lines(output()))
            if (l.rfind("play: ", 0) == 0)
                said.push_back(l);
        return said;
    };
    waitFor([&] { return playLines().size() >= 2; });
    EXPECT_EQ(
        playLines(),
        (std::vector<std::string>{
            "play: write-frame failed (Resource temporarily unavailable): frames are lost until the device takes one",
            "play: write-frame works again: 3 frames lost"}))
        << output();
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
    ASSERT_TRUE(waitFor([&] { return dns.shared->queries >= 2; })) << "the name is not looked up again";
    uint64_t next = monotonicNanos();
    sendOnTheGrid(&next, 1, encoderDefaultPeer);
    AudioFrame f;
    ASSERT_TRUE(nextPlayed(&f)) << "a lookup that hangs held the receive loop up\n" << output();
    EXPECT_EQ(f.header[3], 1);
    sendOnTheGrid(&next, 2, "127.0.0.1");
    sendOnTheGrid(&next, 3, encoderDefaultPeer);
    expectNextPlayed(3, "played before the name resolved");

    dns.shared->answering = true;
    ASSERT_TRUE(said("PEER_IP \"talkback-peer.test\" resolves to 127.0.0.1 now: the Encoder plays its datagrams\n"))
        << output();
    sendOnTheGrid(&next, 4, "127.0.0.1");
    expectNextPlayed(4, "the peer whose name resolved");
    sendOnTheGrid(&next, 5, encoderDefaultPeer);
    sendOnTheGrid(&next, 6, "127.0.0.1");
    expectNextPlayed(6, "the default peer is still played");
    EXPECT_TRUE(said("audio recevied from unknown device(192.168.0.161)!\n")) << output();
}

TEST_F(ReceiveLoop, MulticastEndpointPlaysEverySender)
{
    start("227.2.2.8");
    // A period apart, as a stream's frames come: two at once would be a
    // burst, of which a device that has run dry is given the newest alone.
    // A copy of the second is said once the third is taken: a line that
    // comes after any refusal of the first two senders would.
    uint64_t next = monotonicNanos();
    sendOnTheGrid(&next, 6, "127.0.0.2", 49501);
    sendOnTheGrid(&next, 7, "127.0.0.9", 49501);
    sendFrom("127.0.0.9", 49501, datagram(7));
    sendOnTheGrid(&next, 8, "127.0.0.3", 49501);
    for (uint8_t tag : {6, 7, 8}) {
        expectNextPlayed(tag, "every sender's frame, in order");
        if (HasFatalFailure())
            return;
    }
    ASSERT_TRUE(said("dropped 1 duplicated datagram\n")) << output();
    EXPECT_EQ(output().find("unknown device"), std::string::npos) << output();
}

}   // namespace
