// The capture-and-send thread against the simulated audio frame device and
// a test socket, in a network namespace of the test's own.
#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/capture_send.h"
#include "audio/udp_endpoint.h"
#include "board/board_paths.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "board/fpga_layout.h"
#include "fpga/fpga_window.h"
#include "fake_resolver.h"
#include "audio_testkit.h"
#include "testkit.h"

#include <algorithm>
#include <arpa/inet.h>
#include <csignal>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

AudioFrame frameNumbered(uint32_t n, int16_t fill)
{
    AudioFrame f{};
    f.header = {static_cast<uint8_t>(n >> 24), static_cast<uint8_t>(n >> 16), static_cast<uint8_t>(n >> 8),
                static_cast<uint8_t>(n)};
    for (size_t j = 0; j < audioFrameSamples; ++j)
        f.samples[j] = fill == 0 ? 0 : static_cast<int16_t>(fill + static_cast<int>(j) * 13);
    return f;
}

// Datagrams arrive in the order the thread sends them (one socket to one,
// over loopback), so that "nothing was sent" is shown by the next frame
// pushed arriving first, and a frame "sent once" by the one after it
// arriving next.
struct CaptureThread : AudioPathTest {
    void SetUp() override
    {
        AudioPathTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &ring));
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(talkbackPortUnicast);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        timeval tv{static_cast<time_t>(eventWaitSeconds), 0};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    }
    void TearDown() override
    {
        AudioPathTest::TearDown();
        if (peer >= 0)
            close(peer);
    }

    // The capture thread, in a child process of its own so the test can end
    // it; its standard error goes to a file, or to the pipe when one is given.
    void startCapture(OutputPipe* errPipe = nullptr, in_addr_t destination = htonl(INADDR_LOOPBACK))
    {
        std::string errFile = errPath();
        startChild([=] {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            int err = errPipe ? errPipe->writeEnd : open(errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
            dup2(err, 2);
            if (errPipe)
                errPipe->closeReadEnd();
            mapFpgaBanks();
            fd_audioDev = initAudioDevice();
            static UdpEndpoint ep{};
            ep.sockfd = socket(AF_INET, SOCK_DGRAM, 0);
            ep.family = AF_INET;
            ep.addr.sin_family = AF_INET;
            ep.addr.sin_port = htons(talkbackPortUnicast);
            ep.addr.sin_addr.s_addr = destination;
            // The Decoder's start-up ends so before its thread starts: the
            // log's writer started, its last two requests issued.
            audioLogStart();
            if (audioSetup(AudioSetupRequest::common) != 0 || audioSetup(AudioSetupRequest::beforeFrames) != 0)
                _exit(3);
            captureAndSend(&ep);
        });
        if (errPipe)
            errPipe->closeWriteEnd();
    }

    // The next datagram; an empty vector when none comes at all.
    std::vector<uint8_t> receive()
    {
        std::vector<uint8_t> buf(4000);
        ssize_t n = recv(peer, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }
    static std::vector<uint8_t> headerOf(const std::vector<uint8_t>& d)
    {
        return std::vector<uint8_t>(d.begin(), d.begin() + static_cast<long>(std::min<size_t>(4, d.size())));
    }
    static std::vector<uint8_t> header(uint32_t n) { return headerOf(expectedDatagram(frameNumbered(n, 0))); }

    void push(const AudioFrame& f) { ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), f)); }

    std::string errPath() { return board.path("/tmp/capture.err"); }

    std::vector<std::string> requests() { return deviceRequests(); }

    bool waitForRequests(size_t count)
    {
        return waitFor([&] { return requests().size() >= count; });
    }

    // Waits until the thread has slept and woken three times more: between
    // two of its sleeps it looked at the pointers, whatever it was doing
    // when the count was taken.
    bool waitForALook()
    {
        long before = taskWakeUps(child);
        return before >= 0 && waitFor([&] { return taskWakeUps(child) >= before + 3; });
    }

    // The thread drops the frames that wait when it starts, so a frame pushed
    // while it starts may be dropped. A first primer is pushed and waited for
    // until the device has handed it out: dropped or to be sent, it was the
    // last frame the drop could take. A second one is then sent for sure;
    // the first datagram is either primer, and after the second every frame
    // pushed is a frame the thread must send. Returns the requests the
    // device saw up to then.
    size_t waitUntilSending()
    {
        constexpr uint32_t primer = 0xFFFFFF00;
        uint32_t handed = simCaptureRingHandedOut(ring);
        push(frameNumbered(primer, 1));
        EXPECT_TRUE(waitFor([&] { return simCaptureRingHandedOut(ring) > handed; })) << "the thread never read a frame";
        push(frameNumbered(primer + 1, 1));
        std::vector<uint8_t> d = receive();
        if (headerOf(d) == header(primer))
            d = receive();
        EXPECT_EQ(headerOf(d), header(primer + 1)) << "the thread never sent the second primer";
        return requests().size();
    }

    void setFill(uint8_t fill) { regStore16(fpgaBank2Register(simFpgaBank2(), FPGA_AUDIO_FIFO_FILL), fill); }
    uint16_t readPointer() { return regLoad16(fpgaBank2Register(simFpgaBank2(), FPGA_AUDIO_FIFO_PTR_B)); }
    uint16_t writePointer() { return regLoad16(fpgaBank2Register(simFpgaBank2(), FPGA_AUDIO_FIFO_PTR_A)); }

    TempBoard board = decoderBoard();
    AudioRing ring;
    int peer = -1;
};

