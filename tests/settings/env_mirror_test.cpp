// The flash mirror of the settings file on the simulated board's /dev/mtd1.
#include "board/board.h"
#include "board/fpga_map.h"
#include "board/mtd_device.h"
#include "board/sim/device_models.h"
#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"
#include "chip_testkit.h"
#include "env_testkit.h"
#include "fpga/fpga_window.h"
#include "settings/env_mirror.h"
#include "settings/env_node.h"
#include "tools/settings_entries.h"

#include <chrono>
#include <functional>
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using Lines = std::vector<std::string>;

constexpr const char* mtd1 = "/dev/mtd1";

// Bytes that are neither erased flash nor zeros, different at every offset.
std::string pattern(size_t n, int seed)
{
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>((i * 31 + seed + i / 253) & 0x7F);
    return s;
}

struct EnvMirror : ::testing::Test {
    TempBoard board = decoderBoard();
    void SetUp() override { mapFpgaBanks(); }
    void TearDown() override
    {
        simOnPause(nullptr);
        simRunClockOnPauses(false);
        resetFpgaWindow();
    }
    // In a child that ends as a program does (exit, so the exit handler runs).
    ChildRun mirror()
    {
        clearBusTrace(board);
        return runChild([] {
            exit(env_mirror_to_flash());
            return 0;
        });
    }
    Lines trace() const { return traceWith(board, mtd1); }
};

TEST_F(EnvMirror, SwitchedOffDoesNothing)
{
    fpgaWrite16(FPGA_FLASH_LOCK, env_flash_lock_off);
    ChildRun r = mirror();
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(trace(), Lines{});
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), env_flash_lock_off);
}

TEST_F(EnvMirror, FreeFlagMirrorsTheSettingsFile)
{
    ChildRun r = mirror();
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "*\n");
    std::string file = readFile(board.path(pathEnvData));
    std::string flash = simFlashContents(mtd1);
    EXPECT_EQ(flash.substr(0, env_stored_size), file);
    EXPECT_EQ(flash.substr(env_stored_size), std::string(0x100000 - env_stored_size, '\xFF'));
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0);
    // The file lock's descriptor first; one block erased, one chunk written
    // and read back; the copy's descriptors are closed when the process ends.
    EXPECT_EQ(trace(), (Lines{"/dev/mtd1 open", "/dev/mtd1 open", "/dev/mtd1 info size 1048576 erasesize 65536",
                              "/dev/mtd1 erase offset 0 length 65536", "/dev/mtd1 write offset 0 length 8192",
                              "/dev/mtd1 read offset 0 length 8192", "/dev/mtd1 close", "/dev/mtd1 close"}));
}

TEST_F(EnvMirror, StaleFlagIsBrokenInTheTenthWait)
{
    fpgaWrite16(FPGA_FLASH_LOCK, 1);
    // Nobody clears the flag: the board's clock may run on the mirror's pauses.
    simRunClockOnPauses();
    ChildRun r = mirror();
    EXPECT_EQ(r.status, 0) << r.err;
    std::string waits;
    for (int i = 0; i < env_flash_lock_passes; ++i)
        waits += "-\n";
    EXPECT_EQ(r.out, waits + "*\n");
    // A one-second pause after each "-", and no other.
    EXPECT_EQ(tracedPauses(board, env_lock_wait_micros).count, size_t{env_flash_lock_passes});
    EXPECT_EQ(tracedPauses(board).count, size_t{env_flash_lock_passes});
    EXPECT_EQ(simFlashContents(mtd1).substr(0, env_stored_size), readFile(board.path(pathEnvData)));
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0);
}

