// Guarded settings access through the simulated board's lock flag.
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "settings/env_node.h"
#include "tools/settings_entries.h"
#include "chip_testkit.h"
#include "env_testkit.h"

#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <csignal>
#include <functional>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

// The board's clock runs on its pauses: a wait costs no real time, and is
// told by the pauses it made. Every holder below that another process plays
// never lets go (stopped), or is played by a hook at a moment of that clock.
struct EnvLocked : ::testing::Test {
    TempBoard board = decoderBoard();
    void SetUp() override
    {
        mapFpgaBanks();
        simRunClockOnPauses();
    }
    void TearDown() override
    {
        simOnPause(nullptr);
        simRunClockOnPauses(false);
        resetFpgaWindow();
    }
    void store(const std::string& list) { writeFile(board.path(pathEnvData), storedImage(list)); }
    std::vector<std::string> entries() const { return storedEntries(readFile(board.path(pathEnvData))); }
};

// The one-second pauses of the flag's wait that `fn` made in this process.
uint64_t flagPausesOf(const std::function<void()>& fn)
{
    uint64_t before = simPauses().count;
    fn();
    return simPauses().count - before;
}

TEST_F(EnvLocked, FreeFlagIsTakenWithoutWaitingAndReleased)
{
    char buf[30] = {};
    EXPECT_EQ(flagPausesOf([&] { EXPECT_EQ(env_locked_get("PEER_IP", buf, sizeof buf, "192.168.0.162"), 0); }), 0u);
    EXPECT_STREQ(buf, "127.0.0.1");
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
}

TEST_F(EnvLocked, FlagLeftHeldIsBrokenAfterTheTimeOut)
{
    fpgaWrite16(FPGA_ENV_LOCK, 1);
    char buf[30] = {};
    SimPauses before = simPauses();
    env_locked_get("PEER_IP", buf, sizeof buf, nullptr);
    // Broken once more than the six seconds have passed: on a clock that
    // moves only by the waits, after the seventh (on the board, whose second
    // may tick in the middle of one, the sixth or the seventh).
    EXPECT_EQ(simPauses().count - before.count, 7u);
    EXPECT_EQ(simPauses().micros - before.micros, 7u * env_lock_wait_micros);
    EXPECT_STREQ(buf, "127.0.0.1");
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
}

TEST_F(EnvLocked, MissingPeerGetsTheDefaultStored)
{
    store(entryList({"company=korvel"}));
    char buf[30] = {};
    EXPECT_EQ(env_locked_get("PEER_IP", buf, sizeof buf, "192.168.0.162"), 0);
    EXPECT_STREQ(buf, "192.168.0.162");
    EXPECT_EQ(entries(), (Entries{"company=korvel", "PEER_IP=192.168.0.162"}));
    EXPECT_TRUE(crcMatches(readFile(board.path(pathEnvData))));
}

TEST_F(EnvLocked, UnusableStoreLeavesTheBufferAsItWas)
{
    ASSERT_EQ(unlink(board.path(pathEnvConfig).c_str()), 0);
    std::string before = readFile(board.path(pathEnvData));
    char buf[30] = {};
    EXPECT_EQ(env_locked_get("PEER_IP", buf, sizeof buf, "192.168.0.162"), 0);
    EXPECT_STREQ(buf, "");
    EXPECT_EQ(readFile(board.path(pathEnvData)), before);
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
}

TEST_F(EnvLocked, PeerLongerThanTheBufferGivesTheDefaultNeverACutAddress)
{
    std::string longPeer = "192.168.100.200.peer.example.net";   // 32 characters
    store(entryList({"PEER_IP=" + longPeer}));
    char buf[30] = {};
    EXPECT_EQ(env_locked_get("PEER_IP", buf, sizeof buf, "192.168.0.161"), 0);
    EXPECT_STREQ(buf, "192.168.0.161");
    EXPECT_EQ(entries(), Entries{"PEER_IP=" + longPeer});
}

TEST_F(EnvLocked, SetRemovesTheMarkerEvenWhenTheUpdateFails)
{
    for (bool fail : {false, true}) {
        writeFile(board.path(pathSetenvMarker), "x");
        if (fail)
            simSetFault("refuse-rename", pathEnvData);
        int status = env_locked_set("MODE", "LAN");
        EXPECT_EQ(status, 0);
        EXPECT_NE(access(board.path(pathSetenvMarker).c_str(), F_OK), 0) << fail;
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
        simClearFaults();
    }
    EXPECT_EQ(entries().back(), "MODE=LAN");
}