TEST_F(CaptureThread, SendsEveryFrameOnceAs1544BytesWithItsHeader)
{
    startCapture();
    size_t primed = waitUntilSending();
    // A tone, silence, and a ramp over the negative half.
    std::vector<AudioFrame> frames = {frameNumbered(7, 1000), frameNumbered(8, 0), frameNumbered(9, -20000)};
    for (const AudioFrame& f : frames)
        push(f);
    for (const AudioFrame& f : frames)
        ASSERT_EQ(receive(), expectedDatagram(f)) << "frame " << int(f.header[3]);
    push(frameNumbered(10, 1));
    EXPECT_EQ(headerOf(receive()), header(10)) << "each frame is sent once";
    std::vector<std::string> seen = requests();
    ASSERT_GE(seen.size(), primed);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2), (std::vector<std::string>{"11", "12"}));
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(primed), seen.end()),
              (std::vector<std::string>{"2", "2", "2", "2"}))
        << "one read per frame";
}

TEST_F(CaptureThread, NothingIsReadWhileThePointersAreEqual)
{
    startCapture();
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(waitForALook()) << "the thread never slept";
    EXPECT_EQ(requests(), (std::vector<std::string>{"11", "12"}));
    EXPECT_EQ(readPointer(), 0);

    // Nor while they are equal again after a frame.
    push(frameNumbered(1, 5));
    ASSERT_EQ(headerOf(receive()), header(1)) << "the first frame is the first datagram";
    ASSERT_TRUE(waitForALook()) << "the thread never slept";
    EXPECT_EQ(requests(), (std::vector<std::string>{"11", "12", "2"}));
    EXPECT_EQ(readPointer(), 1);
}

TEST_F(CaptureThread, FramesWaitingAtStartAreDrainedUnsent)
{
    struct Case {
        uint8_t fill;
        size_t waiting;   // frames really in the ring
    };
    for (Case c : {Case{0, 0}, Case{3, 3}, Case{255, 0}}) {
        TempBoard own = decoderBoard();
        ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &ring));
        for (size_t i = 0; i < c.waiting; ++i)
            push(frameNumbered(100 + static_cast<uint32_t>(i), 5));
        setFill(c.fill);
        startCapture();
        ASSERT_TRUE(waitForRequests(2 + c.fill)) << int(c.fill);
        ASSERT_TRUE(waitForALook()) << "the thread never slept";
        std::vector<std::string> expected = {"11", "12"};
        expected.insert(expected.end(), c.fill, "2");
        EXPECT_EQ(requests(), expected) << int(c.fill);

        // The first frame captured afterwards is the first one sent: the
        // drained frames are never sent.
        push(frameNumbered(1, 7));
        EXPECT_EQ(headerOf(receive()), header(1)) << int(c.fill);
        stopChild();
    }
}

TEST_F(CaptureThread, FailingReadsSendNothingUntilTheDeviceRecovers)
{
    startCapture();
    size_t primed = waitUntilSending();
    ASSERT_EQ(simSetFault("refuse-read", pathAudioDevice), 0);
    push(frameNumbered(7, 1000));
    ASSERT_TRUE(waitForRequests(primed + 3)) << "the thread keeps trying";
    ASSERT_TRUE(waitFor([&] { return !readFile(errPath()).empty(); })) << "the failure was not said";

    ASSERT_EQ(simClearFaults(), 0);
    // The recovered frame is the first datagram since the failure (a failed
    // read sent nothing), and it is sent once: the next frame comes next.
    ASSERT_EQ(receive(), expectedDatagram(frameNumbered(7, 1000)));
    push(frameNumbered(8, 1000));
    EXPECT_EQ(headerOf(receive()), header(8)) << "the recovered frame is sent once";
    EXPECT_EQ(readPointer(), writePointer()) << "the frames were read";
    // Lines keep their order: the recovery's comes after every failure's.
    ASSERT_TRUE(waitFor([&] { return lines(readFile(errPath())).size() >= 2; })) << readFile(errPath());
    EXPECT_EQ(lines(readFile(errPath())),
              (std::vector<std::string>{
                  "capture: read-frame failed (Input/output error): nothing is sent until a frame is read",
                  "capture: read-frame works again"}))
        << "a run of failures is reported once";
}

