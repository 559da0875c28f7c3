// Processes updating their own settings under the settings lock while
// another holds it: no update may be lost.
#include "fpga/fpga_window.h"
#include "board/sim/flash_model.h"
#include "settings/env_flash.h"
#include "settings/env_locked.h"
#include "settings/env_update.h"
#include "env_testkit.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstring>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
#include <sys/mman.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

constexpr int updatesPerWriter = 200;

pid_t spawn(const std::function<int()>& body, const std::string& errFile)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(errFile.c_str(), "w", stderr))
            _exit(126);
        _exit(body());
    }
    return pid;
}

int waitFor(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(EnvRace, GuardedUpdatesOfTwoWritersWhileAThirdHoldsTheFlag)
{
    TempBoard board = decoderBoard();
    mapFpgaBanks();
    auto holder = spawn(
        [] {
            fpgaWrite16(FPGA_ENV_LOCK, 1);
            sleep(2);
            fpgaWrite16(FPGA_ENV_LOCK, 0);
            return 0;
        },
        board.path("/tmp/holder.err"));
    while (fpgaRead16(FPGA_ENV_LOCK) == 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    std::vector<pid_t> writers;
    for (char prefix : {'A', 'B'}) {
        writers.push_back(spawn(
            [prefix] {
                int failed = 0;
                for (int i = 0; i < updatesPerWriter; ++i) {
                    std::string name = std::string(1, prefix) + std::to_string(i);
                    failed += env_locked_set(name.c_str(), "1") != 0;
                }
                return failed;
            },
            board.path(std::string("/tmp/") + prefix + ".err")));
    }
    for (pid_t w : writers)
        EXPECT_EQ(waitFor(w), 0);
    EXPECT_EQ(waitFor(holder), 0);
    // No update failed with a message (overflow, write failure, unterminated list).
    for (const char* err : {"/tmp/A.err", "/tmp/B.err"})
        EXPECT_EQ(readFile(board.path(err)), "") << err;

    std::vector<std::string> stored = storedEntries(readFile(board.path(pathEnvData)));
    std::set<std::string> found(stored.begin(), stored.end());
    EXPECT_EQ(found.size(), stored.size()) << "an entry is stored twice";
    int lost = 0;
    for (char prefix : {'A', 'B'})
        for (int i = 0; i < updatesPerWriter; ++i)
            lost += found.count(std::string(1, prefix) + std::to_string(i) + "=1") == 0;
    printf("guarded updates lost in races: %d of %d\n", lost, 2 * updatesPerWriter);
    ::testing::Test::RecordProperty("lost_updates", lost);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
    resetFpgaWindow();
}

// A name of three characters and an empty value: 1,200 of them fit the data area.
std::string shortName(char prefix, int i)
{
    const char* digits = "0123456789abcdefghijklmnopqrstuvwxyz";
    return std::string{prefix, digits[i / 36], digits[i % 36]};
}

// Four writers of 300 guarded updates each; mid-way a fifth process that
// holds the lock is killed. Its file lock goes with it; its flag is broken
// after the time-out by one waiter, the others still queued on the file lock.
TEST(EnvRace, FourWritersAndAHolderKilledMidWayLoseNothing)
{
    constexpr int writers = 4;
    constexpr int updates = 300;
    TempBoard board = decoderBoard();
    mapFpgaBanks();
    std::string started = board.path("/tmp/started");
    // Made once the holder holds the lock: the writers wait for it after
    // their first quarter, so that they always meet the killed holder's lock
    // however fast they are.
    std::string holding = board.path("/tmp/holding");
    // Counted by the writers across processes: how many are inside the lock
    // now, and how often one entered while another was inside.
    struct Shared {
        std::atomic<int> inside;
        std::atomic<int> overlaps;
    };
    void* mem = mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(mem, MAP_FAILED);
    Shared* shared = new (mem) Shared{};
    std::vector<pid_t> pids;
    for (int w = 0; w < writers; ++w) {
        char prefix = static_cast<char>('A' + w);
        pids.push_back(spawn(
            [prefix, started, holding, shared] {
                int failed = 0;
                for (int i = 0; i < updates; ++i) {
                    // The guarded update without the marker removal behind
                    // it, so that the writers meet at the lock all the time.
                    env_lock_acquire(env_lock_timeout_get);
                    if (shared->inside.fetch_add(1) != 0)
                        shared->overlaps.fetch_add(1);
                    failed += env_set_at(pathEnvData, shortName(prefix, i).c_str(), "") != 0;
                    shared->inside.fetch_sub(1);
                    env_lock_release();
                    if (i == updates / 4) {
                        writeFile(started + prefix, "");
                        while (access(holding.c_str(), F_OK) != 0)
                            std::this_thread::sleep_for(std::chrono::milliseconds(1));
                    }
                }
                return failed;
            },
            board.path(std::string("/tmp/") + prefix + ".err")));
    }
    // Mid-way: every writer has done a quarter of its updates.
    for (int w = 0; w < writers; ++w)
        while (access((started + static_cast<char>('A' + w)).c_str(), F_OK) != 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
    int held[2];
    ASSERT_EQ(pipe(held), 0);
    pid_t holder = spawn(
        [&] {
            env_lock_acquire(env_lock_timeout_get);
            if (write(held[1], "h", 1) != 1)
                return 1;
            pause();
            return 0;
        },
        board.path("/tmp/holder.err"));
    char c;
    ASSERT_EQ(read(held[0], &c, 1), 1);
    writeFile(holding, "");
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    kill(holder, SIGKILL);
    EXPECT_EQ(waitFor(holder), 128 + SIGKILL);
    close(held[0]);
    close(held[1]);

    for (pid_t p : pids)
        EXPECT_EQ(waitFor(p), 0);
    for (int w = 0; w < writers; ++w) {
        std::string err = std::string("/tmp/") + static_cast<char>('A' + w) + ".err";
        EXPECT_EQ(readFile(board.path(err)), "") << err;
    }
    std::vector<std::string> stored = storedEntries(readFile(board.path(pathEnvData)));
    std::set<std::string> found(stored.begin(), stored.end());
    EXPECT_EQ(found.size(), stored.size()) << "an entry is stored twice";
    int lost = 0;
    for (int w = 0; w < writers; ++w)
        for (int i = 0; i < updates; ++i)
            lost += found.count(shortName(static_cast<char>('A' + w), i) + "=") == 0;
    printf("guarded updates lost, four writers and a killed holder: %d of %d\n", lost, writers * updates);
    printf("entries into the lock while another writer was inside: %d\n", shared->overlaps.load());
    ::testing::Test::RecordProperty("lost_updates_killed_holder", lost);
    EXPECT_EQ(lost, 0);
    EXPECT_EQ(shared->overlaps.load(), 0);
    munmap(mem, sizeof(Shared));
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
    resetFpgaWindow();
}

// A restore from flash (or a copy of the flash to the file) beside a guarded
// update: the file they leave is one that some order of the two gives,
// never the update's load from before the restore written over it.
TEST(EnvRace, RestoringFromFlashBesideAnUpdateLosesNeither)
{
    constexpr int rounds = 150;
    TempBoard board = decoderBoard();
    mapFpgaBanks();
    const std::string before = storedImage(entryList({"company=korvel", "PEER_IP=10.1.1.1"}));
    const std::vector<std::string> flashEntries = {"company=korvel", "FROM=flash"};
    const std::string onFlash = storedImage(entryList(flashEntries));
    ASSERT_EQ(simFlashProgram("/dev/mtd2", 0, {reinterpret_cast<const uint8_t*>(onFlash.data()), onFlash.size()}), 0);
    for (bool restore : {true, false}) {
        int impossible = 0;
        for (int round = 0; round < rounds; ++round) {
            writeFile(board.path(pathEnvData), before);
            int go[2];
            ASSERT_EQ(pipe(go), 0);
            auto atTheSignal = [&go](const std::function<int()>& body) {
                return [&go, body] {
                    close(go[1]);
                    char c;
                    if (read(go[0], &c, 1) != 0 || !freopen("/dev/null", "w", stdout))
                        return 126;
                    return body();
                };
            };
            std::string value = std::to_string(round);
            pid_t copier =
                spawn(atTheSignal([restore] { return restore ? env_restore_from_flash() : env_flash_to_file(); }),
                      board.path("/tmp/copier.err"));
            pid_t updater = spawn(atTheSignal([value] { return env_locked_update("X", value.c_str()).update; }),
                                  board.path("/tmp/updater.err"));
            close(go[0]);
            close(go[1]);
            EXPECT_EQ(waitFor(copier), 0) << readFile(board.path("/tmp/copier.err"));
            EXPECT_EQ(waitFor(updater), 0) << readFile(board.path("/tmp/updater.err"));
            std::vector<std::string> after = storedEntries(readFile(board.path(pathEnvData)));
            std::vector<std::string> updatedLast = flashEntries;
            updatedLast.push_back("X=" + value);
            if (after != flashEntries && after != updatedLast)
                ++impossible;
        }
        printf("%s beside an update: %d of %d rounds ended in a file no order gives\n",
               restore ? "restore-from-flash" : "flash-to-file", impossible, rounds);
        EXPECT_EQ(impossible, 0) << (restore ? "restore-from-flash" : "flash-to-file");
    }
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
    resetFpgaWindow();
}

}   // namespace
