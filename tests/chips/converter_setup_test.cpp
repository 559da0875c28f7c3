// The AK5701 and MAX9850 set-ups: what they send for each rate and port.
#include "board/board_paths.h"
#include "board/sim/chip_models.h"
#include "board/sim/sim_board.h"
#include "chips/ak5701.h"
#include "chips/max9850.h"
#include "chip_testkit.h"

#include <csignal>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// The trace reduced to what the converter sees: each frame's bytes ("B1 35")
// and each pause ("wait 100").
std::vector<std::string> framesAndWaits(const TempBoard& board)
{
    std::vector<std::string> out;
    for (const std::string& l : busTrace(board)) {
        // Both marks are searched for because the bytes sent stand between them. The 5 added below
        // is the length of " out ", so "out B1 35 in" yields "B1 35".
        size_t o = l.find(" out "), i = l.find(" in ");
        if (l.find(" message ") != std::string::npos && o != std::string::npos && i != std::string::npos)
            out.push_back(l.substr(o + 5, i - o - 5));
        else if (l.rfind("usleep ", 0) == 0)
            out.push_back("wait " + l.substr(7));
    }
    return out;
}

TEST(Ak5701Init, FramesAndWaitsForEachRate)
{
    const std::string w = "wait 100", w2 = "wait 200";
    struct Case {
        int rate;
        int port;
        std::vector<std::string> expected;
    };
    // This opening series is sent whatever the rate, even for 0 or 22050.
    const std::vector<std::string> initial = {"B1 35", w, "B4 23", w, "B0 07", w, "B6 04", "B1 37", w};
    // Puts the frames that depend on the rate between the opening series and the three fixed
    // frames; the port frame comes last.
    auto with = [&](std::vector<std::string> middle, std::string portFrame) {
        std::vector<std::string> all = initial;
        all.insert(all.end(), middle.begin(), middle.end());
        for (const char* f : {"B8 91", "B9 91", "B3 00"})
            all.push_back(f);
        all.push_back(portFrame);
        return all;
    };
    // At 16000 Hz one B5 frame is enough. The other listed rates send B5, then repeat the opening
    // series with B5 a second time after B4, and 48000 Hz doubles the pauses to 200. Rates 0 and
    // 22050 send no B5 at all. Port 1 gives B2 10, while 0, 2 and 3 give B2 13.
    const Case cases[] = {
        {8000, 1, with({"B5 20", "B1 35", w, "B4 23", w, "B5 20", w, "B0 07", w, "B6 04", "B1 37", w}, "B2 10")},
        {16000, 1, with({"B5 22"}, "B2 10")},
        {32000, 0, with({"B5 2A", "B1 35", w, "B4 23", w, "B5 2A", w, "B0 07", w, "B6 04", "B1 37", w}, "B2 13")},
        {44100, 2, with({"B5 2F", "B1 35", w, "B4 23", w, "B5 2F", w, "B0 07", w, "B6 04", "B1 37", w}, "B2 13")},
        {48000, 1, with({"B5 2B", "B1 35", w2, "B4 23", w2, "B5 2B", w2, "B0 07", w2, "B6 04", "B1 37", w2}, "B2 10")},
        {0, 1, with({}, "B2 10")},
        {22050, 3, with({}, "B2 13")},
    };
    for (const Case& c : cases) {
        // A new board for each case starts the trace empty, so the comparison sees one set-up
        // only.
        TempBoard board = decoderBoard();
        ChildRun run = runChipOp([&] { ak5701Init(2, c.rate, c.port); });
        EXPECT_TRUE(run.exited && run.status == 0) << run.err;
        EXPECT_EQ(framesAndWaits(board), c.expected) << c.rate << " Hz, port " << c.port;
        EXPECT_EQ(run.out,
                  "\n\ninit ADC(2):AK5701 (" + std::to_string(c.rate) + "Hz),Port:" + std::to_string(c.port) + " \n");
    }
}

TEST(Ak5701Init, ConverterHoldsTheRateAndPort)
{
    TempBoard board = decoderBoard();
    runChipOp([] { ak5701Init(2, 32000, 1); });
    // The frame B5 2A shows up as 0x2A in register 0x15, and B2 10 as 0x10 in register 0x12.
    EXPECT_EQ(simAk5701Register(0x15), 0x2A);
    EXPECT_EQ(simAk5701Register(0x12), 0x10);
    // Running it again rewrites the whole series: the last rate and port win.
    runChipOp([] { ak5701Init(2, 48000, 0); });
    EXPECT_EQ(simAk5701Register(0x15), 0x2B);
    EXPECT_EQ(simAk5701Register(0x12), 0x13);
    // A rate outside the table leaves register 0x15 as it was.
    runChipOp([] { ak5701Init(2, 11025, 1); });
    // 0x2B is left from the 48000 Hz run, since 11025 Hz sends no B5 frame.
    EXPECT_EQ(simAk5701Register(0x15), 0x2B);
}

TEST(Ak5701Init, DeviceOneRunsTheSeriesOnNodeOne)
{
    TempBoard board = decoderBoard();
    ChildRun run = runChipOp([] { ak5701Init(1, 16000, 1); });
    EXPECT_EQ(run.out, "\n\ninit ADC(1):AK5701 (16000Hz),Port:1 \n");
    // At 16000 Hz the series has 10 frames: 5 to open, 1 for the rate, 3 fixed and 1 for the port.
    // The same count on node 1 shows that no frame went to another device.
    EXPECT_EQ(traceWith(board, " message ").size(), 10u);
    EXPECT_EQ(traceWith(board, "/dev/spidev28672.1 message").size(), 10u);
}

