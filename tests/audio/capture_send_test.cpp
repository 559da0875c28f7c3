// The capture-and-send thread against the simulated audio frame device and
// a test socket, in a network namespace of the test's own.
#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/capture_send.h"
#include "audio/companding.h"
#include "audio/udp_endpoint.h"
#include "board/board_paths.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "board/fpga_layout.h"
#include "fpga/fpga_window.h"
#include "fake_resolver.h"
#include "testkit.h"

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

struct CaptureThread : ::testing::Test {
    static void SetUpTestSuite()
    {
        privateNetwork = enterPrivateNetwork();
        printedBy(initConversionTable);
    }
    void SetUp() override
    {
        if (!privateNetwork)
            GTEST_SKIP() << "needs a network namespace of its own";
        ASSERT_TRUE(simAudioRingMap(simCaptureRingPath, &ring));
        peer = socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(talkbackPortUnicast);
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    }
    void TearDown() override
    {
        if (thread > 0) {
            kill(thread, SIGKILL);
            waitpid(thread, nullptr, 0);
        }
        if (peer >= 0)
            close(peer);
    }

    // The capture thread, in a child process of its own so the test can end
    // it; its standard error goes to a file, or to the pipe when one is given.
    void startCapture(OutputPipe* errPipe = nullptr, in_addr_t destination = htonl(INADDR_LOOPBACK))
    {
        fflush(nullptr);
        thread = fork();
        if (thread == 0) {
            int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            int err = errPipe ? errPipe->writeEnd : open(errPath().c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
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
            // The last two of the Decoder's start-up requests, as before its thread starts.
            if (audioSetup(AudioSetupRequest::common) != 0 || audioSetup(AudioSetupRequest::beforeFrames) != 0)
                _exit(3);
            captureAndSend(&ep);
            _exit(0);
        }
        if (errPipe)
            errPipe->closeWriteEnd();
    }

    // The next datagram, or an empty vector when none comes within the wait.
    std::vector<uint8_t> receive(int waitMs)
    {
        timeval tv{waitMs / 1000, (waitMs % 1000) * 1000};
        setsockopt(peer, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::vector<uint8_t> buf(4000);
        ssize_t n = recv(peer, buf.data(), buf.size(), 0);
        buf.resize(n > 0 ? static_cast<size_t>(n) : 0);
        return buf;
    }

    std::string errPath() { return board.path("/tmp/capture.err"); }

    std::vector<std::string> requests() { return lines(readFile(simHostPath(simAudioRequestsPath))); }

    bool waitForRequests(size_t count)
    {
        for (int i = 0; i < 500; ++i) {
            if (requests().size() >= count)
                return true;
            usleep(10000);
        }
        return false;
    }

    // The thread drops the frames that wait when it starts; a frame pushed
    // while it is still starting may be dropped with them. Push a primer frame
    // until one is sent, then let any late primer through: from then on every
    // frame pushed is a frame the thread must send. Returns the requests the
    // device saw up to then.
    size_t waitUntilSending()
    {
        constexpr uint32_t primer = 0xFFFFFF00;
        bool sent = false;
        for (int i = 0; i < 50 && !sent; ++i) {
            EXPECT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(primer, 1)));
            std::vector<uint8_t> d = receive(200);
            sent = d.size() == 1544u && std::equal(d.begin(), d.begin() + 4, frameNumbered(primer, 1).header.begin());
        }
        EXPECT_TRUE(sent) << "the thread never sent a frame";
        while (!receive(300).empty()) {
        }
        return requests().size();
    }

    void setFill(uint8_t fill) { regStore16(fpgaBank2Register(simFpgaBank2(), FPGA_AUDIO_FIFO_FILL), fill); }
    uint16_t readPointer() { return regLoad16(fpgaBank2Register(simFpgaBank2(), FPGA_AUDIO_FIFO_PTR_B)); }

    static inline bool privateNetwork = false;
    TempBoard board = decoderBoard();
    AudioRing ring;
    int peer = -1;
    pid_t thread = -1;
};

