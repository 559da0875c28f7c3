// The I2C and SPI bridges against their simulated drivers.
#include "board/board_paths.h"
#include "board/sim/chip_models.h"
#include "board/sim/sim_board.h"
#include "chips/bus_bridge.h"
#include "chip_testkit.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Drives the I2C and SPI bridge calls on a temporary simulated board and compares return values,
// the trace of device calls and the registers the chip models hold. A transfer travels in a
// BusRecord, whose four head bytes come before the data, so its layout in memory is pinned first.
// i2cWriteBytes and i2cReadBytes open the node themselves, while i2cSwRead and i2cSwWrite need
// i2cSwOpen before and i2cSwClose after. The open descriptor is shared through fd_i2cSw, which is
// -1 when closed. Faults or a removed node then show what a caller sees when a transfer fails.
TEST(BusRecord, HeadThenDataAsTheDriversReadIt)
{
    BusRecord rec{};
    rec.chip = 0x20;
    rec.reg = 0x05;
    rec.length = 1;
    rec.data[0] = 0xFC;
    const auto* bytes = reinterpret_cast<const uint8_t*>(&rec);
    EXPECT_EQ((std::vector<uint8_t>(bytes, bytes + 5)), (std::vector<uint8_t>{0x20, 0x05, 0x01, 0x00, 0xFC}));
    EXPECT_EQ(sizeof rec, 48u);
}

TEST(I2cBridge, WriteBytesIsOneOpenWriteAndClose)
{
    TempBoard board = encoderBoard();
    uint8_t value[] = {0xFC};
    i2cWriteBytes(0x20, 0x05, value);
    std::vector<std::string> expected = {
        "/dev/i2c-sw open",
        "/dev/i2c-sw write chip 20 reg 05 len 01 rsv 00 out FC in FC",
        "/dev/i2c-sw close",
    };
    EXPECT_EQ(busTrace(board), expected);
    // The shared slot must be back at -1, or a later open would try to close a descriptor that is
    // already gone.
    EXPECT_EQ(fd_i2cSw, -1);
    EXPECT_EQ(simMax9850Register(0x05), 0xFC);
}

// The slot holds one descriptor, so a second open without the close would lose the first for good;
// the single i2cSwClose at the end could not reach it.
TEST(I2cBridge, OpeningAnOpenSlotClosesItsDescriptorFirst)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(i2cSwOpen(), 1);
    ASSERT_EQ(i2cSwOpen(), 1);
    i2cSwClose();
    std::vector<std::string> expected = {"/dev/i2c-sw open", "/dev/i2c-sw close", "/dev/i2c-sw open",
                                         "/dev/i2c-sw close"};
    EXPECT_EQ(busTrace(board), expected);
    EXPECT_EQ(fd_i2cSw, -1);
}

TEST(I2cBridge, ReadCopiesExactlyTheLength)
{
    TempBoard board = encoderBoard();
    uint8_t values[] = {0x45, 0x09, 0x7E};
    i2cWriteBytes(0x20, 0x02, values);
    // The filler 0xEE in the last two bytes would show a copy that runs past the three requested.
    std::array<uint8_t, 5> buf = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
    ASSERT_EQ(i2cSwOpen(), 1);
    EXPECT_EQ(i2cSwRead(0x20, 0x02, std::span(buf).first(3)), 1);
    i2cSwClose();
    EXPECT_EQ(buf, (std::array<uint8_t, 5>{0x45, 0x09, 0x7E, 0xEE, 0xEE}));
    // Three lines come from i2cWriteBytes and three from the explicit open, read and close, which
    // puts the read at index 4.
    ASSERT_EQ(busTrace(board).size(), 6u);
    EXPECT_EQ(busTrace(board)[4], "/dev/i2c-sw read chip 20 reg 02 len 03 rsv 00 in 45 09 7E");
}

// The buffer goes both ways: after a write it holds the driver's answer, so a caller that needs
// the sent bytes again must keep a copy. Here 0xFF goes to register 0x01 and comes back as 0x00,
// while 0x80 sticks in 0x02.
TEST(I2cBridge, WriteLeavesWhatTheDriverReturnedInTheBuffer)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(i2cSwOpen(), 1);
    // The status registers ignore writes; the driver reads back what they hold.
    uint8_t buf[] = {0xFF, 0x80};
    EXPECT_EQ(i2cSwWrite(0x20, 0x01, buf), 1);
    i2cSwClose();
    EXPECT_EQ(buf[0], 0x00);
    EXPECT_EQ(buf[1], 0x80);
}

