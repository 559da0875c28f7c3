// The settings image on the simulated board's MTD flash: the write that
// keeps the rest of its sector, the loads, and the six whole operations.
#include "board/board.h"
#include "board/fpga_map.h"
#include "board/mtd_device.h"
#include "board/sim/device_models.h"
#include "board/sim/fault_kinds.h"
#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"
#include "chip_testkit.h"
#include "env_testkit.h"
#include "settings/env_device.h"
#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "settings/env_listing.h"
#include "tools/settings_entries.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

constexpr const char* mtd2 = "/dev/mtd2";

std::string errorText(int error) { return strerror(error); }

struct EnvFlash : ::testing::Test {
    TempBoard board = decoderBoard();
    void TearDown() override { simRunClockOnPauses(false); }

    std::string flash(size_t at = 0, size_t length = env_stored_size) const
    {
        return simFlashContents(mtd2).substr(at, length);
    }
    void putOnFlash(const std::string& bytes, uint32_t at = 0)
    {
        ASSERT_EQ(simFlashProgram(mtd2, at, {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()}), 0);
    }
    std::string file() const { return readFile(board.path(pathEnvData)); }
    void table(const std::string& row) { writeFile(board.path(pathEnvConfig), row); }
    // The flash trace of one run, from a fresh trace.
    Lines run(const std::function<int()>& op, ChildRun* out = nullptr)
    {
        clearBusTrace(board);
        ChildRun r = runChild(op);
        if (out)
            *out = r;
        return traceWith(board, "/dev/mtd");
    }
};

const std::string image = storedImage(entryList({"company=korvel", "PEER_IP=10.0.0.2", "MODE=LAN"}));
const std::string otherImage = storedImage(entryList({"company=korvel", "FROM=elsewhere"}));

// The write keeps what follows the image in its sector, whatever the sector
// size and wherever the image lies; the area size changes nothing.
TEST(EnvFlashWrite, SectorTailIsSavedAndPutBack)
{
    struct Case {
        const char* what;
        SimFlashSizes envFlash;
        std::string row;
        uint32_t at;       // where the image lies
        uint32_t sector;   // the sector that holds it
    };
    for (const Case& c : {
             Case{"65536-byte sector", simEnvFlashSizes, "/dev/mtd2 0 2000 10000\n", 0, 0x10000},
             Case{"area size ignored", simEnvFlashSizes, "/dev/mtd2 0 7fff 10000\n", 0, 0x10000},
             Case{"no area size word", simEnvFlashSizes, "/dev/mtd2 0x0 0x0 0x10000\n", 0, 0x10000},
             Case{"8192-byte sector", {0x10000, 0x2000}, "/dev/mtd2 0 2000 2000\n", 0, 0x2000},
             Case{"second sector", {0x10000, 0x2000}, "/dev/mtd2 4000 2000 4000\n", 0x4000, 0x4000},
         }) {
        TempBoard board(SimBoardSpec{true, boardIdDecoder, simMirrorFlashSizes, c.envFlash});
        writeFile(board.path(pathEnvConfig), c.row);
        // Something else lives in the rest of the partition: it must stay.
        std::string before(c.envFlash.size, '\0');
        for (size_t i = 0; i < before.size(); ++i)
            before[i] = static_cast<char>(i * 7 + i / 251);
        ASSERT_EQ(simFlashProgram(mtd2, 0, {reinterpret_cast<const uint8_t*>(before.data()), before.size()}), 0);
        setImage(image.substr(4));
        env_update_crc();
        clearBusTrace(board);
        ChildRun run = runChild([] {
            env_parse_config(pathEnvConfig);
            return env_flash_io(env_io_write) == 0 ? 0 : 1;
        });
        EXPECT_EQ(run.status, 0) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, "env_size : 1ffc\n") << c.what;
        std::string after = simFlashContents(mtd2);
        EXPECT_EQ(after.substr(c.at, env_stored_size), image) << c.what;
        EXPECT_TRUE(after.substr(0, c.at) == before.substr(0, c.at)) << c.what;
        EXPECT_TRUE(after.substr(c.at + env_stored_size) == before.substr(c.at + env_stored_size)) << c.what;
        std::string at = std::to_string(c.at), sector = std::to_string(c.sector);
        std::string region = "offset " + at + " length " + sector;
        Lines want = {"/dev/mtd2 open", "/dev/mtd2 unlock " + region};
        if (c.sector > env_stored_size)
            want.push_back("/dev/mtd2 read offset " + std::to_string(c.at + 8192) + " length " +
                           std::to_string(c.sector - 8192));
        want.push_back("/dev/mtd2 erase " + region);
        want.push_back("/dev/mtd2 write offset " + at + " length 4");
        want.push_back("/dev/mtd2 write offset " + std::to_string(c.at + 4) + " length 8188");
        if (c.sector > env_stored_size)
            want.push_back("/dev/mtd2 write offset " + std::to_string(c.at + 8192) + " length " +
                           std::to_string(c.sector - 8192));
        // Read back before the lock.
        want.push_back("/dev/mtd2 read offset " + at + " length 8192");
        if (c.sector > env_stored_size)
            want.push_back("/dev/mtd2 read offset " + std::to_string(c.at + 8192) + " length " +
                           std::to_string(c.sector - 8192));
        want.push_back("/dev/mtd2 lock " + region);
        want.push_back("/dev/mtd2 close");
        EXPECT_EQ(busTrace(board), want) << c.what;
    }
}