TEST_F(CaptureThread, ARunOfRefusedSendsIsSaidOnceWithItsCount)
{
    // The peer's network is unreachable (no route to it), then comes up:
    // the frames sent meanwhile are lost, said once, and counted after.
    const char* far = "10.9.9.9";
    startCapture(nullptr, inet_addr(far));
    ASSERT_TRUE(waitForRequests(2));
    ASSERT_TRUE(waitForALook()) << "the thread never slept";   // past the drop of the frames that waited
    size_t before = requests().size();
    for (uint32_t n = 1; n <= 3; ++n) {
        push(frameNumbered(n, 5));
        ASSERT_TRUE(waitForRequests(before + n)) << "frame " << n << " was not read";
    }

    ASSERT_TRUE(addLoopbackAddress(far));
    int reached = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(talkbackPortUnicast);
    a.sin_addr.s_addr = inet_addr(far);
    ASSERT_EQ(bind(reached, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    push(frameNumbered(4, 5));
    timeval tv{static_cast<time_t>(eventWaitSeconds), 0};
    setsockopt(reached, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> d(2000);
    ssize_t got = recv(reached, d.data(), d.size(), 0);
    close(reached);
    ASSERT_EQ(got, 1544);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 4}));
    // Lines keep their order: the count's comes after every failure's.
    waitFor([&] { return lines(readFile(errPath())).size() >= 2; });
    EXPECT_EQ(lines(readFile(errPath())),
              (std::vector<std::string>{
                  "capture: send failed (Network is unreachable): frames are lost until a send goes through",
                  "capture: send works again: 3 frames lost"}))
        << "a run of failed sends is said once";
}

TEST_F(CaptureThread, AStoppedOrVanishedReaderOfTheErrorsNeverHoldsUpSending)
{
    // Standard error is a pipe whose reader stops (the pipe is full and stays
    // unread) or goes away, while reads fail and recover 20 times: two lines
    // each, more than the log's ring holds. Every frame is still sent once
    // its read works, and the thread's process lives.
    for (bool readerGone : {false, true}) {
        SCOPED_TRACE(readerGone ? "reader gone" : "reader stopped");
        TempBoard own = decoderBoard();
        ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &ring));
        OutputPipe err;
        startCapture(&err);
        waitUntilSending();
        size_t filler = 0;
        if (readerGone)
            err.closeReadEnd();
        else
            ASSERT_GT(filler = fillPipe(err), 0u);

        constexpr uint8_t cycles = 20;
        for (uint8_t n = 1; n <= cycles; ++n) {
            ASSERT_EQ(simSetFault("refuse-read", pathAudioDevice), 0);
            size_t before = requests().size();
            push(frameNumbered(n, 7));
            // A second read of the one frame: the first one failed.
            ASSERT_TRUE(waitForRequests(before + 2)) << "cycle " << int(n) << ": no read was tried again";
            ASSERT_EQ(simClearFaults(), 0);
            std::vector<uint8_t> d = receive();
            ASSERT_EQ(d.size(), 1544u) << "cycle " << int(n) << ": the frame was not sent";
            EXPECT_EQ(headerOf(d), header(n));
        }
        EXPECT_TRUE(childAlive()) << "the thread's process ended";

        if (!readerGone) {
            // Read again: the lines the ring held, whole and in order, then
            // the count of those it could not hold.
            std::string expected(filler, '\n');
            for (size_t i = 0; i < audioLogRingLines; ++i)
                expected +=
                    i % 2 == 0
                        ? "capture: read-frame failed (Input/output error): nothing is sent until a frame is read\n"
                        : "capture: read-frame works again\n";
            expected += "log: " + std::to_string(2 * cycles - audioLogRingLines) +
                        " lines lost while the output was not being read\n";
            EXPECT_EQ(readPipeUntil(err, "lost while", eventWaitSeconds), expected);
        }
        stopChild();
    }
}

TEST_F(CaptureThread, FramesEarlyLateOrAfterAGapAreEachSentOnceInOrder)
{
    // Frames come on the capture grid (one per 192 ms) long enough for the
    // thread to sleep between them, then one late, one early, a gap and a
    // new phase: each is sent once, in order.
    startCapture();
    waitUntilSending();
    constexpr long frameUs = 192000;
    std::vector<long> gaps = {frameUs,         frameUs, frameUs,         frameUs, frameUs, frameUs + 30000,
                              frameUs - 50000, frameUs, 1000000 + 77000, frameUs, frameUs, frameUs};
    uint32_t sequence = 1;
    for (long gap : gaps) {
        usleep(static_cast<useconds_t>(gap));
        push(frameNumbered(sequence++, 3));
    }
    for (uint32_t n = 1; n < sequence; ++n)
        ASSERT_EQ(receive(), expectedDatagram(frameNumbered(n, 3))) << "frame " << n;
    push(frameNumbered(sequence, 3));
    EXPECT_EQ(headerOf(receive()), header(sequence)) << "each frame is sent once";
}

}   // namespace
