// The GV760x, ICS307 and raw AK5701 operations, and the codec control commands.
#include "board/board_paths.h"
#include "board/sim/chip_models.h"
#include "board/sim/sim_board.h"
#include "chips/codec_control.h"
#include "chips/spi_chips.h"
#include "chip_testkit.h"

#include <csignal>
#include <gtest/gtest.h>
#include <numeric>
#include <unistd.h>

namespace {

// An access is one four-byte message: the address word, then the data word. Since data moves both
// ways at once, a read must send two filler bytes to clock its answer in, and that answer arrives
// in bytes three and four.
TEST(Gv760x, WordsGoHighByteFirstBothWays)
{
    TempBoard board = decoderBoard();
    gv760xWriteReg(0x0012, 0x0034);
    // The address and the value both have differing, non-zero bytes here. Swapped halves, or an
    // address cut to its low byte (0x02), would miss register 0x102 or leave 0xCDAB in it.
    gv760xWriteReg(0x0102, 0xABCD);
    EXPECT_EQ(simGv760xRegister(0x12), 0x0034);
    EXPECT_EQ(simGv760xRegister(0x102), 0xABCD);
    uint16_t value = 0;
    // The caller sets the top bit that marks a read: 0x8102 goes out unchanged as 81 02 and
    // fetches what was stored under 0x102.
    gv760xReadReg(0x8102, &value);
    EXPECT_EQ(value, 0xABCD);
    std::vector<std::string> expected = {
        "/dev/spidev28672.0 message 500000Hz 8bit delay 0us cs-change 0 out 00 12 00 34 in 00 12 00 00",
        "/dev/spidev28672.0 message 500000Hz 8bit delay 0us cs-change 0 out 01 02 AB CD in 01 02 00 00",
        // The first two bytes answered are the address word shifted back out: dropped.
        "/dev/spidev28672.0 message 500000Hz 8bit delay 0us cs-change 0 out 81 02 00 00 in 81 02 AB CD",
    };
    EXPECT_EQ(traceWith(board, " message "), expected);
    // Three operations give three opens and three closes, so no descriptor is held from one call
    // to the next.
    EXPECT_EQ(traceWith(board, " open").size(), 3u);
    EXPECT_EQ(traceWith(board, " close").size(), 3u);
}

// The digit in each function's name matches the node it reaches: RawWrite2 uses spidev28672.2 and
// RawWrite1 uses spidev28672.1. The span's length sets how many bytes go out.
TEST(Ak5701Raw, SendsOneOrTwoBytesOnItsNode)
{
    TempBoard board = decoderBoard();
    const uint8_t frame[] = {0xB2, 0x10};
    ak5701RawWrite2(frame);
    ak5701RawWrite2(std::span(frame).first(1));
    ak5701RawWrite1(frame);
    std::vector<std::string> expected = {
        "/dev/spidev28672.2 message 500000Hz 8bit delay 0us cs-change 0 out B2 10 in 00 00",
        "/dev/spidev28672.2 message 500000Hz 8bit delay 0us cs-change 0 out B2 in 00",
        "/dev/spidev28672.1 message 500000Hz 8bit delay 0us cs-change 0 out B2 10 in 00 00",
    };
    EXPECT_EQ(traceWith(board, " message "), expected);
    // The low five bits of the first frame byte select the register: 0xB2 gives 0x12, and the
    // second byte 0x10 is its value. The lone B2 sent afterwards carries no value and must leave
    // the register as it was.
    EXPECT_EQ(simAk5701Register(0x12), 0x10);
}

TEST(Ics307, WholeStreamInOneTransferReceivingNothing)
{
    TempBoard board = decoderBoard();
    std::array<uint8_t, 17> stream;
    // Counting up from A0 to B0 makes the 17 bytes distinct, so a lost, repeated or reordered byte
    // changes the trace.
    std::iota(stream.begin(), stream.end(), uint8_t{0xA0});
    EXPECT_EQ(ics307Write(stream), 17);
    std::vector<std::string> expected = {
        "/dev/spidev28672.1 open",
        "/dev/spidev28672.1 message 500000Hz 8bit delay 0us cs-change 0 out A0 A1 A2 A3 A4 A5 A6 A7 A8 A9 AA AB AC AD "
        "AE AF B0 in -",
        "/dev/spidev28672.1 close",
    };
    EXPECT_EQ(busTrace(board), expected);
    EXPECT_EQ(simIcs307Stream(), std::string(stream.begin(), stream.end()));
}

// Each operation runs in a child process because a failure aborts it. The open texts carry their
// own newline, so the colon and the system's reason start a second line on standard error.
TEST(SpiChips, EveryFailureEndsTheProcessWithItsText)
{
    struct Case {
        const char* name;
        const char* fault;   // "missing": the node's file is removed
        const char* path;
        void (*op)();
        const char* err;
    };
    // Static storage lets the lambda below use the variable without capturing it; a capturing
    // lambda would not convert to the plain function pointer in the table.
    static uint16_t value = 0x5555;
    const Case cases[] = {
        {"gv760x read, node missing", "missing", pathSpiDevice0, [] { gv760xReadReg(0x8012, &value); },
         "can't open gv760x\n: No such file or directory\n"},
        {"gv760x write, refused", "refuse-message", pathSpiDevice0, [] { gv760xWriteReg(0x12, 0x34); },
         "can't send spi message: Input/output error\n"},
        {"ak5701 raw 2, node missing", "missing", pathSpiDevice2,
         [] {
             ak5701RawWrite2(std::array<uint8_t, 2>{0xB2, 0x10});
         },
         "can't open ak5701\n: No such file or directory\n"},
        {"ak5701 raw 1, open refused", "refuse-open", pathSpiDevice1,
         [] {
             ak5701RawWrite1(std::array<uint8_t, 2>{0xB2, 0x10});
         },
         "can't open ak5701\n: Permission denied\n"},
        {"ics307, node missing", "missing", pathSpiDevice1,
         [] {
             ics307Write(std::array<uint8_t, 3>{1, 2, 3});
         },
         "can't open ics307\n: No such file or directory\n"},
        {"ics307, refused", "refuse-message", pathSpiDevice1,
         [] {
             ics307Write(std::array<uint8_t, 3>{1, 2, 3});
         },
         "can't send spi message: Input/output error\n"},
    };
    for (const Case& c : cases) {
        // A new board for each case brings back the node file that a "missing" case has removed.
        TempBoard board = decoderBoard();
        if (std::string(c.fault) == "missing")
            ASSERT_EQ(unlink(board.path(c.path).c_str()), 0);
        else
            simSetFault(c.fault, c.path);
        ChildRun run = runChipOp(c.op);
        EXPECT_EQ(run.signal, SIGABRT) << c.name;
        // rfind with position 0 is a prefix test: the expected text must come first, and more
        // output may follow it.
        EXPECT_EQ(run.err.rfind(c.err, 0), 0u) << c.name << ": " << run.err;
    }
}

// codecWordCommand goes out as command 25 with its two arguments and a third word of 2, while
// codecCommand sends its own number with three zero words. Each opens and closes the device for
// itself.
TEST(CodecControl, RecordWordsAndCommandNumbers)
{
    TempBoard board = encoderBoard();
    codecWordCommand(7, 9);
    codecCommand(11);
    // Large values show that the words stay unsigned and whole: 0xFFFFFFFF is traced as
    // 4294967295, not -1, and 0x01020304 as 16909060.
    codecWordCommand(0xFFFFFFFF, 0x01020304);
    std::vector<std::string> expected = {
        "/dev/codec open",
        "/dev/codec command 25 words 7 9 2",
        "/dev/codec close",
        "/dev/codec open",
        "/dev/codec command 11 words 0 0 0",
        "/dev/codec close",
        "/dev/codec open",
        "/dev/codec command 25 words 4294967295 16909060 2",
        "/dev/codec close",
    };
    EXPECT_EQ(busTrace(board), expected);
}

// The three words must sit at byte offsets 36, 40 and 44. A member added, removed or resized ahead
// of them would shift them and fail here.
TEST(CodecControl, RecordLayout)
{
    CodecRecord rec{};
    rec.word[0] = 7;
    rec.word[1] = 9;
    rec.word[2] = 2;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    uint32_t at36, at40, at44;
    memcpy(&at36, bytes + 36, 4);
    memcpy(&at40, bytes + 40, 4);
    memcpy(&at44, bytes + 44, 4);
    EXPECT_EQ(at36, 7u);
    EXPECT_EQ(at40, 9u);
    EXPECT_EQ(at44, 2u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 36), std::vector<uint8_t>(36, 0));
}

