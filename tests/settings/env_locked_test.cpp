// Guarded settings access through the simulated board's lock flag.
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "env_testkit.h"

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <gtest/gtest.h>
#include <thread>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

struct EnvLocked : ::testing::Test {
    TempBoard board = decoderBoard();
    void SetUp() override { mapFpgaBanks(); }
    void TearDown() override { resetFpgaWindow(); }
    void store(const std::string& list) { writeFile(board.path(pathEnvData), storedImage(list)); }
    std::vector<std::string> entries() const { return storedEntries(readFile(board.path(pathEnvData))); }
};

double secondsOf(const std::function<void()>& fn)
{
    auto start = std::chrono::steady_clock::now();
    fn();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

TEST_F(EnvLocked, FreeFlagIsTakenWithoutWaitingAndReleased)
{
    char buf[30] = {};
    double s = secondsOf([&] { EXPECT_EQ(env_locked_get("PEER_IP", buf, sizeof buf, "192.168.0.162"), 0); });
    EXPECT_LT(s, 1.0);   // no one-second sleep happened
    EXPECT_STREQ(buf, "127.0.0.1");
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
}

TEST_F(EnvLocked, FlagLeftHeldIsBrokenAfterTheTimeOut)
{
    fpgaWrite16(FPGA_ENV_LOCK, 1);
    char buf[30] = {};
    double s = secondsOf([&] { env_locked_get("PEER_IP", buf, sizeof buf, nullptr); });
    EXPECT_GE(s, 6.0);
    EXPECT_LT(s, 8.5);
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
    double s = secondsOf([&] { EXPECT_EQ(env_locked_set_main(1, args), 22); });
    EXPECT_LT(s, 1.0);
    EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 7);
    fpgaWrite16(FPGA_ENV_LOCK, 0);
    EXPECT_EQ(env_locked_set_main(3, args), 0);
    EXPECT_EQ(entries().back(), "K=V");
    EXPECT_EQ(env_locked_set_main(2, args), 0);
    EXPECT_NE(entries().back(), "K=V");
}

} // namespace

// A step of the wall clock while a guarded lookup waits changes nothing:
// a live holder's flag is not broken at once, a dead one's is broken after
// the time-out, not a year later.
TEST_F(EnvLocked, WallClockStepDoesNotChangeTheWait)
{
    struct Case {
        const char* what;
        long step;             // seconds the wall clock jumps, 0.3 s into the wait
        double holdSeconds;    // the live holder releases after this; 0: nobody releases
        double atLeast, below; // the wait, in seconds
    };
    for (const Case& c : {Case{"forward a year, live holder", 365L * 86400, 2.5, 2.4, 4.5},
                          Case{"back a year, dead holder", -365L * 86400, 0, 6.0, 8.5}}) {
        fpgaWrite16(FPGA_ENV_LOCK, 1);
        // The holder and the clock step are timed from the start of the wait,
        // in the waiting process: a slow fork on a busy machine moves nothing.
        ChildRun run = runChild([&] {
            std::thread holder([&] {
                if (c.holdSeconds > 0) {
                    std::this_thread::sleep_for(std::chrono::duration<double>(c.holdSeconds));
                    fpgaWrite16(FPGA_ENV_LOCK, 0);
                }
            });
            std::thread stepper([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                simStepWallClock(c.step);
            });
            char buf[30] = {};
            double s = secondsOf([&] { env_locked_get("PEER_IP", buf, sizeof buf, nullptr); });
            stepper.join();
            holder.join();
            printf("%.2f", s);
            return 0;
        });
        ASSERT_TRUE(run.exited) << c.what;
        double waited = strtod(run.out.c_str(), nullptr);
        EXPECT_GE(waited, c.atLeast) << c.what;
        EXPECT_LT(waited, c.below) << c.what;
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0) << c.what;
    }
}