// The env_size line stands between the CRC word and the data: only a write
// whose CRC word reached the flash prints it.
TEST_F(EnvFlash, EnvSizeLineFollowsTheCrcWord)
{
    struct Case {
        const char* fault;
        int status;
        std::string out;
        std::string err;
    };
    std::string original = simFlashContents(mtd2);
    for (const Case& c : {
             Case{"power-cut-after-2", simPowerCutStatus, "", ""},
             Case{"power-cut-after-4", simPowerCutStatus, "env_size : 1ffc\n", ""},
             Case{"refuse-write", 255, "", "CRC write error on /dev/mtd2: " + errorText(EIO) + "\n"},
         }) {
        ASSERT_EQ(simClearFaults(), 0);
        putOnFlash(original);   // the sector's rest as a cut left it would add a note
        ASSERT_EQ(simSetFault(c.fault, mtd2), 0);
        setImage(image.substr(4));
        env_update_crc();
        ChildRun r = runChild([] {
            env_parse_config(pathEnvConfig);
            return env_flash_io(env_io_write);
        });
        EXPECT_EQ(r.status, c.status) << c.fault;
        EXPECT_EQ(r.out, c.out) << c.fault;
        EXPECT_EQ(r.err, c.err) << c.fault;
    }
}

// Every failure of the write says where it failed, leaves the sector locked
// and closes the device; one that comes before the erase leaves the flash as
// it was.
TEST_F(EnvFlash, FailedWritesLockAndCloseAgain)
{
    struct Case {
        const char* what;
        std::function<void()> arrange;
        std::string err;
        const char* locks;   // null: the device was never opened
        bool flashKept;
    };
    std::string io = errorText(EIO);
    for (const Case& c : {
             Case{"open refused", [] { simSetFault("refuse-open", mtd2); },
                  "Can't open /dev/mtd2: " + errorText(EACCES) + "\n", nullptr, true},
             Case{"tail unreadable", [] { simSetFault("refuse-read", mtd2); }, "read error on /dev/mtd2: " + io + "\n",
                  "L", true},
             // The sector runs past the end: unlock and lock are refused too.
             Case{"tail past the end", [this] { table("/dev/mtd2 8000 2000 10000\n"); },
                  "read error on /dev/mtd2: " + io +
                      "\nCannot lock the sector of /dev/mtd2 again: " + errorText(EINVAL) + "; it is left unlocked\n",
                  "-", true},
             Case{"erase refused", [] { simSetFault("refuse-erase", mtd2); },
                  "MTD erase error on /dev/mtd2: " + io + "\n", "L", true},
             Case{"sector not a whole erase block", [this] { table("/dev/mtd2 0 2000 2000\n"); },
                  "MTD erase error on /dev/mtd2: " + errorText(EINVAL) +
                      "\nCannot lock the sector of /dev/mtd2 again: " + errorText(EINVAL) + "; it is left unlocked\n",
                  "-", true},
             Case{"sector below the image", [this] { table("/dev/mtd2 0 2000 1000\n"); },
                  "Sector size 0x1000 of /dev/mtd2 is smaller than the image (0x2000 bytes): nothing written\n",
                  nullptr, true},
             Case{"no sector size", [this] { table("/dev/mtd2 0 2000 0\n"); },
                  "Sector size 0x0 of /dev/mtd2 is smaller than the image (0x2000 bytes): nothing written\n", nullptr,
                  true},
             // After the erase: the image is gone until a later write succeeds.
             Case{"CRC word refused", [] { simSetFault("refuse-write", mtd2); },
                  "CRC write error on /dev/mtd2: " + io + "\n", "L", false},
         }) {
        ASSERT_EQ(simClearFaults(), 0);
        table("/dev/mtd2 0 2000 10000\n");
        std::string before = simFlashContents(mtd2);
        c.arrange();
        setImage(otherImage.substr(4));
        env_update_crc();
        ChildRun r;
        Lines trace = run(
            [] {
                env_parse_config(pathEnvConfig);
                return env_flash_io(env_io_write);
            },
            &r);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        if (c.locks) {
            ASSERT_GE(trace.size(), 3u) << c.what;
            EXPECT_EQ(trace[trace.size() - 2].rfind("/dev/mtd2 lock offset ", 0), 0u) << c.what;
            EXPECT_EQ(trace.back(), "/dev/mtd2 close") << c.what;
            EXPECT_EQ(simFlashLocks(mtd2), c.locks) << c.what;
        } else {
            EXPECT_EQ(trace, Lines{}) << c.what;
        }
        if (c.flashKept) {
            EXPECT_TRUE(simFlashContents(mtd2) == before) << c.what;
        } else {
            EXPECT_EQ(flash(0, 4), "\xFF\xFF\xFF\xFF") << c.what;
        }
        // Unlocked for the next case.
        ASSERT_EQ(simClearFaults(), 0);
        int fd = boardOpen(mtd2, O_RDWR);
        erase_info_user all = {0, 0x10000};
        boardIoctl(fd, MEMUNLOCK, &all);
        boardClose(fd);
    }
}

