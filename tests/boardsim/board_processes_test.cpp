// The board's process list: a process that registers is found, even while
// another process scans the list (and clears the files of ended ones).
#include "board/sim/board_processes.h"
#include "testkit.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

TEST(BoardProcesses, ARegisteringProcessIsNeverClearedByAConcurrentScan)
{
    TempBoard board = decoderBoard();
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    // A scanner clears the files of processes it takes for ended.
    pid_t scanner = fork();
    if (scanner == 0) {
        for (;;)
            simBoardProcesses();
    }
    std::vector<pid_t> registered;
    for (int i = 0; i < 24; ++i) {
        pid_t p = fork();
        if (p == 0) {
            char ok = simRegisterProcess("ravid") == 0 ? 'y' : 'n';
            (void)!write(ready[1], &ok, 1);
            for (;;)
                pause();
        }
        registered.push_back(p);
    }
    for (size_t i = 0; i < registered.size(); ++i) {
        char ok = 0;
        ASSERT_EQ(read(ready[0], &ok, 1), 1);
        EXPECT_EQ(ok, 'y');
    }
    kill(scanner, SIGKILL);
    waitpid(scanner, nullptr, 0);

    std::vector<SimProcess> found = simBoardProcesses();
    for (pid_t p : registered) {
        bool listed = std::any_of(found.begin(), found.end(),
                                  [&](const SimProcess& s) { return s.pid == p && s.name == "ravid"; });
        EXPECT_TRUE(listed) << "process " << p << " lost its registration";
        kill(p, SIGKILL);
        waitpid(p, nullptr, 0);
    }
    close(ready[0]);
    close(ready[1]);
}

} // namespace
