// The board's process list: a process that registers is found, even while
// another process scans the list (and clears the files of ended ones).
#include "board/board.h"
#include "board/sim/board_processes.h"
#include "board/sim/sim_board.h"
#include "maint_testkit.h"
#include "testkit.h"

#include <algorithm>
#include <csignal>
#include <gtest/gtest.h>
#include <sys/stat.h>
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

// A board's registry takes only entries of its own: a link planted in it to
// another board's process file, or the registry itself made a link, names no
// process of this board, and killall never reaches the other board's process.
TEST(BoardProcesses, EntriesPlantedFromAnotherBoardAreNoProcessOfThisOne)
{
    TempBoard other = decoderBoard();
    ASSERT_EQ(simAttachBoard(other.root.c_str()), 0);
    pid_t ravid = startProcessNamed("ravid");
    std::string entry = std::to_string(ravid) + "-ravid";
    std::string theirs = other.root + simProcessesPath + "/" + entry;
    ASSERT_EQ(access(theirs.c_str(), F_OK), 0);

    TempBoard board = encoderBoard();
    ASSERT_EQ(simAttachBoard(board.root.c_str()), 0);
    std::string registry = board.root + simProcessesPath;
    enum class Plant { symlinkEntry, hardLinkEntry, symlinkRegistry };
    for (Plant plant : {Plant::symlinkEntry, Plant::hardLinkEntry, Plant::symlinkRegistry}) {
        std::string mine = registry + "/" + entry;
        if (plant == Plant::symlinkRegistry) {
            ASSERT_EQ(symlink((other.root + simProcessesPath).c_str(), registry.c_str()), 0);
        } else {
            ASSERT_EQ(mkdir(registry.c_str(), 0755), 0);
            if (plant == Plant::symlinkEntry) {
                ASSERT_EQ(symlink(("../../../" + other.root.substr(other.root.rfind('/') + 1) + simProcessesPath + "/" +
                                   entry)
                                      .c_str(),
                                  mine.c_str()),
                          0);
                ASSERT_EQ(access(mine.c_str(), F_OK), 0) << "the planted link reaches the other board";
            } else {
                ASSERT_EQ(link(theirs.c_str(), mine.c_str()), 0);
            }
        }
        int kind = static_cast<int>(plant);
        EXPECT_TRUE(simBoardProcesses().empty()) << kind;
        EXPECT_EQ(boardRunShell("killall ravid"), 1 << 8) << kind;
        EXPECT_TRUE(stillRunning(ravid)) << kind;
        EXPECT_EQ(access(theirs.c_str(), F_OK), 0) << kind << ": the other board's entry was removed";
        if (plant == Plant::symlinkRegistry) {
            ASSERT_EQ(unlink(registry.c_str()), 0);
        } else {
            unlink(mine.c_str());
            ASSERT_EQ(rmdir(registry.c_str()), 0);
        }
    }
    ASSERT_EQ(simAttachBoard(other.root.c_str()), 0);
    ASSERT_EQ(simBoardProcesses().size(), 1u);
    kill(ravid, SIGKILL);
    endingSignal(ravid);
}

}   // namespace