// A worn block keeps its bits through the erase: the write does not read
// back as written, and that is a failure, never a success.
TEST_F(EnvFlash, AWriteThatDoesNotReadBackFails)
{
    std::string original = simFlashContents(mtd2);
    writeFile(board.path("/tmp/whole"), otherImage.substr(4));
    struct Case {
        const char* what;
        std::function<int()> op;
    };
    for (const Case& c : {Case{"from file", [] { return env_flash_from_file(); }},
                          Case{"import", [] {
                                   const char* argv[] = {"import", "/tmp/whole"};
                                   return env_flash_import_main(2, argv);
                               }}}) {
        ASSERT_EQ(simClearFaults(), 0);
        putOnFlash(original);
        putOnFlash(image);
        writeFile(board.path(pathEnvData), otherImage);
        ASSERT_EQ(simSetFault("worn-erase", mtd2), 0);
        ChildRun r = runChild(c.op);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(lines(r.err).at(0).rfind("Verify error on /dev/mtd2: the sector does not read back as written", 0),
                  0u)
            << c.what << ": " << r.err;
        EXPECT_EQ(lines(r.err).back(), "Error: can't write fw_env to flash") << c.what;
        // What the worn block holds now: old AND new, no copy at all.
        EXPECT_FALSE(crcMatches(flash())) << c.what;
        EXPECT_EQ(simFlashLocks(mtd2), "L") << c.what;

        // Bits a write only clears read back right when nothing had to be set.
        putOnFlash(std::string(simEnvFlashSizes.size, '\xFF'));
        r = runChild(c.op);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(flash(), otherImage) << c.what;
    }
}

// Writers and readers of the flash copy in several processes at once: every
// write and read succeeds, the image is always one whole copy, and the rest
// of the sector is never lost.
TEST_F(EnvFlash, ConcurrentWritersAndReadersKeepTheSectorWhole)
{
    constexpr int rounds = 30;
    putOnFlash(image);
    writeFile(board.path(pathEnvData), image);
    writeFile(board.path("/tmp/other"), otherImage.substr(4));
    std::string tail = simFlashContents(mtd2).substr(env_stored_size);
    auto spawn = [&](const std::string& log, const std::function<int()>& op) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen(board.path(log).c_str(), "w", stderr) || !freopen("/dev/null", "w", stdout))
                _exit(126);
            int failed = 0;
            for (int i = 0; i < rounds; ++i)
                failed += op() != 0;
            fflush(nullptr);
            _exit(failed);
        }
        return pid;
    };
    std::vector<pid_t> pids = {
        spawn("/tmp/w1.err", [] { return env_flash_from_file(); }),
        spawn("/tmp/w2.err", [] { return env_flash_from_file(); }),
        spawn("/tmp/w3.err",
              [] {
                  const char* argv[] = {"import", "/tmp/other"};
                  return env_flash_import_main(2, argv);
              }),
        spawn("/tmp/r1.err", [] { return env_init_flash(); }),
        spawn("/tmp/r2.err", [] { return env_init_flash(); }),
    };
    for (size_t i = 0; i < pids.size(); ++i) {
        int status = 0;
        waitpid(pids[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
            << "process " << i << " failed " << WEXITSTATUS(status) << " of " << rounds;
    }
    for (const char* log : {"/tmp/w1.err", "/tmp/w2.err", "/tmp/w3.err", "/tmp/r1.err", "/tmp/r2.err"})
        EXPECT_EQ(readFile(board.path(log)), "") << log;
    EXPECT_TRUE(flash() == image || flash() == otherImage);
    EXPECT_TRUE(simFlashContents(mtd2).substr(env_stored_size) == tail) << "the rest of the sector changed";
    EXPECT_EQ(simFlashLocks(mtd2), "L");
}

// A power cut between the erase and the end of the tail's write loses the
// rest of the sector from the cut on (the image is whole). The next write
// keeps what the cut left, and says so when all of the rest reads erased.
TEST_F(EnvFlash, ACutInTheTailLosesItFromTheCutOn)
{
    std::string note = "Note: the rest of the sector on /dev/mtd2 (57344 bytes behind the image) reads erased and is "
                       "written back erased; if it held anything, that was lost before this write\n";
    std::string original = simFlashContents(mtd2);
    for (uint64_t cut : {8192u, 8193u, 30000u, 65535u}) {
        std::string what = "cut after " + std::to_string(cut);
        putOnFlash(original);
        writeFile(board.path(pathEnvData), image);
        ASSERT_EQ(simSetFault(std::string(simFaultPowerCutPrefix) + std::to_string(cut), mtd2), 0);
        ASSERT_EQ(runChild([] { return env_flash_from_file(); }).status, simPowerCutStatus) << what;
        ASSERT_EQ(simClearFaults(), 0);
        std::string cutLeft = simFlashContents(mtd2);
        EXPECT_EQ(cutLeft.substr(0, env_stored_size), image) << what;
        EXPECT_TRUE(cutLeft.substr(env_stored_size, cut - env_stored_size) ==
                    original.substr(env_stored_size, cut - env_stored_size))
            << what;
        EXPECT_EQ(cutLeft.substr(cut), std::string(original.size() - cut, '\xFF')) << what;

        writeFile(board.path(pathEnvData), otherImage);
        ChildRun r = runChild([] { return env_flash_from_file(); });
        EXPECT_EQ(r.status, 0) << what << ": " << r.err;
        EXPECT_EQ(r.err, cut == env_stored_size ? note : "") << what;
        EXPECT_EQ(flash(), otherImage) << what;
        EXPECT_TRUE(simFlashContents(mtd2).substr(env_stored_size) == cutLeft.substr(env_stored_size)) << what;
    }
}

// A flash lock that its holder never lets go of is given up on after a
// bounded wait: the write fails with a message and touches nothing, the read
// fails with its error number.
TEST_F(EnvFlash, AFlashLockHeldForEverIsGivenUpOn)
{
    putOnFlash(image);
    writeFile(board.path(pathEnvData), otherImage);
    // The simulated device's descriptors refer to its contents file: a lock there is the device's.
    int held = open(board.path("/sim/flash/mtd2").c_str(), O_RDONLY);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX), 0);
    std::string gaveUp = "/dev/mtd2: another flash operation held it for 10 s; gave up, nothing done\n";
    // The holder never lets go: the board's clock may run on the waiters' pauses.
    simRunClockOnPauses();
    clearBusTrace(board);
    ChildRun write = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(write.status, 255);
    EXPECT_EQ(write.err, gaveUp);
    // Asked for every 10 ms until the clock's whole second passed the bound.
    TracedPauses polls = tracedPauses(board);
    EXPECT_EQ(tracedPauses(board, 10000).count, polls.count);
    EXPECT_GT(polls.micros, 9000000u);
    EXPECT_LE(polls.micros, 10000000u);
    // Every read gives the error number, whole operations as the load.
    for (const std::function<int()>& op :
         std::vector<std::function<int()>>{[] { return env_init_flash(); }, [] { return env_flash_to_file(); },
                                           [] {
                                               const char* argv[] = {"export", "/tmp/x"};
                                               return env_flash_export_main(2, argv);
                                           }}) {
        ChildRun read = runChild(op);
        EXPECT_EQ(read.status, EWOULDBLOCK);
        EXPECT_EQ(read.err, gaveUp);
    }
    EXPECT_EQ(file(), otherImage);
    close(held);
    EXPECT_EQ(flash(), image);
}

