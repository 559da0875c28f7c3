#include "boardsim/demo_report.h"

#include <gtest/gtest.h>

namespace {

TEST(DemoTally, NoFaultHidesAnother)
{
    struct Case {
        uint64_t captured;
        std::vector<uint32_t> played;
        uint64_t underruns;
        size_t lost, injected, repeated;
        bool ok;
    };
    for (const Case& c : {Case{3, {0, 1, 2}, 0, 0, 0, 0, true},
                          // A frame that was never captured stands where a lost one should be.
                          Case{3, {0, 7, 2}, 0, 1, 1, 0, false},
                          Case{3, {0, 1, 1, 2}, 0, 0, 0, 1, false},
                          Case{3, {0, 1, 2}, 1, 0, 0, 0, false},
                          Case{3, {0}, 0, 2, 0, 0, false},
                          Case{0, {}, 0, 0, 0, 0, false}}) {
        SimDemoTally t = simDemoTally(c.captured, c.played, c.underruns);
        EXPECT_EQ(t.lost, c.lost);
        EXPECT_EQ(t.injected, c.injected);
        EXPECT_EQ(t.repeated, c.repeated);
        EXPECT_EQ(t.ok, c.ok) << c.played.size() << " played, " << c.underruns << " underruns";
    }
}

} // namespace