// The copy erases the blocks the file covers and no more, moves the data in
// chunks of 15360 bytes and reads every chunk back.
TEST(EnvMirrorCopy, ErasesWhatTheFileCoversAndVerifiesInChunks)
{
    struct Case {
        const char* what;
        SimFlashSizes mirror;
        size_t size;
        int result;
        Lines erases;   // "OFFSET LENGTH"
        Lines chunks;   // "OFFSET LENGTH", the same for the writes and the reads
    };
    for (const Case& c : {
             Case{"empty file", simMirrorFlashSizes, 0, 0, {}, {}},
             Case{"8192 bytes on 64 KiB blocks", simMirrorFlashSizes, 8192, 0, {"0 65536"}, {"0 8192"}},
             Case{"40000 bytes on 16 KiB blocks",
                  {0x100000, 0x4000},
                  40000,
                  0,
                  {"0 16384", "16384 16384", "32768 16384"},
                  {"0 15360", "15360 15360", "30720 9280"}},
             Case{"exactly the device",
                  {0x8000, 0x4000},
                  0x8000,
                  0,
                  {"0 16384", "16384 16384"},
                  {"0 15360", "15360 15360", "30720 2048"}},
             Case{"larger than the device", {0x8000, 0x4000}, 0x8001, 1, {}, {}},
         }) {
        TempBoard board(SimBoardSpec{true, boardIdDecoder, c.mirror, simEnvFlashSizes});
        std::string before = pattern(c.mirror.size, 1);
        ASSERT_EQ(simFlashProgram(mtd1, 0, {reinterpret_cast<const uint8_t*>(before.data()), before.size()}), 0);
        std::string source = pattern(c.size, 2);
        writeFile(board.path("/tmp/source"), source);
        clearBusTrace(board);
        ChildRun r = runChild([] {
            exit(mtd_copy_file("/tmp/source", mtd1));
            return 0;
        });
        EXPECT_EQ(r.status, c.result) << c.what << ": " << r.err;
        EXPECT_EQ(r.out + r.err, "") << c.what;   // the copy prints nothing
        Lines want = {"/dev/mtd1 open", "/dev/mtd1 info size " + std::to_string(c.mirror.size) + " erasesize " +
                                            std::to_string(c.mirror.eraseSize)};
        size_t erased = 0;
        for (const std::string& e : c.erases) {
            want.push_back("/dev/mtd1 erase offset " + e.substr(0, e.find(' ')) + " length " +
                           e.substr(e.find(' ') + 1));
            erased += c.mirror.eraseSize;
        }
        for (const char* kind : {"write", "read"})
            for (const std::string& k : c.chunks)
                want.push_back("/dev/mtd1 " + std::string(kind) + " offset " + k.substr(0, k.find(' ')) + " length " +
                               k.substr(k.find(' ') + 1));
        want.push_back("/dev/mtd1 close");
        EXPECT_EQ(traceWith(board, mtd1), want) << c.what;
        std::string flash = simFlashContents(mtd1);
        if (c.result != 0) {
            EXPECT_TRUE(flash == before) << c.what << ": the flash was touched";
            continue;
        }
        EXPECT_TRUE(flash.substr(0, c.size) == source) << c.what;
        EXPECT_EQ(flash.substr(c.size, erased - c.size), std::string(erased - c.size, '\xFF')) << c.what;
        EXPECT_TRUE(flash.substr(erased) == before.substr(erased)) << c.what << ": a block too many was erased";
    }
}

// A mirror that failed or does not match the file is no mirror: 1, with the
// flag released.
TEST_F(EnvMirror, FailedMirrorsReturnOne)
{
    struct Case {
        const char* what;
        const char* fault;   // on /dev/mtd1
        int result;
    };
    for (const Case& c :
         {Case{"geometry refused", "refuse-info", 1}, Case{"erase refused", "refuse-erase", 1},
          Case{"write refused", "refuse-write", 1}, Case{"locked flash", nullptr, 1}, Case{"good", nullptr, 0}}) {
        ASSERT_EQ(simClearFaults(), 0);
        if (c.fault) {
            ASSERT_EQ(simSetFault(c.fault, mtd1), 0);
        }
        int fd = boardOpen(mtd1, O_RDWR);
        erase_info_user first = {0, 0x10000};
        boardIoctl(fd, std::string(c.what) == "locked flash" ? MEMLOCK : MEMUNLOCK, &first);
        boardClose(fd);
        ChildRun r = mirror();
        EXPECT_EQ(r.status, c.result) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "*\n") << c.what;
        EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0) << c.what;
    }
}

// Flash that keeps old bits through an erase shows only in the read-back.
TEST_F(EnvMirror, WriteOverUnerasedFlashIsCaughtByTheVerify)
{
    ASSERT_EQ(mirror().status, 0);
    writeFile(board.path(pathEnvData), storedImage(entryList({"company=korvel", "MODE=WIFI"})));
    ASSERT_EQ(simSetFault("worn-erase", mtd1), 0);
    ChildRun r = mirror();
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(simFlashContents(mtd1).substr(0, env_stored_size), readFile(board.path(pathEnvData)));
    // The write went through: the difference was found by reading back.
    EXPECT_EQ(traceWith(board, "write offset 0 length 8192"), Lines{"/dev/mtd1 write offset 0 length 8192"});
}