TEST_F(EnvLocked, SetAndDelete)
{
    EXPECT_EQ(env_locked_set("A", "1"), 0);
    EXPECT_EQ(entries(), (Entries{"company=korvel", "PEER_IP=127.0.0.1", "A=1"}));
    EXPECT_EQ(env_locked_set("PEER_IP", nullptr), 0);
    EXPECT_EQ(entries(), (Entries{"company=korvel", "A=1"}));
}

TEST_F(EnvLocked, CompareMatchesThePrefixOfTheStoredValue)
{
    store(entryList({"NET=LANX", "W=WIFI", "LONG=" + std::string(70, 'L') + "tail"}));
    struct Case {
        const char* name;
        std::string expected;
        int result;
    };
    for (const Case& c : {
             Case{"NET", "LAN", 1},
             Case{"NET", "LANX", 1},
             Case{"NET", "LANXY", 0},
             Case{"W", "LAN", 0},
             Case{"MISSING", "", 1},
             Case{"MISSING", "LAN", 0},
             Case{"LONG", std::string(70, 'L') + "tail", 1},
             Case{"LONG", std::string(70, 'L') + "tall", 0},
         }) {
        EXPECT_EQ(env_locked_compare(c.name, c.expected.c_str()), c.result) << c.name << " " << c.expected;
    }
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
}

TEST_F(EnvLocked, SetMainWithoutANameLeavesTheFlagAlone)
{
    fpgaWrite16(FPGA_ENV_LOCK, 7);
    const char* args[] = {"set", "K", "V"};
    EXPECT_EQ(flagPausesOf([&] { EXPECT_EQ(env_locked_set_main(1, args), 22); }), 0u);
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 7);
    fpgaWrite16(FPGA_ENV_LOCK, 0);
    EXPECT_EQ(env_locked_set_main(3, args), 0);
    EXPECT_EQ(entries().back(), "K=V");
    EXPECT_EQ(env_locked_set_main(2, args), 0);
    EXPECT_NE(entries().back(), "K=V");
}

}   // namespace

// A step of the wall clock while a guarded lookup waits changes nothing:
// a live holder's flag is not broken at once, a dead one's is broken after
// the time-out, not a year later. The holder and the step are played at
// moments of the board's clock, in the waiting thread.
TEST_F(EnvLocked, WallClockStepDoesNotChangeTheWait)
{
    struct Case {
        const char* what;
        long step;             // seconds the wall clock jumps, at the first pause
        uint64_t holdMicros;   // the live holder releases once the wait reached this; 0: nobody releases
        uint64_t pauses;       // the wait's one-second pauses
    };
    // A wait that ran on the stepped clock would end after one pause (forward)
    // or never (back): a rescuer frees the flag after this many.
    constexpr uint64_t rescue = 30;
    for (const Case& c : {Case{"forward a year, live holder", 365L * 86400, 2500000, 3},
                          Case{"back a year, dead holder", -365L * 86400, 0, 7}}) {
        fpgaWrite16(FPGA_ENV_LOCK, 1);
        SimPauses start = simPauses();
        simOnPause([&](const SimPauses& now) {
            uint64_t count = now.count - start.count;
            uint64_t micros = now.micros - start.micros;
            if (count == 1)
                simStepWallClock(c.step);
            if ((c.holdMicros != 0 && micros >= c.holdMicros) || count >= rescue)
                fpgaWrite16(FPGA_ENV_LOCK, 0);
        });
        char buf[30] = {};
        env_locked_get("PEER_IP", buf, sizeof buf, nullptr);
        simOnPause(nullptr);
        EXPECT_EQ(simPauses().count - start.count, c.pauses) << c.what;
        EXPECT_STREQ(buf, "127.0.0.1") << c.what;
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0) << c.what;
        simStepWallClock(-c.step);
    }
}

namespace {

// Runs `fn` in a child whose standard error goes to `errFile`; its result is
// the exit status.
pid_t spawnWith(const std::string& errFile, const std::function<int()>& fn)
{
    fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        if (!freopen(errFile.c_str(), "w", stderr))
            _exit(126);
        int rc = fn();
        fflush(nullptr);
        _exit(rc);
    }
    return pid;
}