TEST(I2cBridge, RefusedTransferReturnsZeroAndLeavesTheBuffer)
{
    struct Case {
        const char* name;
        const char* fault;
        bool read;
        uint8_t chip;
        size_t len;
    };
    // The last two cases set no fault: one addresses a chip that is not there, the other asks for
    // one byte more than a record can carry.
    for (Case c :
         {Case{"write refused", "refuse-write", false, 0x20, 1}, Case{"read refused", "refuse-read", true, 0x20, 2},
          Case{"every request refused", "refuse-ioctl", true, 0x20, 1},
          Case{"no chip at the address", nullptr, false, 0x30, 1},
          Case{"more than the record holds", nullptr, false, 0x20, busRecordDataBytes + 1}}) {
        TempBoard board = encoderBoard();
        if (c.fault)
            simSetFault(c.fault, pathI2cBridge);
        std::vector<uint8_t> buf(c.len, 0x5A);
        // The open must still succeed with the fault set, so that the refusal comes from the
        // transfer itself.
        ASSERT_EQ(i2cSwOpen(), 1);
        int done = c.read ? i2cSwRead(c.chip, 0x02, buf) : i2cSwWrite(c.chip, 0x02, buf);
        i2cSwClose();
        EXPECT_EQ(done, 0) << c.name;
        EXPECT_EQ(buf, std::vector<uint8_t>(c.len, 0x5A)) << c.name;
        // Register 0x02 still at 0 shows that no refused write reached the chip, nor did the one
        // meant for address 0x30.
        EXPECT_EQ(simMax9850Register(0x02), 0) << c.name;
    }
}

TEST(I2cBridge, MissingNodeGivesOneLinePerWriteAndNothingIsSent)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(unlink(board.path(pathI2cBridge).c_str()), 0);
    // Run in a child so that both output streams can be captured. Two writes and one read each try
    // to open the node, hence three error lines, and the read leaves 0x11 in its buffer.
    ChildRun run = runChipOp([] {
        uint8_t v[] = {0xFC};
        i2cWriteBytes(0x20, 0x05, v);
        i2cWriteBytes(0x20, 0x05, v);
        uint8_t r[] = {0x11};
        i2cReadBytes(0x20, 0x05, r);
        printf("buffer %02X\n", r[0]);
    });
    EXPECT_TRUE(run.exited && run.status == 0);
    EXPECT_EQ(run.err, "/dev/i2c-sw: No such file or directory\n"
                       "/dev/i2c-sw: No such file or directory\n"
                       "/dev/i2c-sw: No such file or directory\n");
    EXPECT_EQ(run.out, "buffer 11\n");
    EXPECT_EQ(busTrace(board), std::vector<std::string>{});
}

TEST(SpiBridge, OpenFailureUsesItsOwnLabel)
{
    TempBoard board = encoderBoard();
    simSetFault("refuse-open", pathSpiBridge);
    // The child turns the expected result 0 of spiSwOpen into exit status 0, so a successful open
    // would fail the test.
    ChildRun run = runChild([] { return spiSwOpen() == 0 ? 0 : 1; });
    EXPECT_TRUE(run.exited && run.status == 0);
    // The label is spelled with an underscore, while the trace names the node /dev/spi-sw; the
    // message is not built from the path.
    EXPECT_EQ(run.err, "/dev/spi_sw: Permission denied\n");
}

TEST(SpiBridge, WriteThenReadBackThroughTheRecord)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(spiSwOpen(), 1);
    uint8_t out[] = {0x12, 0x34};
    EXPECT_EQ(spiSwWrite(0x40, 0x10, out), 1);
    uint8_t in[2] = {};
    EXPECT_EQ(spiSwRead(0x40, 0x10, in), 1);
    // Nothing was written to chip 0x41, so a 0 in place of the 0xEE filler shows both that the
    // read took place and that chips do not share registers.
    uint8_t other[1] = {0xEE};
    EXPECT_EQ(spiSwRead(0x41, 0x10, other), 1);
    spiSwClose();
    EXPECT_EQ(in[0], 0x12);
    EXPECT_EQ(in[1], 0x34);
    EXPECT_EQ(other[0], 0x00);
    EXPECT_EQ(traceWith(board, "spi-sw write"),
              std::vector<std::string>{"/dev/spi-sw write chip 40 reg 10 len 02 rsv 00 out 12 34 in 12 34"});
}

}   // namespace
