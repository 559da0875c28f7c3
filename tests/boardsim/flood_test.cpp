// The Encoder unit under a bounded flood of its talkback port: every real
// frame from its peer is played, whatever else arrives.
#include "testkit.h"

#include <gtest/gtest.h>
#include <regex>
#include <string>

namespace {

struct FloodReport {
    unsigned sent = 0, played = 0, lost = 0;
    unsigned long logBytes = 0;
    bool parsed = false;
};

FloodReport parse(const std::string& out)
{
    FloodReport r;
    std::smatch m;
    if (std::regex_search(out, m, std::regex(R"(real frames  sent (\d+), played (\d+), lost (\d+))"))) {
        r.sent = static_cast<unsigned>(std::stoul(m[1]));
        r.played = static_cast<unsigned>(std::stoul(m[2]));
        r.lost = static_cast<unsigned>(std::stoul(m[3]));
        r.parsed = true;
    }
    if (std::regex_search(out, m, std::regex(R"(log +(\d+) bytes)")))
        r.logBytes = std::stoul(m[1]);
    return r;
}

bool underEmulator() { return std::string(TB_EMULATOR).size() > 0; }

TEST(Flood, EveryRealFrameIsPlayedAmongStrangersRuntsAndOversize)
{
    if (!canUnshareNetwork())
        GTEST_SKIP() << "needs the right to make a network namespace";
    // What the unit does with what arrives, not how fast a busy machine lets
    // it: at these rates its socket's 2 MiB hold the flood of 0.7 s or more
    // (of 3.5 s under the emulator, many times slower), longer than any
    // scheduling delay. The full flood of 50,000 a second is a benchmark.
    std::vector<const char*> rates =
        underEmulator() ? std::vector<const char*>{"0", "200"} : std::vector<const char*>{"0", "1000"};
    // The peer's frames come at the link's own rate, one a frame time: the
    // Encoder hands its device no more than it can play on time.
    for (const char* rate : rates) {
        ChildRun run = runBoardsim({"flood", "--rate", rate, "--seconds", "4"},
                                   {.stopAfter = {}, .timeoutSeconds = 60, .ownNetwork = true});
        ASSERT_TRUE(run.exited) << rate << "\n" << run.out << run.err;
        FloodReport r = parse(run.out);
        ASSERT_TRUE(r.parsed) << run.out << run.err;
        EXPECT_GE(r.sent, 20u) << run.out;
        EXPECT_EQ(r.played, r.sent) << "at " << rate << " a second\n" << run.out;
        EXPECT_EQ(r.lost, 0u) << run.out;
        // Start-up's lines, then at most two a second for each of the two
        // refused senders: a bounded log, whatever the rate.
        EXPECT_LT(r.logBytes, 2000u) << "at " << rate << " a second\n" << run.out;
        EXPECT_EQ(run.status, 0) << run.out << run.err;
    }
}

TEST(Flood, RefusesUnboundedRuns)
{
    for (std::vector<std::string> args :
         {std::vector<std::string>{"flood", "--rate", "1000000"}, std::vector<std::string>{"flood", "--seconds", "0"},
          std::vector<std::string>{"flood", "--seconds", "3600"}, std::vector<std::string>{"flood", "--frames", "x"}}) {
        ChildRun run = runBoardsim(args);
        ASSERT_TRUE(run.exited);
        EXPECT_EQ(run.status, 2) << args[1] << " " << args[2];
        EXPECT_NE(run.err.find("boardsim flood: "), std::string::npos) << run.err;
    }
}

}   // namespace