TEST(Ak5701Init, UnopenableNodeEndsBeforeTheMessageAndRefusedFrameAfterIt)
{
    {
        // Each half has its own scope, so the first board is gone before the second is made.
        TempBoard board = decoderBoard();
        ASSERT_EQ(unlink(board.path(pathSpiDevice2).c_str()), 0);
        ChildRun run = runChipOp([] { ak5701Init(2, 8000, 1); });
        EXPECT_EQ(run.signal, SIGABRT);
        // The node is opened before the init line is printed, so a failed open leaves standard
        // output empty.
        EXPECT_EQ(run.out, "");
        // The label itself contains a newline, which puts the system's reason on the next line.
        EXPECT_EQ(run.err.rfind("can't open ics307\n: No such file or directory\n", 0), 0u) << run.err;
    }
    {
        TempBoard board = decoderBoard();
        // This fault lets the open succeed and hits the first frame, so the init line is already
        // out when the abort comes.
        simSetFault("refuse-message", pathSpiDevice2);
        ChildRun run = runChipOp([] { ak5701Init(2, 8000, 1); });
        EXPECT_EQ(run.signal, SIGABRT);
        EXPECT_EQ(run.out, "\n\ninit ADC(2):AK5701 (8000Hz),Port:1 \n");
        EXPECT_EQ(run.err.rfind("can't send spi message: Input/output error\n", 0), 0u) << run.err;
    }
}

// The MAX9850 writes as "REG=VALUE", each checked to be its own open, write and close.
std::vector<std::string> max9850Writes(const TempBoard& board)
{
    std::vector<std::string> writes;
    std::vector<std::string> trace = busTrace(board);
    for (size_t i = 0; i < trace.size(); ++i) {
        const std::string& l = trace[i];
        // Comparing the position with 0 keeps lines that begin with this text; opens, closes and
        // other traffic are passed over.
        if (l.find("/dev/i2c-sw write chip 20 ") != 0)
            continue;
        // The index checks come first so that a write at either end of the trace fails the test
        // instead of reading outside the vector.
        EXPECT_TRUE(i > 0 && trace[i - 1] == "/dev/i2c-sw open") << l;
        EXPECT_TRUE(i + 1 < trace.size() && trace[i + 1] == "/dev/i2c-sw close") << l;
        EXPECT_NE(l.find(" len 01 rsv 00 "), std::string::npos) << l;
        // " reg " and " out " are 5 characters long and two hex digits follow each, so "reg 05 ...
        // out FC" becomes "05=FC".
        writes.push_back(l.substr(l.find(" reg ") + 5, 2) + "=" + l.substr(l.find(" out ") + 5, 2));
    }
    // Each write accounts for three lines, so any extra line, such as a read or an unpaired open,
    // breaks the equality.
    EXPECT_EQ(trace.size(), writes.size() * 3);
    return writes;
}

TEST(Max9850, WritesForEachRate)
{
    // Register 0x05 is written first with FC and last with FD, and the other settings, the rate
    // included, go in between.
    const std::vector<std::string> head = {"05=FC", "02=45", "03=09", "04=00", "06=00", "08=80", "09=10", "0A=00"};
    auto init = [&](std::vector<std::string> rate) {
        std::vector<std::string> all = head;
        all.insert(all.end(), rate.begin(), rate.end());
        all.push_back("05=FD");
        return all;
    };
    struct Case {
        bool setRateOnly;
        int rate;
        std::vector<std::string> expected;
    };
    // 8000 and 32000 Hz send no write to register 0x07, 44100 Hz sends 48, and 16000 and 48000 Hz
    // send 49. max9850SetRate does not turn 96000 away but sends 49 as well, so a caller that
    // wants to limit the rates must check them first.
    const Case cases[] = {
        {false, 8000, init({})},
        {false, 32000, init({})},
        {false, 44100, init({"07=48"})},
        {false, 16000, init({"07=49"})},
        {false, 48000, init({"07=49"})},
        {true, 32000, {"05=FC", "05=FD"}},
        {true, 44100, {"05=FC", "07=48", "05=FD"}},
        {true, 96000, {"05=FC", "07=49", "05=FD"}},
    };
    for (const Case& c : cases) {
        TempBoard board = encoderBoard();
        ChildRun run = runChipOp([&] { c.setRateOnly ? max9850SetRate(c.rate) : max9850Init(c.rate); });
        EXPECT_TRUE(run.exited && run.status == 0) << run.err;
        EXPECT_EQ(max9850Writes(board), c.expected) << (c.setRateOnly ? "set rate " : "init ") << c.rate;
        EXPECT_EQ(run.out, c.setRateOnly ? "" : "init MAX9850 (" + std::to_string(c.rate) + "Hz) \n");
    }
}

// What register 0x07 holds after a set-up at these rates depends on what ran before: 44100 Hz
// stores 0x48, and the 8000 Hz set-up that follows does not write the register.
TEST(Max9850, RateRegisterKeepsItsValueAtEightAndThirtyTwoKilohertz)
{
    TempBoard board = encoderBoard();
    runChipOp([] { max9850Init(44100); });
    EXPECT_EQ(simMax9850Register(0x07), 0x48);
    runChipOp([] { max9850Init(8000); });
    EXPECT_EQ(simMax9850Register(0x07), 0x48);
    // The second set-up did run to its end, as 0xFD is its last write.
    EXPECT_EQ(simMax9850Register(0x05), 0xFD);
}

}   // namespace
