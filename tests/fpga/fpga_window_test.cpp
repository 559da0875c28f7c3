/*
 * Checks access to the FPGA registers through memory mapped from a simulated board, whose /dev/mem
 * is an ordinary file. Tests write through the window and look in the file, or change the file and
 * read through the window, which shows both byte order and placement. mapFpgaBanks has to run
 * before the registers can be reached. It fills state shared by the whole process, so tests that
 * map in their own process finish with resetFpgaWindow, while those where mapping may end the
 * program use a child. The rest covers the board queries, the version decoding and banks that
 * cannot be mapped.
 */
#include "board/board_paths.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "testkit.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

namespace {

// The bytes of the board's /dev/mem file at a Bank2 register.
std::array<uint8_t, 2> fileBytes(const TempBoard& board, uint32_t address)
{
    std::array<uint8_t, 2> b{};
    int fd = open(board.path(pathDevMem).c_str(), O_RDONLY);
    EXPECT_GE(fd, 0);
    // Index 1 is Bank2, and the offset is counted from FPGA_BASE, so only registers of that bank
    // translate correctly. With Bank2 at physical f8000000, FPGA_BASE + 0x102 is found at file
    // offset f8000102.
    EXPECT_EQ(pread(fd, b.data(), 2, fpgaBanks[1].physical + (address - FPGA_BASE)), 2);
    close(fd);
    return b;
}

// The bytes are stored in the order given, so the caller chooses the byte order and no window code
// takes part.
void writeFileBytes(const TempBoard& board, uint32_t address, std::array<uint8_t, 2> b)
{
    int fd = open(board.path(pathDevMem).c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(pwrite(fd, b.data(), 2, fpgaBanks[1].physical + (address - FPGA_BASE)), 2);
    close(fd);
}

// The board is a member, so its files exist before SetUp maps them, and the window is reset in
// TearDown before the board is destroyed.
struct Window : ::testing::Test {
    TempBoard board = decoderBoard();
    void SetUp() override { mapFpgaBanks(); }
    void TearDown() override { resetFpgaWindow(); }
};

TEST_F(Window, RegistersAreBigEndianInTheWindow)
{
    fpgaWrite16(FPGA_ENV_LOCK, 0x1234);
    EXPECT_EQ(fileBytes(board, FPGA_ENV_LOCK), (std::array<uint8_t, 2>{0x12, 0x34}));
    writeFileBytes(board, FPGA_FLASH_LOCK, {0xAB, 0xCD});
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0xABCD);
    // Only the low 16 bits of a value are stored.
    fpgaWrite16(FPGA_ENV_LOCK, 0x10001);
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 1);
}

TEST_F(Window, FillByteIsTheLowByteOfItsRegister)
{
    // The high byte lies at the register's own address and the low byte after it, so 0x01FE reads
    // as 0x01 there and 0xFE at the LOW address.
    fpgaWrite16(FPGA_AUDIO_FIFO_FILL, 0x01FE);
    EXPECT_EQ(fpgaRead8(FPGA_AUDIO_FIFO_FILL_LOW), 0xFE);
    EXPECT_EQ(fpgaRead8(FPGA_AUDIO_FIFO_FILL), 0x01);
}

TEST_F(Window, ThirtyTwoBitWritesLandOnTheWordBelow)
{
    // The address is rounded down to a multiple of four: a write at 0x102 starts at 0x100, leaving
    // 0x1122 there and 0x3344 at 0x102.
    fpgaWrite32(FPGA_BASE + 0x102, 0x11223344);
    EXPECT_EQ(fpgaRead16(FPGA_BASE + 0x100), 0x1122);
    EXPECT_EQ(fpgaRead16(FPGA_BASE + 0x102), 0x3344);
}

TEST_F(Window, EveryReadReachesTheWindow)
{
    // Another process's write (here: the file itself) shows in the next read.
    for (uint16_t v : {0x0001, 0x0102, 0xFFFF}) {
        // Successive values differ, so a read answered from an earlier result would fail. The high
        // byte goes first to match the window's byte order.
        writeFileBytes(board, FPGA_AUDIO_FIFO_PTR_A, {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)});
        EXPECT_EQ(fpgaRead16(FPGA_AUDIO_FIFO_PTR_A), v);
    }
}