TEST_F(EnvFlash, InitLoadsTheFlashImageAndChecksItsCrc)
{
    putOnFlash(image);
    std::string data = image.substr(4);
    ChildRun good = runChild([&] {
        setImage(std::string(env_size, 'x'));
        return env_init_flash() == 0 && std::string(env_image.data.data(), env_size) == data ? 0 : 1;
    });
    EXPECT_EQ(good.status, 0) << good.err;

    // A damaged copy: the warning, the default's address twice (its value
    // is the process's own, and no one reads it), -1, and the default
    // entries over the start of what was read.
    std::string damaged = storedImage(dataArea(entryList({"PEER_IP=10.0.0.2", "MODE=LAN"})), 0x12345678);
    putOnFlash(damaged);
    ChildRun bad = runChild([&] {
        if (env_init_flash() != -1 || env_image.crc != 0x12345678)
            return 1;
        std::string now(env_image.data.data(), env_size);
        std::string want = std::string("company=korvel\0\0\0", 17) + damaged.substr(4 + 17);
        return now == want ? 0 : 2;
    });
    EXPECT_EQ(bad.status, 0);
    Lines err = lines(bad.err);
    ASSERT_EQ(err.size(), 3u) << bad.err;
    EXPECT_EQ(err[0], "Warning: 1st Bad CRC, using default environment");
    EXPECT_EQ(err[1].rfind("default_environment : ", 0), 0u);
    EXPECT_EQ(err[2], err[1]);
}

