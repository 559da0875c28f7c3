// The simulated MTD flash: NOR rules, the kernel's checks, locks, faults and
// the bus trace, through the seam as the system's code reaches it.
#include "board/board.h"
#include "board/mtd_device.h"
#include "board/sim/device_models.h"
#include "board/sim/fault_kinds.h"
#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"
#include "chip_testkit.h"
#include "env_testkit.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

constexpr const char* mtd1 = "/dev/mtd1";
constexpr const char* mtd2 = "/dev/mtd2";

struct FlashModel : ::testing::Test {
    TempBoard board = decoderBoard();

    int open(const char* node, int flags = O_RDWR)
    {
        int fd = boardOpen(node, flags);
        EXPECT_GE(fd, 0) << node << ": " << strerror(errno);
        return fd;
    }
    // A request's result and errno: 0 or the error number.
    static int request(int fd, unsigned long what, uint32_t start, uint32_t length)
    {
        erase_info_user r = {start, length};
        return boardIoctl(fd, what, &r) == 0 ? 0 : errno;
    }
    static int writeAt(int fd, uint32_t at, const std::string& bytes)
    {
        if (boardSeek(fd, at, SEEK_SET) != at)
            return -1;
        ssize_t n = boardWrite(fd, bytes.data(), bytes.size());
        return n < 0 ? -errno : static_cast<int>(n);
    }
    std::string contents(const char* node, size_t at, size_t length) const
    {
        return simFlashContents(node).substr(at, length);
    }
};

TEST_F(FlashModel, NewBoardHoldsTheSettingsImageAndARecognisableTail)
{
    std::string flash = simFlashContents(mtd2);
    ASSERT_EQ(flash.size(), 0x10000u);
    EXPECT_EQ(flash.substr(0, env_stored_size), readFile(board.path(pathEnvData)));
    EXPECT_EQ(flash.substr(0x2000, 16), "<tail 00002000>\n");
    EXPECT_EQ(flash.substr(0xFFF0, 16), "<tail 0000FFF0>\n");
    EXPECT_EQ(simFlashContents(mtd1), std::string(0x100000, '\xFF'));
    EXPECT_EQ(simFlashLocks(mtd1), std::string(16, '-'));
    EXPECT_EQ(simFlashLocks(mtd2), "-");
    // Both device tables name the image's sector on /dev/mtd2.
    for (const char* table : {pathEnvConfig, pathEnvBackupConfig}) {
        EXPECT_NE(readFile(board.path(table)).find("\n/dev/mtd2\t0x0000\t0x2000\t0x10000\n"), std::string::npos)
            << table;
    }
}

TEST_F(FlashModel, InfoTellsTheGeometry)
{
    int fd = open(mtd1, O_RDONLY);
    mtd_info_user info{};
    ASSERT_EQ(boardIoctl(fd, MEMGETINFO, &info), 0);
    EXPECT_EQ(info.type, MTD_NORFLASH);
    EXPECT_EQ(info.size, 0x100000u);
    EXPECT_EQ(info.erasesize, 0x10000u);
    boardClose(fd);
    EXPECT_EQ(busTrace(board),
              (Lines{"/dev/mtd1 open", "/dev/mtd1 info size 1048576 erasesize 65536", "/dev/mtd1 close"}));
}

// A write only clears bits: over data that was not erased the flash holds
// old AND new; an erase sets the block back to 0xFF.
TEST_F(FlashModel, WritesClearBitsOnlyAndEraseSetsThemAgain)
{
    int fd = open(mtd1);
    EXPECT_EQ(writeAt(fd, 0x100, "\xF0\x0F\xAA"), 3);
    EXPECT_EQ(contents(mtd1, 0x100, 3), "\xF0\x0F\xAA");
    EXPECT_EQ(writeAt(fd, 0x100, "\x3C\xFF\x55"), 3);
    EXPECT_EQ(contents(mtd1, 0x100, 3), std::string("\x30\x0F\x00", 3));
    EXPECT_EQ(boardSeek(fd, 0, SEEK_CUR), 0x103);   // the descriptor moves on as a file's does
    EXPECT_EQ(request(fd, MEMERASE, 0, 0x10000), 0);
    EXPECT_EQ(contents(mtd1, 0, 0x10000), std::string(0x10000, '\xFF'));
    char back[3];
    ASSERT_EQ(boardSeek(fd, 0x100, SEEK_SET), 0x100);
    EXPECT_EQ(boardRead(fd, back, 3), 3);
    EXPECT_EQ(std::string(back, 3), "\xFF\xFF\xFF");
    boardClose(fd);
}