TEST_F(Window, BoardQueries)
{
    struct Case {
        uint16_t id;
        int decoder;
        int is2d54;
    };
    // The two queries are not opposites: 0x0000 and 0xFFFF answer 0 to both, so "not a decoder"
    // does not imply 2D54.
    for (Case c : {Case{0x2D52, 1, 0}, Case{0x2D54, 0, 1}, Case{0x0000, 0, 0}, Case{0xFFFF, 0, 0}}) {
        fpgaWrite16(FPGA_BOARD_ID, c.id);
        EXPECT_EQ(isDecoderBoard(), c.decoder) << std::hex << c.id;
        EXPECT_EQ(isBoardId2D54(), c.is2d54) << std::hex << c.id;
    }

    struct Status08 {
        uint16_t value;
        int above;
    };
    // The result matches a signed 16-bit comparison: 0x7FFF is the largest value that counts as
    // above, while 0x8000 is -32768 when signed and so falls below 0x1FF.
    for (Status08 s :
         {Status08{0x1FF, 0}, Status08{0x200, 1}, Status08{0x7FFF, 1}, Status08{0x8000, 0}, Status08{0xFFFF, 0}}) {
        fpgaWrite16(FPGA_STATUS_08, s.value);
        EXPECT_EQ(isStatus08Above1FF(), s.above) << std::hex << s.value;
    }

    EXPECT_EQ(isFpgaId3634(), 1);   // a new simulated board carries the identification word
    fpgaWrite16(FPGA_ID_CHECK, 0x3635);
    EXPECT_EQ(isFpgaId3634(), 0);

    fpgaWrite16(FPGA_STATUS_30, 0x0000);
    // The bit 0 query answers 2 for clear and 1 for set, so its result must not be used as a truth
    // value. The value 0x000B further down sets bits 0, 1 and 3 together.
    EXPECT_EQ(fpgaStatusBit0Code(), 2);
    EXPECT_EQ(fpgaStatusBit1(), 0);
    EXPECT_EQ(fpgaStatusBit3Clear(), 1);
    fpgaWrite16(FPGA_STATUS_30, 0x000B);
    EXPECT_EQ(fpgaStatusBit0Code(), 1);
    EXPECT_EQ(fpgaStatusBit1(), 1);
    EXPECT_EQ(fpgaStatusBit3Clear(), 0);

    fpgaWrite16(FPGA_REG_16, 0xBEEF);
    EXPECT_EQ(fpgaReadReg16(), 0xBEEF);
}

TEST_F(Window, VersionDecodingAndComparisons)
{
    fpgaWrite16(FPGA_VERSION_YYMM, 0x0912);
    // The day is the high byte, 03; the low byte 01 is no part of the date.
    fpgaWrite16(FPGA_VERSION_DD, 0x0301);
    FpgaBuildDate d = fpgaBuildDate();
    EXPECT_EQ(d.year, 2009);
    EXPECT_EQ(d.month, 12);
    EXPECT_EQ(d.day, 3);

    struct Case {
        int y, m, d;
        int atLeast, atMost;
    };
    // The two comparisons say no differently: AtLeast returns 0 and AtMost returns -1, which
    // counts as true in a plain condition. The case 2009/11/30 has a later day but an earlier
    // month than 2009/12/3, so the fields must be compared in order of weight, not one by one.
    for (Case c : {Case{2009, 12, 3, 1, 1}, Case{2009, 11, 30, 1, -1}, Case{2010, 1, 1, 0, -1},
                   Case{2008, 12, 31, 1, -1}, Case{2009, 12, 4, 0, 1}}) {
        int atLeast = 0, atMost = 0;
        Printed printed = printedBy([&] {
            atLeast = fpgaVersionAtLeast(c.y, c.m, c.d);
            atMost = fpgaVersionAtMost(c.y, c.m, c.d);
        });
        EXPECT_EQ(atLeast, c.atLeast) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(atMost, c.atMost) << c.y << "-" << c.m << "-" << c.d;
        EXPECT_EQ(printed.out, "fpga version is 2009/12/3\nfpga version is 2009/12/3\n");
    }

    EXPECT_EQ(fpgaVersionIs(0x0912, 0x0300), 1);   // only the day byte of the second word counts
    EXPECT_EQ(fpgaVersionIs(0x0912, 0x0401), 0);
    EXPECT_EQ(fpgaVersionIs(0x0911, 0x0301), 0);

    EXPECT_EQ(printedBy(printFpgaVersion).out, "\n\nFPGA_Version:09120301\n");
}

TEST_F(Window, NibblesAboveNineCountAtFaceValue)
{
    // Each byte decodes as ten times the high nibble plus the low one, without a range check: 0x1A
    // gives 20, 0x1F gives 25 and 0xF0 gives 150.
    fpgaWrite16(FPGA_VERSION_YYMM, 0x1A1F);
    fpgaWrite16(FPGA_VERSION_DD, 0xF000);
    FpgaBuildDate d = fpgaBuildDate();
    EXPECT_EQ(d.year, 2000 + 10 + 10);
    EXPECT_EQ(d.month, 10 + 15);
    EXPECT_EQ(d.day, 150);
}

TEST_F(Window, VersionWordsWithTheTopBitSetStillMatch)
{
    fpgaWrite16(FPGA_VERSION_YYMM, 0x9912);
    fpgaWrite16(FPGA_VERSION_DD, 0x3101);
    // As a signed 16-bit number 0x9912 is negative. The match holds only if both sides are brought
    // to the same width and sign before comparing.
    EXPECT_EQ(fpgaVersionIs(static_cast<int16_t>(0x9912), 0x3100), 1);
}