TEST(EnvFlashInit, Failures)
{
    struct Case {
        const char* what;
        std::string table;   // empty: no device table
        const char* fault;   // on /dev/mtd2
        bool noFlash;        // the partition's contents removed
        int result;
        std::string err;
    };
    for (const Case& c : {
             Case{"no device table", "", nullptr, false, -1, "Cannot parse config file: " + errorText(ENOENT) + "\n"},
             Case{"device missing", "/dev/mtd5 0 2000 10000\n", nullptr, false, -1,
                  "Cannot access MTD device /dev/mtd5: " + errorText(ENOENT) + "\n"},
             Case{"no flash behind the node", "/dev/mtd2 0 2000 10000\n", nullptr, true, ENXIO,
                  "Can't open /dev/mtd2: " + errorText(ENXIO) + "\n"},
             Case{"CRC word unreadable", "/dev/mtd2 0 2000 10000\n", "refuse-read", false, EIO,
                  "CRC read error on /dev/mtd2: " + errorText(EIO) + "\n"},
             Case{"data runs past the end", "/dev/mtd2 f000 2000 10000\n", nullptr, false, EIO,
                  "Read error on , /dev/mtd2: " + errorText(EIO) + ":FFC,1FFC\n"},
             // The MTD device refuses a seek past its end, as a board's kernel does.
             Case{"offset past the end", "/dev/mtd2 20000 2000 10000\n", nullptr, false, EINVAL,
                  "seek error on /dev/mtd2: " + errorText(EINVAL) + "\n"},
         }) {
        TempBoard board = decoderBoard();
        if (c.table.empty())
            unlink(board.path(pathEnvConfig).c_str());
        else
            writeFile(board.path(pathEnvConfig), c.table);
        if (c.fault) {
            ASSERT_EQ(simSetFault(c.fault, mtd2), 0);
        }
        if (c.noFlash) {
            ASSERT_EQ(unlink(board.path("/sim/flash/mtd2").c_str()), 0);
        }
        clearBusTrace(board);
        ChildRun r = runChild([] { return env_init_flash() & 0xFF; });
        EXPECT_EQ(r.status, c.result & 0xFF) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        // The device is closed on every path.
        Lines trace = traceWith(board, "/dev/mtd");
        if (!trace.empty()) {
            EXPECT_EQ(trace.back(), "/dev/mtd2 close") << c.what;
        }
    }
}

// Settings file to flash: a whole file, whole by its own CRC, only.
TEST_F(EnvFlash, FromFileWritesOnlyAWholeSettingsFile)
{
    writeFile(board.path(pathEnvData), image);
    ChildRun r = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(flash(), image);
    EXPECT_EQ(flash(env_stored_size, 16), "<tail 00002000>\n");

    // A file shorter than the image is refused: the flash keeps its image.
    writeFile(board.path(pathEnvData), otherImage.substr(0, 100));
    clearBusTrace(board);
    r = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "/etc/app_env.data holds 100 of the image's 8192 bytes; the flash is left as it is\n");
    EXPECT_EQ(flash(), image);
    EXPECT_TRUE(traceWith(board, " erase ").empty());

    // A damaged file must not reach the flash looking whole under a new CRC:
    // the flash copy is what the file is restored from.
    std::string damaged = otherImage;
    damaged[40] = static_cast<char>(damaged[40] ^ 0x20);
    writeFile(board.path(pathEnvData), damaged);
    clearBusTrace(board);
    r = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "## Error: /etc/app_env.data is damaged (bad CRC): nothing is read from it or written to it\n"
                     "## Repair: restore-from-flash puts back the flash copy on /dev/mtd2, which is whole\n");
    EXPECT_EQ(flash(), image);
    EXPECT_TRUE(traceWith(board, " erase ").empty());

    unlink(board.path(pathEnvData).c_str());
    r = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(flash(), image);
}

