// A power cut at any step of a settings update leaves the old image or the
// new one, never a torn or empty file.
#include "board/sim/device_models.h"
#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"
#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "env_testkit.h"
#include "settings/env_update.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

TEST(EnvCrash, PowerCutAtEveryStepLeavesTheOldOrTheNewImage)
{
    struct Writer {
        const char* what;
        std::function<int()> write;
    };
    for (const Writer& w : {
             Writer{"set", [] { return env_set_at(pathEnvData, "NEW", "value"); }},
             Writer{"reset", [] { return env_reset_file(pathEnvData); }},
             Writer{"flash to file", [] { return env_flash_to_file(); }},
             Writer{"restore from flash", [] { return env_restore_from_flash(); }},
         }) {
        TempBoard board = decoderBoard();
        // The flash holds other settings than the file, for the flash writers.
        std::string onFlash = storedImage(entryList({"company=korvel", "FROM=flash"}));
        ASSERT_EQ(simFlashProgram(simEnvFlashDevice, 0,
                                  {reinterpret_cast<const uint8_t*>(onFlash.data()), onFlash.size()}),
                  0);
        std::string old = readFile(board.path(pathEnvData));
        ASSERT_EQ(runChild(w.write).status, 0) << w.what;
        std::string fresh = readFile(board.path(pathEnvData));   // what a finished update leaves
        ASSERT_NE(fresh, old) << w.what;
        int cuts = 0;
        for (int step = 1; step < 100; ++step) {
            writeFile(board.path(pathEnvData), old);
            ChildRun run = runChild([&] {
                simCutPowerAtStep(step);
                return w.write();
            });
            ASSERT_TRUE(run.exited) << w.what << " step " << step;
            std::string now = readFile(board.path(pathEnvData));
            EXPECT_TRUE(now == old || now == fresh) << w.what << ": torn image after a cut at step " << step;
            if (run.status != simPowerCutStatus) {
                EXPECT_EQ(run.status, 0) << w.what << run.err;
                break;
            }
            ++cuts;
        }
        // Open, write, fsync, close, rename and directory sync are each a step.
        EXPECT_GE(cuts, 6) << w.what;
    }
}

}   // namespace

namespace {

// The power-cut-at-STEP switch, set from outside as a user sets it: a sweep
// over every step of each writer of the settings file (the open of the
// temporary copy, its write, fsync and close, the rename and the directory
// sync) leaves the old image or the new one, and a cut after the rename
// leaves the new one.
TEST(EnvCrash, ASweepFromOutsideCutsBetweenEveryStepOfAReplace)
{
    TempDir dir;
    std::string unit = dir.path + "/unit";
    ASSERT_EQ(runBoardsim({"create", unit, "--role", "decoder"}).status, 0);
    std::string old = readFile(unit + pathEnvData);
    std::string onFlash = storedImage(entryList({"company=korvel", "FROM=flash"}));
    std::string flash = readFile(unit + "/sim/flash/mtd2");
    writeFile(unit + "/sim/flash/mtd2", onFlash + flash.substr(onFlash.size()));
    auto leftovers = [&] {
        std::vector<std::string> found;
        DIR* d = opendir((unit + "/etc").c_str());
        while (struct dirent* e = d ? readdir(d) : nullptr)
            if (std::string(e->d_name).rfind("app_env.data.new-", 0) == 0)
                found.push_back(unit + "/etc/" + e->d_name);
        if (d)
            closedir(d);
        return found;
    };
    for (const std::vector<std::string>& writer : std::vector<std::vector<std::string>>{
             {"set", "NEW", "value"},
             {"set-at", pathEnvData, "NEW", "value"},
             {"reset-file", pathEnvData},
             {"flash-to-file"},
             {"restore-from-flash"},
         }) {
        std::vector<std::string> args = {"env", unit};
        args.insert(args.end(), writer.begin(), writer.end());
        const std::string& what = writer[0];
        writeFile(unit + pathEnvData, storedImage(entryList({"company=korvel", "PEER_IP=127.0.0.1", "OLD=1"})));
        old = readFile(unit + pathEnvData);
        ASSERT_EQ(runBoardsim(args).status, 0) << what;
        std::string fresh = readFile(unit + pathEnvData);
        ASSERT_NE(fresh, old) << what;
        int oldAfterCut = 0;
        int freshAfterCut = 0;
        bool finished = false;
        for (int step = 1; step < 30 && !finished; ++step) {
            writeFile(unit + pathEnvData, old);
            std::string kind = "power-cut-at-" + std::to_string(step);
            ASSERT_EQ(runBoardsim({"fault", unit, "set", kind, pathEnvData}).status, 0) << kind;
            ChildRun run = runBoardsim(args);
            ASSERT_EQ(runBoardsim({"fault", unit, "clear"}).status, 0);
            std::string now = readFile(unit + pathEnvData);
            EXPECT_TRUE(now == old || now == fresh) << what << ": torn image after a cut at step " << step;
            if (run.status == 0) {
                EXPECT_EQ(now, fresh) << what << " step " << step;
                finished = true;
            } else {
                ASSERT_EQ(run.status, simPowerCutStatus) << what << " step " << step << ": " << run.err;
                (now == old ? oldAfterCut : freshAfterCut)++;
                // The cut holder's settings lock flag stays set; its temporary copy
                // may stay behind (the next writer removes it; here the test does).
                ASSERT_EQ(runBoardsim({"fpga", unit, "write", "0x4C", "0"}).status, 0);
                for (const std::string& f : leftovers())
                    unlink(f.c_str());
            }
        }
        EXPECT_TRUE(finished) << what;
        // Cut at the open, the write, the fsync, the close and the rename: the
        // old image; after the rename, at the directory sync: the new one.
        EXPECT_EQ(oldAfterCut, 5) << what;
        EXPECT_EQ(freshAfterCut, 1) << what;
    }
    // A regular file is what the kind acts on.
    ChildRun node = runBoardsim({"fault", unit, "set", "power-cut-at-1", "/dev/mtd2"});
    EXPECT_EQ(node.status, 2);
    EXPECT_EQ(node.err, "boardsim fault: power-cut-at-STEP acts on the board's regular files, not on /dev/mtd2\n");
}

}   // namespace