int exitOf(pid_t pid)
{
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A run of many operations behind a stopped holder (a factory import of
// many lines) waits for it once: the first operation gives up on it after its
// bounded wait, the rest ask once and are refused (or go on under the flag)
// at once, with one message for them all.
TEST_F(EnvLocked, ARunWaitsForAStuckHolderOnce)
{
    std::string before = readFile(board.path(pathEnvData));
    pid_t holder = fork();
    if (holder == 0) {
        env_lock_acquire(env_lock_timeout_get);
        raise(SIGSTOP);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
    ASSERT_TRUE(WIFSTOPPED(status));
    constexpr int updates = 13;
    clearBusTrace(board);
    pid_t run = spawnWith(board.path("/tmp/run.err"), [] {
        int refused = 0;
        for (int i = 0; i < updates; ++i) {
            char buf[30] = {};
            env_locked_compare("MODE", "LAN");
            env_locked_lookup("PEER_IP", buf, sizeof buf, nullptr);
            refused += env_locked_update(("N" + std::to_string(i)).c_str(), "1").update == EWOULDBLOCK;
        }
        return refused;
    });
    EXPECT_EQ(exitOf(run), updates);
    // One bounded wait (8 s for the file lock, the comparison's, and a
    // second's pause for the flag), and not one a line: 13 of them took over
    // 150 s. The polls end when the clock's whole second passes the bound.
    uint64_t waited = tracedPauses(board).micros;
    uint64_t bound = 1000000u * env_file_lock_wait(env_lock_timeout_compare);
    EXPECT_GT(waited, bound - 1000000u) << waited;
    EXPECT_LE(waited, bound + env_lock_wait_micros) << waited;
    std::string err = readFile(board.path("/tmp/run.err"));
    auto count = [&err](const std::string& text) {
        size_t n = 0;
        for (size_t at = err.find(text); at != std::string::npos; at = err.find(text, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("The settings lock file /var/run/app_env.lock was held for 8 s by a process that is stopped or "
                    "hung: gave up on it\n"),
              1u)
        << err;
    EXPECT_EQ(count("The settings lock file /var/run/app_env.lock is still held by the process given up on: the "
                    "operations after this one do not wait for it either\n"),
              1u)
        << err;
    EXPECT_EQ(count("## Error: the settings lock cannot be taken: \"N"), size_t{updates}) << err;
    EXPECT_EQ(readFile(board.path(pathEnvData)), before);
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

}   // namespace

// A holder of the file lock that never lets go (hung, or stopped while it
// holds the lock and the flag) is given up on after a bounded wait, with a
// message: lookups and comparisons go on, updates are refused.
TEST_F(EnvLocked, AStuckHolderIsGivenUpOnAfterABoundedWait)
{
    struct Case {
        const char* what;
        bool stopped;   // a process stopped inside the lock; otherwise this process holds the file lock
    };
    for (const Case& c : {Case{"file lock held by a hung process", false}, Case{"holder stopped with SIGSTOP", true}}) {
        std::string before = readFile(board.path(pathEnvData));
        int held = -1;
        pid_t holder = -1;
        if (c.stopped) {
            holder = fork();
            if (holder == 0) {
                env_lock_acquire(env_lock_timeout_get);
                raise(SIGSTOP);
                _exit(0);
            }
            int status = 0;
            ASSERT_EQ(waitpid(holder, &status, WUNTRACED), holder);
            ASSERT_TRUE(WIFSTOPPED(status));
            ASSERT_EQ(fpgaRead16(FPGA_ENV_LOCK), 1);
        } else {
            held = open(board.path(pathEnvLockFile).c_str(), O_RDWR | O_CREAT, 0600);
            ASSERT_GE(held, 0);
            ASSERT_EQ(flock(held, LOCK_EX), 0);
        }
        // Each child's pauses, on its own clock, to a file of its own.
        auto pausing = [this](const char* name, std::function<int()> fn) {
            std::string file = board.path(std::string("/tmp/") + name + ".paused");
            return spawnWith(board.path(std::string("/tmp/") + name + ".err"), [file, fn] {
                uint64_t before = simPauses().micros;
                int rc = fn();
                writeFile(file, std::to_string(simPauses().micros - before));
                return rc;
            });
        };
        auto pausedSeconds = [this](const char* name) {
            return std::stod(readFile(board.path(std::string("/tmp/") + name + ".paused"))) / 1e6;
        };
        pid_t get = pausing("get", [] {
            char buf[30] = {};
            EnvLookup o = env_locked_lookup("PEER_IP", buf, sizeof buf, nullptr);
            return o == EnvLookup::found && strcmp(buf, "127.0.0.1") == 0 ? 0 : 1;
        });
        pid_t set = pausing("set", [] { return env_locked_update("A", "1").update; });
        pid_t compare = pausing("compare", [] { return env_locked_compare("PEER_IP", "127"); });
        EXPECT_EQ(exitOf(compare), 1) << c.what;
        EXPECT_EQ(exitOf(get), 0) << c.what;
        EXPECT_EQ(exitOf(set), EWOULDBLOCK) << c.what;
        // Not before a live holder's longest hold (whole seconds of the
        // clock), and no more than a second's pause for the flag after it:
        // well before the waits of old.
        for (auto [name, wait] : {std::pair{"compare", env_file_lock_wait(env_lock_timeout_compare)},
                                  std::pair{"get", env_file_lock_wait(env_lock_timeout_get)},
                                  std::pair{"set", env_file_lock_wait(env_lock_timeout_get)}}) {
            EXPECT_GT(pausedSeconds(name), wait - 1.0) << c.what << " " << name;
            EXPECT_LE(pausedSeconds(name), wait + 1.0) << c.what << " " << name;
        }
        std::string gaveUp = "The settings lock file /var/run/app_env.lock was held for ";
        for (const char* err : {"/tmp/get.err", "/tmp/compare.err", "/tmp/set.err"})
            EXPECT_EQ(readFile(board.path(err)).rfind(gaveUp, 0), 0u) << c.what << " " << err;
        EXPECT_NE(readFile(board.path("/tmp/set.err"))
                      .find("## Error: the settings lock cannot be taken: \"A\" not written\n"),
                  std::string::npos)
            << c.what;
        EXPECT_EQ(readFile(board.path(pathEnvData)), before) << c.what;
        // The stopped holder's flag was broken by the lookup, and released.
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0) << c.what;
        if (holder > 0) {
            kill(holder, SIGKILL);
            waitpid(holder, nullptr, 0);
        }
        if (held >= 0)
            close(held);
    }
}

// A lock file that cannot be used (a directory, a link, a FIFO at its path,
// or a /var/run that refuses it): an update fails with a message and
// changes nothing, a lookup goes on under the flag with a warning.
TEST_F(EnvLocked, AnUnusableLockFileRefusesUpdates)
{
    struct Case {
        const char* what;
        std::function<void(const std::string& host)> arrange;
        int error;
        std::string warning;
    };
    std::string lockPath = pathEnvLockFile;
    for (const Case& c : {
             Case{"directory", [](const std::string& h) { mkdir(h.c_str(), 0755); }, EISDIR,
                  "Cannot open the settings lock file /var/run/app_env.lock: " + std::string(strerror(EISDIR)) + "\n"},
             Case{"dangling link", [](const std::string& h) { EXPECT_EQ(symlink("/var/run/nowhere", h.c_str()), 0); },
                  ELOOP,
                  "Cannot open the settings lock file /var/run/app_env.lock: " + std::string(strerror(ELOOP)) + "\n"},
             Case{"link to a file",
                  [this](const std::string& h) {
                      writeFile(board.path("/tmp/file"), "");
                      EXPECT_EQ(symlink("/tmp/file", h.c_str()), 0);
                  },
                  ELOOP,
                  "Cannot open the settings lock file /var/run/app_env.lock: " + std::string(strerror(ELOOP)) + "\n"},
             Case{"FIFO", [](const std::string& h) { mkfifo(h.c_str(), 0600); }, EINVAL,
                  "/var/run/app_env.lock is a FIFO, not a regular file: refused\n"},
             Case{"open refused (a read-only /var/run)",
                  [&](const std::string&) { simSetFault("refuse-open", lockPath); }, EACCES,
                  "Cannot open the settings lock file /var/run/app_env.lock: " + std::string(strerror(EACCES)) + "\n"},
         }) {
        std::string host = board.path(pathEnvLockFile);
        unlink(host.c_str());
        rmdir(host.c_str());
        c.arrange(host);
        std::string before = readFile(board.path(pathEnvData));
        fpgaWrite16(FPGA_ENV_LOCK, 0);
        ChildRun set = runChild([] { return env_locked_update("A", "1").update; });
        EXPECT_EQ(set.status, c.error) << c.what;
        EXPECT_EQ(set.err, c.warning + "## Error: the settings lock cannot be taken: \"A\" not written\n") << c.what;
        EXPECT_EQ(readFile(board.path(pathEnvData)), before) << c.what;
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0) << c.what;
        ChildRun get = runChild([] {
            char buf[30] = {};
            return env_locked_lookup("PEER_IP", buf, sizeof buf, nullptr) == EnvLookup::found &&
                           strcmp(buf, "127.0.0.1") == 0
                       ? 0
                       : 1;
        });
        EXPECT_EQ(get.status, 0) << c.what;
        EXPECT_EQ(get.err, c.warning) << c.what;
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0) << c.what;
        ASSERT_EQ(simClearFaults(), 0);
    }
}
