// Two processes updating their own settings under the lock flag while a
// third holds it for a while: what the flag's read-then-write protocol keeps.
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "env_testkit.h"

#include <chrono>
#include <csignal>
#include <cstdio>
#include <gtest/gtest.h>
#include <set>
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

} // namespace