TEST_F(CaptureThread, SendsEveryFrameOnceAs1544BytesWithItsHeader)
{
    startCapture();
    size_t primed = waitUntilSending();
    std::vector<AudioFrame> frames = {frameNumbered(7, 1000), frameNumbered(8, 0), frameNumbered(9, -20000)};
    for (const AudioFrame& f : frames)
        ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), f));
    for (const AudioFrame& f : frames) {
        std::vector<uint8_t> d = receive(3000);
        ASSERT_EQ(d.size(), 1544u);
        EXPECT_TRUE(std::equal(f.header.begin(), f.header.end(), d.begin()));
        for (size_t j = 0; j < audioFrameSamples; ++j)
            ASSERT_EQ(d[4 + j], compandTables.linToAlaw[static_cast<uint16_t>(f.samples[j])]) << j;
    }
    EXPECT_TRUE(receive(300).empty()) << "each frame is sent once";
    std::vector<std::string> seen = requests();
    ASSERT_GE(seen.size(), primed);
    EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2), (std::vector<std::string>{"11", "12"}));
    EXPECT_EQ(std::vector<std::string>(seen.begin() + static_cast<long>(primed), seen.end()),
              (std::vector<std::string>{"2", "2", "2"}))
        << "one read per frame";
}

TEST_F(CaptureThread, SilentFrameIsD5CodesAndFourZeroBytes)
{
    startCapture();
    waitUntilSending();
    ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(1, 0)));
    std::vector<uint8_t> d = receive(3000);
    ASSERT_EQ(d.size(), 1544u);
    std::vector<uint8_t> expected = {0, 0, 0, 1};
    expected.insert(expected.end(), 1536, 0xD5);
    expected.insert(expected.end(), 4, 0);
    EXPECT_EQ(d, expected);
}

TEST_F(CaptureThread, NothingIsReadWhileThePointersAreEqual)
{
    startCapture();
    ASSERT_TRUE(waitForRequests(2));
    usleep(300000);
    EXPECT_TRUE(receive(100).empty());
    EXPECT_EQ(requests(), (std::vector<std::string>{"11", "12"}));
    EXPECT_EQ(readPointer(), 0);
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
            ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(100 + static_cast<uint32_t>(i), 5)));
        setFill(c.fill);
        startCapture();
        ASSERT_TRUE(waitForRequests(2 + c.fill)) << int(c.fill);
        usleep(200000);
        std::vector<std::string> expected = {"11", "12"};
        expected.insert(expected.end(), c.fill, "2");
        EXPECT_EQ(requests(), expected) << int(c.fill);
        EXPECT_TRUE(receive(100).empty()) << "drained frames are never sent";

        // The first frame captured afterwards is the first one sent.
        ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(1, 7)));
        std::vector<uint8_t> d = receive(3000);
        ASSERT_EQ(d.size(), 1544u);
        EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 1}));
        kill(thread, SIGKILL);
        waitpid(thread, nullptr, 0);
        thread = -1;
    }
}

TEST_F(CaptureThread, FailingReadsSendNothingUntilTheDeviceRecovers)
{
    startCapture();
    size_t primed = waitUntilSending();
    ASSERT_EQ(simSetFault("refuse-read", pathAudioDevice), 0);
    ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(7, 1000)));
    ASSERT_TRUE(waitForRequests(primed + 3)) << "the thread keeps trying";
    usleep(300000);
    EXPECT_TRUE(receive(100).empty()) << "a failed read sends nothing";
    EXPECT_EQ(readFile(errPath()),
              "capture: read-frame failed (Input/output error): nothing is sent until a frame is read\n")
        << "a run of failures is reported once";

    ASSERT_EQ(simClearFaults(), 0);
    std::vector<uint8_t> d = receive(3000);
    ASSERT_EQ(d.size(), 1544u);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 7}));
    EXPECT_EQ(d[4], compandTables.linToAlaw[1000]);
    EXPECT_TRUE(receive(300).empty()) << "the recovered frame is sent once";
    EXPECT_EQ(readPointer(), regLoad16(fpgaBank2Register(simFpgaBank2(), FPGA_AUDIO_FIFO_PTR_A)))
        << "the recovered frame was read";
    EXPECT_EQ(lines(readFile(errPath())).back(), "capture: read-frame works again");
}