// Unlike the SPI operations, a codec command whose open fails prints one line on standard output
// and returns to its caller.
TEST(CodecControl, MissingDeviceIsReportedAndNotFatal)
{
    struct Case {
        const char* fault;
    };
    for (Case c : {Case{"missing"}, Case{"refuse-open"}}) {
        TempBoard board = encoderBoard();
        if (std::string(c.fault) == "missing")
            ASSERT_EQ(unlink(board.path(pathCodecControl).c_str()), 0);
        else
            simSetFault(c.fault, pathCodecControl);
        ChildRun run = runChipOp([] {
            codecWordCommand(7, 9);
            codecCommand(3);
            // This line appears only if both failed commands came back, which is why the expected
            // output holds two error lines before it.
            puts("returned");
        });
        EXPECT_TRUE(run.exited && run.status == 0) << c.fault;
        EXPECT_EQ(run.out, "Error! open /dev/codec\r\nError! open /dev/codec\r\nreturned\n") << c.fault;
    }
    // Here the open succeeds and the command itself is refused: the child still ends normally,
    // with nothing on standard output.
    TempBoard board = encoderBoard();
    simSetFault("refuse-command", pathCodecControl);
    ChildRun run = runChipOp([] { codecCommand(3); });
    EXPECT_TRUE(run.exited && run.status == 0);
    EXPECT_EQ(run.out, "");
}

}   // namespace