// A mirror that fails in a file step (the settings file missing, a read
// or the read-back refused) says so, exits 1 and releases the flag: the next
// mirror copies at once.
TEST_F(EnvMirror, AFailedFileStepReleasesTheFlag)
{
    struct Case {
        const char* what;
        std::function<void()> spoil;
        std::string err;
    };
    for (const Case& c : {
             Case{"settings file missing", [&] { ASSERT_EQ(unlink(board.path(pathEnvData).c_str()), 0); },
                  "Can't open /etc/app_env.data: " + std::string(strerror(ENOENT)) + "\n"},
             Case{"read-back refused", [] { ASSERT_EQ(simSetFault("refuse-read", mtd1), 0); },
                  "Short read on descriptor "},
         }) {
        std::string kept = readFile(board.path(pathEnvData));
        c.spoil();
        ChildRun r = mirror();
        EXPECT_TRUE(r.exited) << c.what;
        EXPECT_EQ(r.status, 1) << c.what;
        EXPECT_EQ(r.out, "*\n") << c.what;
        EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << c.what << ": " << r.err;
        EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0) << c.what;
        ASSERT_EQ(simClearFaults(), 0);
        writeFile(board.path(pathEnvData), kept);
        r = mirror();
        EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, "*\n") << c.what;   // no wait on a stale flag
    }
}

// mtd_copy_file alone ends the process on a failed file step, as it always has.
TEST_F(EnvMirror, TheCopyAloneEndsTheProcessOnAFailedFileStep)
{
    ASSERT_EQ(unlink(board.path(pathEnvData).c_str()), 0);
    clearBusTrace(board);
    ChildRun r = runChild([] { return 7 + mtd_copy_file(pathEnvData, mtd1); });
    EXPECT_TRUE(r.exited);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "Can't open /etc/app_env.data: " + std::string(strerror(ENOENT)) + "\n");
    // The device opened before it is closed by the exit handler.
    EXPECT_EQ(trace(), (Lines{"/dev/mtd1 open", "/dev/mtd1 info size 1048576 erasesize 65536", "/dev/mtd1 close"}));
}

// Mirrors that meet a stale flag together: one breaks it, and the copies
// follow one another, never overlapping. On the machine's clock: the others
// wait for a live holder of the file lock, whose copy takes real time.
TEST_F(EnvMirror, MirrorsWaitingOnAStaleFlagCopyInTurn)
{
    fpgaWrite16(FPGA_FLASH_LOCK, 1);
    clearBusTrace(board);
    std::vector<pid_t> pids;
    for (int i = 0; i < 3; ++i) {
        fflush(nullptr);
        pid_t pid = fork();
        if (pid == 0) {
            if (!freopen("/dev/null", "w", stdout))
                _exit(126);
            exit(env_mirror_to_flash());
        }
        pids.push_back(pid);
    }
    for (pid_t pid : pids) {
        int status = 0;
        waitpid(pid, &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    // Each copy's erase, write and read-back before the next one's erase.
    Lines steps;
    for (const std::string& l : trace())
        if (l.find(" erase ") != std::string::npos || l.find(" write ") != std::string::npos ||
            l.find(" read ") != std::string::npos)
            steps.push_back(l.substr(l.find(' ') + 1, l.find(" offset") - l.find(' ') - 1));
    EXPECT_EQ(steps, (Lines{"erase", "write", "read", "erase", "write", "read", "erase", "write", "read"}));
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0);
    EXPECT_EQ(simFlashContents(mtd1).substr(0, env_stored_size), readFile(board.path(pathEnvData)));
}

// Mirroring switched off while a mirror waits stays off: the mirror returns
// 3 at its next look, copies nothing and leaves the flag 3.
TEST_F(EnvMirror, SwitchedOffWhileWaitingStaysOff)
{
    fpgaWrite16(FPGA_FLASH_LOCK, 1);
    std::string before = simFlashContents(mtd1);
    // Another program switches mirroring off 2.5 s into the wait, by the
    // board's clock, which runs on the mirror's pauses.
    simRunClockOnPauses();
    uint64_t start = simPauses().micros;
    simOnPause([start](const SimPauses& p) {
        if (p.micros - start >= 2500000)
            fpgaWrite16(FPGA_FLASH_LOCK, env_flash_lock_off);
    });
    ChildRun r = mirror();
    EXPECT_EQ(r.out, "-\n-\n-\n");
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), env_flash_lock_off);
    EXPECT_TRUE(simFlashContents(mtd1) == before);
}