TEST_F(CaptureThread, ARunOfRefusedSendsIsSaidOnceWithItsCount)
{
    // The peer's network is unreachable (no route to it), then comes up:
    // the frames sent meanwhile are lost, said once, and counted after.
    const char* far = "10.9.9.9";
    startCapture(nullptr, inet_addr(far));
    ASSERT_TRUE(waitForRequests(2));
    usleep(200000);   // past the drain of the frames that waited at the start
    size_t before = requests().size();
    for (uint32_t n = 1; n <= 3; ++n) {
        ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(n, 5)));
        ASSERT_TRUE(waitForRequests(before + n)) << "frame " << n << " was not read";
    }
    usleep(200000);
    EXPECT_EQ(readFile(errPath()), "capture: send failed (Network is unreachable): frames are lost until a send goes through\n")
        << "a run of failed sends is said once";

    ASSERT_TRUE(addLoopbackAddress(far));
    int reached = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(talkbackPortUnicast);
    a.sin_addr.s_addr = inet_addr(far);
    ASSERT_EQ(bind(reached, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(4, 5)));
    timeval tv{3, 0};
    setsockopt(reached, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<uint8_t> d(2000);
    ssize_t got = recv(reached, d.data(), d.size(), 0);
    close(reached);
    ASSERT_EQ(got, 1544);
    EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 0, 4}));
    for (int i = 0; i < 100 && lines(readFile(errPath())).size() < 2; ++i)
        usleep(10000);
    EXPECT_EQ(lines(readFile(errPath())),
              (std::vector<std::string>{"capture: send failed (Network is unreachable): frames are lost until a send goes through",
                                        "capture: send works again: 3 frames lost"}));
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
            ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(n, 7)));
            ASSERT_TRUE(waitForRequests(before + 1)) << "cycle " << int(n) << ": no read was tried";
            ASSERT_EQ(simClearFaults(), 0);
            std::vector<uint8_t> d = receive(3000);
            ASSERT_EQ(d.size(), 1544u) << "cycle " << int(n) << ": the frame was not sent";
            EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 0, n}));
        }
        EXPECT_EQ(waitpid(thread, nullptr, WNOHANG), 0) << "the thread's process ended";

        if (!readerGone) {
            // Read again: the lines the ring held, whole and in order, then
            // the count of those it could not hold.
            std::string expected(filler, '\n');
            for (size_t i = 0; i < audioLogRingLines; ++i)
                expected += i % 2 == 0 ? "capture: read-frame failed (Input/output error): nothing is sent until a frame is read\n"
                                       : "capture: read-frame works again\n";
            expected += "log: " + std::to_string(2 * cycles - audioLogRingLines) +
                        " lines lost while the output was not being read\n";
            EXPECT_EQ(readPipeUntil(err, "lost while", 10), expected);
        }
        kill(thread, SIGKILL);
        waitpid(thread, nullptr, 0);
        thread = -1;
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
    std::vector<long> gaps = {frameUs, frameUs, frameUs, frameUs, frameUs, frameUs + 30000, frameUs - 50000,
                              frameUs, 1000000 + 77000, frameUs, frameUs, frameUs};
    uint32_t sequence = 1;
    for (long gap : gaps) {
        usleep(static_cast<useconds_t>(gap));
        ASSERT_TRUE(simCaptureRingPush(ring, simFpgaBank2(), frameNumbered(sequence++, 3)));
    }
    for (uint32_t n = 1; n < sequence; ++n) {
        std::vector<uint8_t> d = receive(3000);
        ASSERT_EQ(d.size(), 1544u) << "frame " << n;
        EXPECT_EQ(std::vector<uint8_t>(d.begin(), d.begin() + 4), (std::vector<uint8_t>{0, 0, 0, static_cast<uint8_t>(n)}));
    }
    EXPECT_TRUE(receive(300).empty()) << "each frame is sent once";
}

} // namespace