// Import and export move the bare data area.
TEST_F(EnvFlash, ExportThenImportReproducesTheDataArea)
{
    putOnFlash(image);
    ChildRun r = runChild([] {
        const char* argv[] = {"export", "/tmp/saved"};
        return env_flash_export_main(2, argv);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::string saved = readFile(board.path("/tmp/saved"));
    EXPECT_EQ(saved, image.substr(4) + std::string(4, '\0'));

    putOnFlash(otherImage);
    r = runChild([] {
        const char* argv[] = {"import", "/tmp/saved"};
        return env_flash_import_main(2, argv);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(flash(), image);
}

TEST_F(EnvFlash, ShortImportChangesOnlyItsOwnBytes)
{
    putOnFlash(image);
    // An entry of its own, so that the data area stays a settings image.
    std::string hundred = "NOTE=" + std::string(95, 'z');
    writeFile(board.path("/tmp/part"), hundred);
    ChildRun r = runChild([] {
        const char* argv[] = {"import", "/tmp/part"};
        return env_flash_import_main(2, argv);
    });
    ASSERT_EQ(r.status, 0) << r.err;
    std::string data = hundred + image.substr(4 + 100);
    EXPECT_EQ(flash(), storedImage(data, referenceCrc32(data)));
}

TEST_F(EnvFlash, WrongArgumentCountsTouchNothing)
{
    putOnFlash(image);
    writeFile(board.path("/tmp/saved"), "kept");
    for (int argc : {1, 3}) {
        const char* argv[] = {"cmd", "/tmp/saved", "/tmp/other", nullptr};
        Lines trace = run(
            [&] { return env_flash_import_main(argc, argv) == -1 && env_flash_export_main(argc, argv) == -1 ? 0 : 1; });
        EXPECT_EQ(trace, Lines{}) << argc;
        EXPECT_EQ(readFile(board.path("/tmp/saved")), "kept");
        EXPECT_EQ(flash(), image);
    }
    ChildRun missing = runChild([] {
        const char* argv[] = {"import", "/tmp/none"};
        return env_flash_import_main(2, argv);
    });
    EXPECT_EQ(missing.status, 255);
    EXPECT_EQ(missing.err, "Can't open /tmp/none: " + errorText(ENOENT) + "\n");
    EXPECT_EQ(flash(), image);
}

// A failed export leaves no partial file, and an older export stays whole.
TEST_F(EnvFlash, FailedExportLeavesNoPartialFile)
{
    putOnFlash(image);
    writeFile(board.path("/tmp/saved"), "an older export");
    ASSERT_EQ(simSetFault("refuse-rename", "/tmp/saved"), 0);
    ChildRun r = runChild([] {
        const char* argv[] = {"export", "/tmp/saved"};
        return env_flash_export_main(2, argv);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Cannot write /tmp/saved: " + errorText(EIO) + "\n");
    EXPECT_EQ(readFile(board.path("/tmp/saved")), "an older export");
    r = runChild([] {
        const char* argv[] = {"export", "/nowhere/saved"};
        return env_flash_export_main(2, argv);
    });
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(access(board.path("/nowhere").c_str(), F_OK), 0);
    for (const std::string& name : lines(r.err)) {
        EXPECT_EQ(name.rfind("Cannot write /nowhere/saved: ", 0), 0u) << name;
    }
}

// Flash to settings file, through either device table.
TEST_F(EnvFlash, ToFileAndRestoreReplaceTheSettingsFile)
{
    struct Case {
        const char* what;
        std::function<int()> op;
        std::string out;
    };
    for (const Case& c : {Case{"to file", [] { return env_flash_to_file(); }, "success!!!\n"},
                          Case{"restore", [] { return env_restore_from_flash(); }, ""}}) {
        putOnFlash(image);
        writeFile(board.path(pathEnvData), otherImage);
        struct stat before, after;
        ASSERT_EQ(stat(board.path(pathEnvData).c_str(), &before), 0);
        ChildRun r = runChild(c.op);
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, c.out) << c.what;
        EXPECT_EQ(file(), image) << c.what;
        ASSERT_EQ(stat(board.path(pathEnvData).c_str(), &after), 0);
        EXPECT_NE(after.st_ino, before.st_ino) << c.what << ": written in place, not replaced";

        // A file that cannot be written: "111", -1, the old file whole.
        writeFile(board.path(pathEnvData), otherImage);
        ASSERT_EQ(simSetFault("refuse-rename", pathEnvData), 0);
        r = runChild(c.op);
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.out, c.out + "111\n") << c.what;
        EXPECT_EQ(file(), otherImage) << c.what;
        ASSERT_EQ(simClearFaults(), 0);
    }
}

// The restore reads the backup device table, not /etc/fw_env.config.
TEST_F(EnvFlash, RestoreGoesThroughTheBackupTable)
{
    putOnFlash(image);
    unlink(board.path(pathEnvConfig).c_str());
    ChildRun r = runChild([] { return env_restore_from_flash(); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(), image);

    struct Case {
        const char* what;
        std::string backup;   // empty: no backup table
        std::string err;
    };
    for (const Case& c :
         {Case{"no backup table", "", "Cannot parse config file: " + errorText(ENOENT) + "\n"},
          Case{"only comments", "# /dev/mtd2 0 2000 10000\n", "Cannot parse config file: " + errorText(EINVAL) + "\n"},
          Case{"device missing", "/dev/mtd6 0 2000 10000\n",
               "Cannot access MTD device /dev/mtd6: " + errorText(ENOENT) + "\n"}}) {
        writeFile(board.path(pathEnvData), otherImage);
        if (c.backup.empty())
            unlink(board.path(pathEnvBackupConfig).c_str());
        else
            writeFile(board.path(pathEnvBackupConfig), c.backup);
        r = runChild([] { return env_restore_from_flash(); });
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.err, c.err) << c.what;
        EXPECT_EQ(file(), otherImage) << c.what;
    }
}

// A damaged flash copy never replaces the settings file.
TEST_F(EnvFlash, RestoreFromADamagedCopyKeepsTheFile)
{
    putOnFlash(storedImage(dataArea(entryList({"MODE=LAN"})), 0xDEADBEEF));
    writeFile(board.path(pathEnvData), otherImage);
    ChildRun r = runChild([] { return env_restore_from_flash(); });
    EXPECT_EQ(r.status, 255);
    Lines err = lines(r.err);
    ASSERT_EQ(err.size(), 4u) << r.err;
    EXPECT_EQ(err[0], "Warning: 1st Bad CRC, using default environment");
    EXPECT_EQ(err[1].rfind("default_environment : ", 0), 0u);
    EXPECT_EQ(err[2], err[1]);
    EXPECT_EQ(err[3], "The flash copy is damaged: /etc/app_env.data is left as it is");
    EXPECT_EQ(file(), otherImage);
    // The other reads stop at the damaged copy too (the writes replace it).
    for (const std::function<int()>& op :
         std::vector<std::function<int()>>{[] { return env_flash_to_file(); },
                                           [] {
                                               const char* argv[] = {"export", "/tmp/x"};
                                               return env_flash_export_main(2, argv);
                                           }}) {
        ChildRun stopped = runChild(op);
        EXPECT_EQ(stopped.status, 255);
        EXPECT_EQ(stopped.out, "");
    }
    EXPECT_EQ(file(), otherImage);
    EXPECT_NE(access(board.path("/tmp/x").c_str(), F_OK), 0);
}

// A write cut by a power cut leaves a damaged copy: the reads refuse it,
// and the writes of a whole source replace it, saying so.
TEST_F(EnvFlash, ADamagedCopyIsRepairedByAWholeWrite)
{
    std::string warning = "Warning: the flash copy on /dev/mtd2 is damaged (bad CRC); it is being replaced by ";
    const std::vector<const char*> reads = {"to file", "restore", "export", "print"};
    auto runRead = [](const std::string& which) {
        return runChild([which] {
            const char* argv[] = {"x", "/tmp/exported"};
            if (which == "to file")
                return env_flash_to_file();
            if (which == "restore")
                return env_restore_from_flash();
            if (which == "export")
                return env_flash_export_main(2, argv);
            return env_print(1, argv);
        });
    };
    // The whole data area of `image`, as a data file.
    writeFile(board.path("/tmp/whole"), image.substr(4));
    writeFile(board.path("/tmp/short"), image.substr(4, 100));
    struct Repair {
        const char* what;
        std::function<int()> op;
        std::string source;
    };
    for (uint64_t cut : {2u, 100u, 4096u, 8191u}) {
        for (const Repair& repair : {Repair{"from file", [] { return env_flash_from_file(); }, pathEnvData},
                                     Repair{"import",
                                            [] {
                                                const char* argv[] = {"import", "/tmp/whole"};
                                                return env_flash_import_main(2, argv);
                                            },
                                            "/tmp/whole"}}) {
            std::string what = std::string(repair.what) + ", cut after " + std::to_string(cut);
            putOnFlash(otherImage);
            writeFile(board.path(pathEnvData), image);
            ASSERT_EQ(simSetFault(std::string(simFaultPowerCutPrefix) + std::to_string(cut), mtd2), 0);
            ChildRun r = runChild([] { return env_flash_from_file(); });
            ASSERT_EQ(r.status, simPowerCutStatus) << what;
            ASSERT_EQ(simClearFaults(), 0);
            ASSERT_FALSE(crcMatches(flash())) << what;

            // The reads keep refusing the damaged copy.
            writeFile(board.path(pathEnvData), otherImage);
            for (const char* read : reads) {
                r = runRead(read);
                EXPECT_EQ(r.status, 255) << what << ", " << read;
                EXPECT_EQ(r.err.find("Warning: 1st Bad CRC"), 0u) << what << ", " << read << ": " << r.err;
            }
            EXPECT_EQ(file(), otherImage) << what;
            EXPECT_NE(access(board.path("/tmp/exported").c_str(), F_OK), 0) << what;

            // A short import over the damaged copy would make its bytes look whole.
            r = runChild([] {
                const char* argv[] = {"import", "/tmp/short"};
                return env_flash_import_main(2, argv);
            });
            EXPECT_EQ(r.status, 255) << what;
            EXPECT_NE(r.err.find("/tmp/short holds 100 of the data area's 8188 bytes"), std::string::npos) << r.err;
            EXPECT_FALSE(crcMatches(flash())) << what;

            writeFile(board.path(pathEnvData), image);
            r = runChild(repair.op);
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_NE(r.err.find(warning + repair.source + "\n"), std::string::npos) << what << ": " << r.err;
            EXPECT_EQ(r.out, "env_size : 1ffc\n") << what;
            EXPECT_EQ(flash(), image) << what;
            r = runRead("to file");
            EXPECT_EQ(r.status, 0) << what << ": " << r.err;
            EXPECT_EQ(file(), image) << what;
        }
    }
}

TEST_F(EnvFlash, PrintListsTheFlashCopy)
{
    putOnFlash(image);
    writeFile(board.path(pathEnvData), otherImage);   // not what is listed
    struct Case {
        std::vector<const char*> argv;
        int status;
        std::string out;
        std::string err;
    };
    for (const Case& c : {
             Case{{"print"}, 0, "company=korvel\nPEER_IP=10.0.0.2\nMODE=LAN\n", ""},
             Case{{"print", "MODE", "NONE", "PEER_IP"},
                  1,
                  "MODE=LAN\nPEER_IP=10.0.0.2\n",
                  "## Error: \"NONE\" not defined\n"},
         }) {
        ChildRun r = runChild([&] { return env_print(static_cast<int>(c.argv.size()), c.argv.data()); });
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.out, c.out);
        EXPECT_EQ(r.err, c.err);
    }
    putOnFlash(storedImage(dataArea(entryList({"MODE=LAN"})), 1));
    ChildRun damaged = runChild([] {
        const char* argv[] = {"print"};
        return env_print(1, argv);
    });
    EXPECT_EQ(damaged.status, 255);
    EXPECT_EQ(damaged.out, "");
}

}   // namespace

namespace {

// A data area whose CRC is valid can still be no settings image: it must
// replace neither the flash copy nor the settings file, and neither may a
// copy that lacks the unit's identity, unless the caller drops it.
TEST_F(EnvFlash, OnlyASettingsImageWithTheUnitsIdentityReplacesACopy)
{
    const std::string unit = storedImage(
        entryList({"company=korvel", "ethaddr=02:00:00:00:2d:52", "hostname=dec-1", "wifi_ssid=Studio", "MODE=LAN"}));
    std::string binary(env_size, '\0');
    uint32_t x = 12345;
    for (char& c : binary) {
        x = x * 1103515245u + 12345u;
        c = static_cast<char>(x >> 16);
    }
    struct Case {
        const char* what;
        std::string data;   // the data area
        std::string why;    // the refusal, after "SOURCE "
    };
    const std::string notImage = "is not a settings image: ";
    for (const Case& c : {
             Case{"unterminated", std::string(env_size, 'u'), notImage + "its entry list is not terminated"},
             Case{"binary", binary, notImage + "entry 1 (at byte 0x0) is not NAME=VALUE with a valid name"},
             Case{"no entries", std::string(env_size, '\0'), notImage + "it holds no settings"},
             Case{"an entry without =", dataArea(entryList({"ethaddr=1", "flag"})),
                  notImage + "entry 2 (at byte 0xA) is not NAME=VALUE with a valid name"},
             Case{"an empty name", dataArea(entryList({"=x"})),
                  notImage + "entry 1 (at byte 0x0) is not NAME=VALUE with a valid name"},
             Case{"without the identity", dataArea(entryList({"company=korvel", "hostname=dec-1", "MODE=WIFI"})),
                  "lacks the unit's identity that /etc/app_env.data holds (ethaddr, wifi_ssid)"},
         }) {
        bool identityOnly = std::string(c.what) == "without the identity";
        std::string stored = storedImage(c.data, referenceCrc32(c.data));
        std::string tail = identityOnly ? " (--drop-identity replaces it all the same)\n" : "\n";
        // Imported over a good flash copy.
        putOnFlash(image);
        writeFile(board.path(pathEnvData), unit);
        writeFile(board.path("/tmp/absurd"), c.data);
        ChildRun r = runChild([] { return env_flash_import("/tmp/absurd", EnvIdentity::keep); });
        EXPECT_EQ(r.status, 255) << c.what;
        EXPECT_EQ(r.err, "/tmp/absurd " + c.why + "; the flash copy on /dev/mtd2 is left as it is" + tail) << c.what;
        EXPECT_EQ(flash(), image) << c.what;
        // Found on the flash (written there by another program): the reads
        // that replace the settings file refuse it.
        putOnFlash(stored);
        for (bool restore : {false, true}) {
            r = runChild([restore] { return restore ? env_restore_from_flash() : env_flash_to_file(); });
            EXPECT_EQ(r.status, 255) << c.what << restore;
            EXPECT_EQ(r.err, "The flash copy on /dev/mtd2 " + c.why + "; /etc/app_env.data is left as it is" + tail)
                << c.what << restore;
            EXPECT_EQ(file(), unit) << c.what << restore;
        }
        // Dropping the identity is allowed when asked for; a malformed copy stays refused.
        r = runChild([] { return env_restore_from_flash(EnvIdentity::drop); });
        EXPECT_EQ(r.status, identityOnly ? 0 : 255) << c.what << r.err;
        EXPECT_EQ(file(), identityOnly ? stored : unit) << c.what;
        writeFile(board.path(pathEnvData), unit);
        putOnFlash(image);
        r = runChild([] { return env_flash_import("/tmp/absurd", EnvIdentity::drop); });
        EXPECT_EQ(r.status, identityOnly ? 0 : 255) << c.what << r.err;
        EXPECT_EQ(flash() == image, !identityOnly) << c.what;
    }
    // The identity present with other values is the user's to give.
    std::string moved = dataArea(entryList({"ethaddr=02:00:00:00:2d:99", "wifi_ssid=Other", "hostname=dec-2"}));
    putOnFlash(storedImage(moved, referenceCrc32(moved)));
    writeFile(board.path(pathEnvData), unit);
    ChildRun r = runChild([] { return env_restore_from_flash(); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(), storedImage(moved, referenceCrc32(moved)));
    // A damaged settings file holds no identity to keep: restoring it is the repair.
    std::string damaged = unit;
    damaged[20] = static_cast<char>(damaged[20] ^ 1);
    writeFile(board.path(pathEnvData), damaged);
    putOnFlash(image);
    r = runChild([] { return env_flash_to_file(); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(file(), image);
}

// A sector that cannot be locked again after a write is left open to stray
// writes: the write is not done, whatever reached the flash.
TEST_F(EnvFlash, ASectorThatCannotBeLockedAgainFailsTheWrite)
{
    putOnFlash(otherImage);
    writeFile(board.path(pathEnvData), image);
    ASSERT_EQ(simSetFault("refuse-lock", mtd2), 0);
    ChildRun r = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.err, "Cannot lock the sector of /dev/mtd2 again: " + errorText(EIO) +
                         "; it is left unlocked\nError: can't write fw_env to flash\n");
    EXPECT_EQ(simFlashLocks(mtd2), "-");
    ASSERT_EQ(simClearFaults(), 0);
    r = runChild([] { return env_flash_from_file(); });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(simFlashLocks(mtd2), "L");
}

}   // namespace