// A long-lived caller mirrors as often as it likes: no descriptor stays
// behind from an earlier copy.
// Mirroring switched off while a mirror holds the flag: its release leaves
// the 3, and its result says so. The mirror is held up at its "*" (its
// standard output a full pipe), with the flag taken, until the 3 is written.
TEST_F(EnvMirror, SwitchedOffWhileCopyingStaysOff)
{
    OutputPipe out;
    ASSERT_GT(fillPipe(out), 0u);
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (dup2(out.writeEnd, STDOUT_FILENO) < 0)
            _exit(126);
        setvbuf(stdout, nullptr, _IONBF, 0);
        int rc = env_mirror_to_flash();
        _exit(rc == 3 && env_mirror_copy == 0 ? 30 : rc);
    }
    out.closeWriteEnd();
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (fpgaRead16(FPGA_FLASH_LOCK) != 1 && std::chrono::steady_clock::now() < deadline)
        usleep(1000);
    ASSERT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 1);
    fpgaWrite16(FPGA_FLASH_LOCK, env_flash_lock_off);
    std::string printed = readPipeUntil(out, "*\n", 20);
    EXPECT_NE(printed.find("*\n"), std::string::npos);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 30) << status;
    EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), env_flash_lock_off);
    // The copy it had begun was finished.
    EXPECT_EQ(simFlashContents(mtd1).substr(0, env_stored_size), readFile(board.path(pathEnvData)));
}

TEST_F(EnvMirror, RepeatedCopiesReuseTheirSlots)
{
    auto openDescriptors = [] {
        int n = 0;
        DIR* d = opendir("/proc/self/fd");
        while (d && readdir(d))
            ++n;
        if (d)
            closedir(d);
        return n;
    };
    ChildRun r = runChild([&] {
        if (mtd_copy_file(pathEnvData, mtd1) != 0)
            return 1;
        int after1 = openDescriptors();
        for (int i = 0; i < 50; ++i)
            if (mtd_copy_file(pathEnvData, mtd1) != 0)
                return 2;
        exit(openDescriptors() == after1 ? 0 : 3);
        return 0;
    });
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(traceWith(board, "/dev/mtd1 open").size(), 51u);
    EXPECT_EQ(traceWith(board, "/dev/mtd1 close").size(), 51u);
}

TEST_F(EnvMirror, SetThenMirror)
{
    struct Case {
        std::vector<const char*> argv;
        int result;
        const char* fault;
        Lines entries;   // of the settings file afterwards
    };
    Lines start = storedEntries(readFile(board.path(pathEnvData)));
    Lines withMode = start;
    withMode.push_back("MODE=LAN");
    Lines withWifi = start;
    withWifi.push_back("MODE=WIFI");
    for (const Case& c : {
             Case{{"set-mirror"}, EINVAL, nullptr, start},   // no name: nothing done
             Case{{"set-mirror", "MODE", "LAN"}, 0, nullptr, withMode},
             Case{{"set-mirror", "A=B", "1"}, EINVAL, nullptr, withMode},   // refused name, file mirrored as it is
             Case{{"set-mirror", "MODE", "WIFI"}, 1, "refuse-erase", withWifi},   // updated, not mirrored
             Case{{"set-mirror", "MODE"}, 0, nullptr, start},                     // deleted
         }) {
        ASSERT_EQ(simClearFaults(), 0);
        if (c.fault) {
            ASSERT_EQ(simSetFault(c.fault, mtd1), 0);
        }
        std::string mirrorBefore = simFlashContents(mtd1);
        clearBusTrace(board);
        ChildRun r = runChild([&] {
            exit(env_locked_set_mirror_main(static_cast<int>(c.argv.size()), c.argv.data()));
            return 0;
        });
        std::string what = c.argv.size() > 1 ? c.argv[1] : "no name";
        EXPECT_EQ(r.status, c.result) << what << ": " << r.err;
        if (c.argv.size() < 2) {
            EXPECT_EQ(r.out, "") << what;
            EXPECT_EQ(busTrace(board), Lines{}) << what;
            EXPECT_TRUE(simFlashContents(mtd1) == mirrorBefore) << what;
        }
        std::string file = readFile(board.path(pathEnvData));
        EXPECT_EQ(storedEntries(file), c.entries) << what;
        if (c.argv.size() >= 2 && !c.fault) {
            EXPECT_EQ(simFlashContents(mtd1).substr(0, env_stored_size), file) << what;
        }
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
        EXPECT_EQ(fpgaRead16(FPGA_FLASH_LOCK), 0);
    }
}

}   // namespace
