// A power cut at any step of a settings update leaves the old image or the
// new one, never a torn or empty file.
#include "board/sim/device_models.h"
#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"
#include "settings/env_file.h"
#include "settings/env_flash.h"
#include "env_testkit.h"
#include "settings/env_update.h"

#include <gtest/gtest.h>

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
        ASSERT_EQ(simFlashProgram(simEnvFlashDevice, 0, {reinterpret_cast<const uint8_t*>(onFlash.data()), onFlash.size()}), 0);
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

} // namespace