// The MTD core and the NOR driver's checks of a region.
TEST_F(FlashModel, RegionsMustBeWholeBlocksInsideTheDevice)
{
    struct Case {
        unsigned long request;
        uint32_t start;
        uint32_t length;
        int error;
    };
    int fd = open(mtd1);
    for (const Case& c : {
             Case{MEMERASE, 0, 0x10000, 0},
             Case{MEMERASE, 0xF0000, 0x10000, 0},        // the last block
             Case{MEMERASE, 0x10000, 0, 0},              // empty: nothing to do
             Case{MEMERASE, 0x100000, 0, EINVAL},        // starts at the end
             Case{MEMERASE, 0x8000, 0x10000, EINVAL},    // not on a block boundary
             Case{MEMERASE, 0, 0x8000, EINVAL},          // ends inside a block
             Case{MEMERASE, 0xF0000, 0x20000, EINVAL},   // runs past the end
             Case{MEMERASE, 0xFFFFFFFF, 2, EINVAL},      // wraps around
             Case{MEMLOCK, 0x8000, 0x10000, EINVAL},
             Case{MEMUNLOCK, 0, 0x200000, EINVAL},
             Case{MEMLOCK, 0x20000, 0x20000, 0},
             Case{MEMUNLOCK, 0x30000, 0x10000, 0},
         })
        EXPECT_EQ(request(fd, c.request, c.start, c.length), c.error)
            << std::hex << c.request << " " << c.start << " " << c.length;
    EXPECT_EQ(simFlashLocks(mtd1), "--L-------------");
    unsigned long unknown = MEMGETINFO + 0x100;
    EXPECT_EQ(boardIoctl(fd, unknown, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    boardClose(fd);
    Lines erases = traceWith(board, " erase ");
    ASSERT_EQ(erases.size(), 8u);
    EXPECT_EQ(erases[0], "/dev/mtd1 erase offset 0 length 65536");
    EXPECT_EQ(erases[3], "/dev/mtd1 erase offset 1048576 length 0 refused: " + std::string(strerror(EINVAL)));
}

TEST_F(FlashModel, LockedBlocksRefuseErasesAndWrites)
{
    int fd = open(mtd1);
    ASSERT_EQ(request(fd, MEMLOCK, 0x10000, 0x10000), 0);
    EXPECT_EQ(request(fd, MEMERASE, 0, 0x20000), EROFS);
    EXPECT_EQ(writeAt(fd, 0xFFFE, "abcd"), -EROFS);   // touches the locked block
    EXPECT_EQ(contents(mtd1, 0xFFFE, 4), std::string(4, '\xFF'));
    EXPECT_EQ(writeAt(fd, 0xFFFC, "abcd"), 4);   // beside it
    ASSERT_EQ(request(fd, MEMUNLOCK, 0x10000, 0x10000), 0);
    EXPECT_EQ(writeAt(fd, 0x10000, "ef"), 2);
    EXPECT_EQ(contents(mtd1, 0xFFFC, 6), "abcdef");
    boardClose(fd);
    // Locks are the board's: another process sees them.
    ChildRun other = runChild([] {
        int fd = boardOpen(mtd1, O_RDWR);
        erase_info_user r = {0x20000, 0x10000};
        return boardIoctl(fd, MEMLOCK, &r) == 0 ? 0 : 1;
    });
    EXPECT_EQ(other.status, 0);
    EXPECT_EQ(simFlashLocks(mtd1), "--L-------------");
}

// As the kernel's: a write or read running past the end is short, and a
// write at the end has no space.
TEST_F(FlashModel, AccessPastTheEndIsShort)
{
    int fd = open(mtd2);
    ASSERT_EQ(request(fd, MEMERASE, 0, 0x10000), 0);
    EXPECT_EQ(writeAt(fd, 0xFFFC, "12345678"), 4);
    EXPECT_EQ(writeAt(fd, 0x10000, "9"), -ENOSPC);
    char buf[8];
    ASSERT_EQ(boardSeek(fd, 0xFFFA, SEEK_SET), 0xFFFA);
    EXPECT_EQ(boardRead(fd, buf, sizeof buf), 6);
    EXPECT_EQ(std::string(buf, 6), "\xFF\xFF"
                                   "1234");
    EXPECT_EQ(boardRead(fd, buf, sizeof buf), 0);
    boardClose(fd);
    EXPECT_EQ(traceWith(board, "short"),
              (Lines{"/dev/mtd2 write offset 65532 length 8 short 4", "/dev/mtd2 read offset 65530 length 8 short 6",
                     "/dev/mtd2 read offset 65536 length 8 short 0"}));
}

TEST_F(FlashModel, ReadOnlyDescriptorCannotWrite)
{
    writeFile(board.path("/sim/flash/mtd1.locks"), std::string(16, '-'));
    int fd = open(mtd1, O_RDONLY);
    EXPECT_EQ(writeAt(fd, 0, "x"), -EBADF);
    // The MTD character device takes erase, lock and unlock only from a
    // descriptor open for writing; the geometry may be asked by anyone.
    for (unsigned long what : {MEMERASE, MEMLOCK, MEMUNLOCK})
        EXPECT_EQ(request(fd, what, 0, 0x10000), EPERM) << what;
    mtd_info_user info;
    EXPECT_EQ(boardIoctl(fd, MEMGETINFO, &info), 0);
    boardClose(fd);
    EXPECT_EQ(simFlashContents(mtd1)[0], '\xFF');
    EXPECT_EQ(simFlashLocks(mtd1), std::string(16, '-'));
}

// A seek may reach the end of the partition but not pass it, nor go before its start.
TEST_F(FlashModel, SeekStaysInsideThePartition)
{
    int fd = open(mtd2, O_RDONLY);
    struct Case {
        off_t offset;
        int whence;
        off_t result;   // -1: EINVAL
    };
    for (Case c :
         {Case{0, SEEK_SET, 0}, Case{0x10000, SEEK_SET, 0x10000}, Case{0x10001, SEEK_SET, -1},
          Case{0, SEEK_END, 0x10000}, Case{1, SEEK_END, -1}, Case{-16, SEEK_END, 0xFFF0}, Case{-1, SEEK_SET, -1},
          Case{0x10, SEEK_CUR, 0x10000}, Case{1, SEEK_CUR, -1}, Case{-0x10000, SEEK_CUR, 0}, Case{-1, SEEK_CUR, -1}}) {
        errno = 0;
        EXPECT_EQ(boardSeek(fd, c.offset, c.whence), c.result) << c.offset << " " << c.whence;
        if (c.result < 0) {
            EXPECT_EQ(errno, EINVAL) << c.offset << " " << c.whence;
        }
    }
    boardClose(fd);
}

// Each fault switch refuses its request alone, with EIO, and says so in the trace.
TEST_F(FlashModel, FaultSwitchesRefuseTheirRequests)
{
    struct Case {
        const char* kind;
        const char* refused;   // the trace text of the refused request
    };
    for (const Case& c :
         {Case{"refuse-info", "info"}, Case{"refuse-erase", "erase offset 0 length 65536"},
          Case{"refuse-lock", "lock offset 0 length 65536"}, Case{"refuse-unlock", "unlock offset 0 length 65536"},
          Case{"refuse-read", "read offset 0 length 4"}, Case{"refuse-write", "write offset 0 length 4"},
          Case{"refuse-ioctl", "info"}}) {
        ASSERT_TRUE(simFaultKindKnown(c.kind)) << c.kind;
        ASSERT_EQ(simClearFaults(), 0);
        ASSERT_EQ(simSetFault(c.kind, mtd1), 0);
        clearBusTrace(board);
        int fd = open(mtd1);
        mtd_info_user info;
        char buf[4] = {1, 2, 3, 4};
        writeFile(board.path("/sim/flash/mtd1.locks"), std::string(16, '-'));
        int refusals = (boardIoctl(fd, MEMGETINFO, &info) != 0) + (request(fd, MEMERASE, 0, 0x10000) != 0) +
                       (boardSeek(fd, 0, SEEK_SET) != 0 || boardRead(fd, buf, 4) != 4) +
                       (boardSeek(fd, 0, SEEK_SET) != 0 || boardWrite(fd, buf, 4) != 4) +
                       (request(fd, MEMLOCK, 0, 0x10000) != 0) + (request(fd, MEMUNLOCK, 0, 0x10000) != 0);
        boardClose(fd);
        bool ioctls = std::string(c.kind) == "refuse-ioctl";
        EXPECT_EQ(refusals, ioctls ? 4 : 1) << c.kind;
        Lines refused = traceWith(board, "refused");
        ASSERT_EQ(refused.size(), ioctls ? 4u : 1u) << c.kind;
        EXPECT_EQ(refused[0], std::string(mtd1) + " " + c.refused + " refused: " + strerror(EIO)) << c.kind;
        // Another node is not touched by the switch.
        int other = open(mtd2, O_RDONLY);
        EXPECT_EQ(boardIoctl(other, MEMGETINFO, &info), 0) << c.kind;
        boardClose(other);
    }
}

// A power cut after N bytes: the first N reach the flash, the process ends
// as a power cut ends it, and the switch holds for every process.
TEST_F(FlashModel, PowerCutAfterSomeBytesWritten)
{
    ASSERT_TRUE(simFaultKindKnown("power-cut-after-10"));
    ASSERT_FALSE(simFaultKindKnown("power-cut-after-1x"));
    ASSERT_EQ(simSetFault("power-cut-after-10", mtd1), 0);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ChildRun run = runChild([] {
            int fd = boardOpen(mtd1, O_WRONLY);
            erase_info_user all = {0, 0x10000};
            boardIoctl(fd, MEMERASE, &all);
            boardWrite(fd, "abcdef", 6);
            boardWrite(fd, "ghijkl", 6);
            return 0;
        });
        EXPECT_EQ(run.status, simPowerCutStatus) << attempt;
        EXPECT_EQ(contents(mtd1, 0, 12), "abcdefghij\xFF\xFF") << attempt;
    }
    EXPECT_EQ(traceWith(board, "power cut").back(), "/dev/mtd1 write offset 6 length 6 power cut after 4");
}

// A power cut on a board file the system writes: the bytes of its
// replacement count, so a cut at any byte leaves the old settings; the
// sweep runs from outside, through the tools, as a user would run it.
TEST(PowerCut, SettingsFileReplacementCutAtAnyByteKeepsTheOldImage)
{
    TempDir dir;
    std::string unit = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", unit, "--role", "decoder"}).status, 0);
    std::string old = readFile(unit + pathEnvData);
    for (int bytes : {0, 1, 4, 100, 4096, 8191}) {
        std::string kind = "power-cut-after-" + std::to_string(bytes);
        ASSERT_EQ(runBoardsim({"fault", unit, "set", kind, pathEnvData}).status, 0) << kind;
        ChildRun run = runBoardsim({"env", unit, "set", "NEW", "value"});
        EXPECT_EQ(run.status, simPowerCutStatus) << kind << run.err;
        EXPECT_EQ(readFile(unit + pathEnvData), old) << kind;
        ASSERT_EQ(runBoardsim({"fault", unit, "clear"}).status, 0);
        // The cut process held the settings lock and never released it.
        ASSERT_EQ(runBoardsim({"fpga", unit, "write", "0x4C", "0"}).status, 0);
    }
    // The whole image written: no cut, the new settings.
    ASSERT_EQ(runBoardsim({"fault", unit, "set", "power-cut-after-8192", pathEnvData}).status, 0);
    ChildRun whole = runBoardsim({"env", unit, "set", "NEW", "value"});
    EXPECT_EQ(whole.status, 0) << whole.err;
    EXPECT_NE(readFile(unit + pathEnvData), old);
    // A node whose writes the kind cannot cut is refused, naming what it acts on.
    ChildRun node = runBoardsim({"fault", unit, "set", "power-cut-after-100", "/dev/codec_audioB"});
    EXPECT_EQ(node.status, 2);
    EXPECT_EQ(node.err, "boardsim fault: power-cut-after-BYTES acts on the flash nodes (/dev/mtd1 /dev/mtd2) and "
                        "the board's regular files, not on /dev/codec_audioB\n");
}

TEST_F(FlashModel, WornEraseKeepsTheOldBits)
{
    ASSERT_EQ(simSetFault("worn-erase", mtd1), 0);
    int fd = open(mtd1);
    EXPECT_EQ(writeAt(fd, 0, "\x0F"), 1);
    EXPECT_EQ(request(fd, MEMERASE, 0, 0x10000), 0);
    EXPECT_EQ(writeAt(fd, 0, "\xF1"), 1);
    EXPECT_EQ(contents(mtd1, 0, 1), "\x01");
    boardClose(fd);
}

TEST_F(FlashModel, NodeWithoutItsFileIsMissing)
{
    ASSERT_EQ(unlink(board.path(mtd1).c_str()), 0);
    EXPECT_EQ(boardOpen(mtd1, O_RDONLY), -1);
    EXPECT_EQ(errno, ENOENT);
    ASSERT_EQ(unlink(board.path("/sim/flash/mtd2").c_str()), 0);
    EXPECT_EQ(boardOpen(mtd2, O_RDONLY), -1);
    EXPECT_EQ(errno, ENXIO);
}

// Other geometries, for tests, and the hex dump a person reads.
TEST(FlashGeometry, CreateTakesSizesPerNodeAndRefusesImpossibleOnes)
{
    TempDir dir;
    std::string root = dir.path + "/unit";
    ChildRun made = runBoardsim({"create", root, "--role", "encoder", "--mtd1-size", "0x20000", "--mtd1-erase-size",
                                 "16384", "--mtd2-size", "32768", "--mtd2-erase-size", "8192"});
    ASSERT_EQ(made.status, 0) << made.err;
    EXPECT_EQ(readFile(root + "/sim/flash/mtd1.geometry"), "size 131072 erasesize 16384\n");
    EXPECT_EQ(readFile(root + "/sim/flash/mtd2.geometry"), "size 32768 erasesize 8192\n");
    EXPECT_NE(readFile(root + pathEnvConfig).find("\n/dev/mtd2\t0x0000\t0x2000\t0x2000\n"), std::string::npos);
    std::string mtd2Contents = readFile(root + "/sim/flash/mtd2");
    EXPECT_EQ(mtd2Contents, readFile(root + pathEnvData) + std::string(0x6000, '\xFF'));   // no tail in its sector

    struct Bad {
        std::vector<std::string> flags;
        std::string err;
    };
    for (const Bad& b : {
             Bad{{"--mtd1-erase-size", "3000"}, "boardsim create: /dev/mtd1: the erase size must be a power of two"},
             Bad{{"--mtd2-size", "4096", "--mtd2-erase-size", "4096"},
                 "boardsim create: /dev/mtd2: the size must be at least 8192 bytes"},
             Bad{{"--mtd1-size", "100000"}, "boardsim create: /dev/mtd1: the size must be a whole number"},
             Bad{{"--mtd2-size", "lots"}, "boardsim create: --mtd2-size takes a number of bytes"},
             Bad{{"--mtd3-size", "8192"}, "boardsim create: unknown argument --mtd3-size"},
         }) {
        std::vector<std::string> args = {"create", dir.path + "/bad", "--role", "decoder"};
        args.insert(args.end(), b.flags.begin(), b.flags.end());
        ChildRun run = runBoardsim(args);
        EXPECT_EQ(run.status, 2) << b.flags[0];
        EXPECT_EQ(run.err.rfind(b.err, 0), 0u) << run.err;
        EXPECT_NE(access((dir.path + "/bad").c_str(), F_OK), 0) << b.flags[0];
    }
}

TEST(FlashDump, PrintsTheFamiliarLayout)
{
    TempDir dir;
    std::string root = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", root, "--role", "decoder"}).status, 0);
    std::string image = readFile(root + pathEnvData);
    auto hex = [&](size_t i) {
        char b[4];
        snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(image[i]));
        return std::string(b);
    };
    ChildRun head = runBoardsim({"flash", root, "mtd2", "0", "20"});
    ASSERT_EQ(head.status, 0) << head.err;
    EXPECT_EQ(head.out, "00000000  " + hex(0) + " " + hex(1) + " " + hex(2) + " " + hex(3) +
                            " 63 6f 6d 70  61 6e 79 3d 6b 6f 72 76  |....company=korv|\n"
                            "00000010  65 6c 00 50" +
                            std::string(12 * 3 + 1, ' ') +
                            "  |el.P|\n"
                            "00000014\n");
    ChildRun tail = runBoardsim({"flash", root, "/dev/mtd2", "0xFFE0"});
    EXPECT_EQ(tail.out, "0000ffe0  3c 74 61 69 6c 20 30 30  30 30 46 46 45 30 3e 0a  |<tail 0000FFE0>.|\n"
                        "0000fff0  3c 74 61 69 6c 20 30 30  30 30 46 46 46 30 3e 0a  |<tail 0000FFF0>.|\n"
                        "00010000\n");
    ChildRun erased = runBoardsim({"flash", root, "mtd1"});
    EXPECT_EQ(erased.out, "00000000  ff ff ff ff ff ff ff ff  ff ff ff ff ff ff ff ff  |................|\n"
                          "*\n"
                          "00100000\n");
    // Looking does not touch the flash: nothing in the trace.
    EXPECT_EQ(readFile(root + simBusTracePath).find("/dev/mtd"), std::string::npos);
    for (const std::vector<std::string>& bad : {std::vector<std::string>{"flash", root, "mtd2", "0x10001"},
                                                {"flash", root, "mtd7"},
                                                {"flash", root, "mtd2", "x"}}) {
        ChildRun run = runBoardsim(bad);
        EXPECT_EQ(run.status, 2) << bad.back();
        EXPECT_EQ(run.out, "") << bad.back();
        EXPECT_FALSE(run.err.empty()) << bad.back();
    }
}

}   // namespace