TEST(WindowPlacement, ABankThatLandsElsewhereIsReachedWhereItLies)
{
    TempBoard board = decoderBoard();
    // Occupy Bank2's fixed address so that its mapping must land elsewhere.
    void* hint = reinterpret_cast<void*>(static_cast<uintptr_t>(fpgaBanks[1].address));
    // MAP_FIXED_NOREPLACE fails instead of replacing a mapping already there. Kernels that do not
    // know the flag treat the address as a mere hint and may return another, so the result is
    // compared with the hint itself.
    void* blocker = mmap(hint, 4096, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (blocker != hint)
        GTEST_SKIP() << "the fixed address is not free in this process";

    std::string out = printedBy(mapFpgaBanks).out;
    EXPECT_NE(out.find("Can't match Bank2(38000000)\n"), std::string::npos) << out;
    ASSERT_NE(fpgaWindow.bank[1], nullptr);
    EXPECT_NE(fpgaWindow.bank[1], static_cast<volatile uint8_t*>(hint));
    // The register is still named by its fixed address, so a correct id shows that the access goes
    // through the bank's actual pointer.
    EXPECT_EQ(fpgaRead16(FPGA_BOARD_ID), 0x2D52);
    fpgaWrite16(FPGA_ENV_LOCK, 0x0001);
    EXPECT_EQ(fileBytes(board, FPGA_ENV_LOCK), (std::array<uint8_t, 2>{0x00, 0x01}));
    resetFpgaWindow();
    munmap(blocker, 4096);
}

TEST(WindowPlacement, AccessToAnUnmappedBankIsRefused)
{
    TempBoard board = decoderBoard();
    // A window file that ends before Bank0 cannot back that bank.
    ASSERT_EQ(truncate(board.path(pathDevMem).c_str(), 0xFA000000), 0);
    EXPECT_EQ(printedBy(mapFpgaBanks).out, "Can't match Bank0(3e000000)\n");
    // Starts at 1 so that the 0 returned by the refused read can be told from a variable left
    // unset.
    uint16_t read = 1;
    Printed printed = printedBy([&] {
        read = fpgaRead16(fpgaBanks[0].address + 0x10);
        fpgaWrite16(fpgaBanks[0].address + 0x10, 0x55);
    });
    EXPECT_EQ(read, 0);
    EXPECT_NE(printed.err.find("refused"), std::string::npos) << printed.err;
    EXPECT_EQ(fpgaRead16(FPGA_BOARD_ID), 0x2D52);   // the other banks still work
    resetFpgaWindow();
}

TEST(WindowPlacement, OnlyARefusedBank2EndsTheProgram)
{
    struct Case {
        const char* fault;
        bool ends;
        const char* out;
    };
    for (Case c :
         {Case{"refuse-map-f8000000", true, "Can't match Bank2(38000000)\nError: FPGA Bank2 cannot be mapped\n"},
          Case{"refuse-map-fe000000", false, "Can't match Bank0(3e000000)\n"},
          Case{"refuse-map-f9000000", false, "Can't match Bank3(39000000)\n"}}) {
        TempBoard board = decoderBoard();
        ASSERT_EQ(simSetFault(c.fault, pathDevMem), 0);
        ChildRun run = runChild([] {
            mapFpgaBanks();
            // Reached only with Bank2 in place: the board id must read true.
            return isDecoderBoard() ? 3 : 4;
        });
        ASSERT_TRUE(run.exited) << c.fault;
        EXPECT_EQ(run.status, c.ends ? 1 : 3) << c.fault;
        EXPECT_EQ(run.out, c.out) << c.fault;
    }
}

TEST(WindowPlacement, MissingDevMemEndsTheProgramWithStatusOne)
{
    TempBoard board = decoderBoard();
    ASSERT_EQ(unlink(board.path(pathDevMem).c_str()), 0);
    ChildRun run = runChild([] {
        mapFpgaBanks();
        return 3;
    });
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "Error: /dev/kmem does not exist\n");
}

}   // namespace

namespace {

// A process that has not mapped the window is told so quietly: a board made
// on the host writes its settings file under the file lock alone, and says
// nothing of a flag register it cannot reach.
TEST(WindowUnmapped, ARegisterIsMappedOnlyOnceItsBankIs)
{
    TempBoard board = decoderBoard();
    // The window belongs to the whole process, so it is cleared first in case it is still mapped
    // when this test begins.
    resetFpgaWindow();
    EXPECT_FALSE(fpgaRegisterMapped(FPGA_ENV_LOCK));
    TempDir dir;
    // Has to run before mapFpgaBanks, since the point is that creating a board stays silent while
    // no bank is mapped.
    ChildRun made = runBoardsim({"create", dir.path + "/unit", "--role", "encoder"});
    EXPECT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(made.err, "") << "a board made on the host spoke of the FPGA";
    mapFpgaBanks();
    EXPECT_TRUE(fpgaRegisterMapped(FPGA_ENV_LOCK));
    EXPECT_FALSE(fpgaRegisterMapped(0x10000000)) << "outside every bank";
    resetFpgaWindow();
}

}   // namespace
