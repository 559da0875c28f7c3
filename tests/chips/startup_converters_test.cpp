// The converter set-ups in the daemon's start-up, seen on the bus.
#include "app/talkback.h"
#include "board/board_paths.h"
#include "board/sim/chip_models.h"
#include "chip_testkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Each unit binds the talkback ports or opens its sending endpoint: it runs in
// a network namespace of its own, and is stopped once its endpoint is set up
// (after the converter set-up).
struct StartupConverters : ::testing::Test {
    // A skip raised in SetUp keeps the test body from running, so the daemon is not started where
    // it cannot have its own network.
    void SetUp() override
    {
        if (!canUnshareNetwork())
            GTEST_SKIP() << "needs the right to make a network namespace";
    }
};

// Runs the daemon's main function in a child that is stopped at lastLine, with 20 seconds as the
// limit. The child does not end by itself, which is why the callers expect run.exited to be false.
ChildRun runStartup(const char* lastLine)
{
    return runChild(talkbackMain, {.stopAfter = lastLine, .timeoutSeconds = 20, .ownNetwork = true});
}

// Returns at most n lines, starting with the first one equal to `first`. The result is shorter if
// the output ends early and empty if there is no match, so callers check its size before indexing.
std::vector<std::string> linesAfter(const std::string& out, const std::string& first, size_t n)
{
    std::vector<std::string> l = lines(out);
    for (size_t i = 0; i < l.size(); ++i)
        if (l[i] == first)
            return std::vector<std::string>(l.begin() + i, l.begin() + std::min(l.size(), i + n));
    return {};
}

TEST_F(StartupConverters, DecoderSendsTheSixteenAk5701FramesEachOnItsOwn)
{
    TempBoard board = decoderBoard();
    ChildRun run = runStartup("init socket for RTSP Server !!");
    EXPECT_FALSE(run.exited) << run.out << run.err;
    std::vector<std::string> setUp = linesAfter(run.out, "init Decoder !!!!!", 5);
    ASSERT_EQ(setUp.size(), 5u) << run.out;
    EXPECT_EQ(std::vector<std::string>(setUp.begin(), setUp.begin() + 4),
              (std::vector<std::string>{"init Decoder !!!!!", "", "", "init ADC(2):AK5701 (8000Hz),Port:1 "}))
        << run.out;
    EXPECT_EQ(setUp[4].rfind("Encoder ip address = ", 0), 0u) << run.out;

    const char* frames[] = {"B1 35", "B4 23", "B0 07", "B6 04", "B1 37", "B5 20", "B1 35", "B4 23",
                            "B5 20", "B0 07", "B6 04", "B1 37", "B8 91", "B9 91", "B3 00", "B2 10"};
    // Frame numbers counted from 1, after which a 100 microsecond sleep must follow. For example,
    // frame 3 (B0 07) is followed by a wait and frame 4 (B6 04) is not.
    const std::vector<int> waitedAfter = {1, 2, 3, 5, 7, 8, 9, 10, 12};
    const std::string node = "/dev/spidev28672.2";
    // The node's mode is read once before the first frame. Mode 0 prints just two newlines, which
    // are the two empty lines expected in the output above.
    std::vector<std::string> expected = {node + " open", node + " rd-mode 0x00", node + " close"};
    for (int i = 1; i <= 16; ++i) {
        expected.push_back(node + " open");
        expected.push_back(node + " message 500000Hz 8bit delay 0us cs-change 0 out " + frames[i - 1] + " in 00 00");
        expected.push_back(node + " close");
        if (std::find(waitedAfter.begin(), waitedAfter.end(), i) != waitedAfter.end())
            expected.push_back("usleep 100");
    }
    EXPECT_EQ(busTrace(board), expected);

    // The converter after start-up: 8000 Hz, input port 1, powered up.
    EXPECT_EQ(simAk5701Register(0x15), 0x20);
    EXPECT_EQ(simAk5701Register(0x12), 0x10);
    // Register 0x11 is written four times, by frames 1, 5, 7 and 12 with 35, 37, 35 and 37, so the
    // last value must stand.
    EXPECT_EQ(simAk5701Register(0x11), 0x37);
}

TEST_F(StartupConverters, EncoderMakesNineMax9850WritesEachWithItsOwnOpen)
{
    TempBoard board = encoderBoard();
    ChildRun run = runStartup("Encoder Ip=");
    EXPECT_FALSE(run.exited) << run.out << run.err;
    std::vector<std::string> l = lines(run.out);
    ASSERT_GE(l.size(), 6u) << run.out;
    EXPECT_EQ(l[4].rfind("init Encoders(", 0), 0u);
    EXPECT_EQ(l[5], "init MAX9850 (8000Hz) ");

    // Register and value pairs in the order they must be sent. Register 05 comes twice: FC before
    // the other registers are set and FD after them, so the order matters as well as the contents.
    const char* writes[][2] = {{"05", "FC"}, {"02", "45"}, {"03", "09"}, {"04", "00"}, {"06", "00"},
                               {"08", "80"}, {"09", "10"}, {"0A", "00"}, {"05", "FD"}};
    std::vector<std::string> expected;
    for (auto& w : writes) {
        expected.push_back("/dev/i2c-sw open");
        expected.push_back(std::string("/dev/i2c-sw write chip 20 reg ") + w[0] + " len 01 rsv 00 out " + w[1] +
                           " in " + w[1]);
        expected.push_back("/dev/i2c-sw close");
    }
    EXPECT_EQ(busTrace(board), expected);
    EXPECT_EQ(simMax9850Register(0x05), 0xFD);
    // None of the nine writes names register 07, so it must still read zero.
    EXPECT_EQ(simMax9850Register(0x07), 0x00);
}

TEST_F(StartupConverters, EncoderWithoutTheI2cBridgeReportsEachWriteAndStarts)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(unlink(board.path(pathI2cBridge).c_str()), 0);
    ChildRun run = runStartup("Encoder Ip=");
    EXPECT_FALSE(run.exited) << "the Encoder goes on to its role path\n" << run.out << run.err;
    EXPECT_NE(run.out.find("init MAX9850 (8000Hz) \n"), std::string::npos) << run.out;
    // Nine identical lines, one for each write in the set-up: a failed open is reported and the
    // next write is still tried.
    EXPECT_EQ(lines(run.err), std::vector<std::string>(9, "/dev/i2c-sw: No such file or directory")) << run.err;
    EXPECT_EQ(busTrace(board), std::vector<std::string>{});
}

}   // namespace
