// A subcommand's table of flags: the one source of its parse and of its
// usage text, so that neither can name a flag the other does not know.
#include "testkit.h"
#include "tools/tool_args.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// A command with a source of two kinds, a flag shown under a family name
// and its hidden sibling, nested options, and a second form showing a flag again.
struct Play {
    enum { in, signal, sizeA, sizeB, net, seed, device };
};
constexpr ToolOption playOptions[] = {
    {Play::in, "--in", "IN.wav", "[", " |"},
    {Play::signal, "--signal", nullptr, "", "]"},
    {Play::sizeA, "--a-size", "BYTES", "[", "]", "--N-size"},
    {Play::sizeB, "--b-size", "BYTES", "[", "]", ""},
    {Play::net, "--net", "PROFILE", "[", ""},
    {Play::seed, "--seed", "N", "[", "]]"},
    {Play::device, "--device", "NAME", "| DIR ", ""},
    {Play::in, {}},
};
static_assert(toolOptionsInOrder(playOptions));

// A named row out of its place, and a row shown again before the flag it shows.
constexpr ToolOption swapped[] = {{1, "--b"}, {0, "--a"}};
constexpr ToolOption againFirst[] = {{1, {}}, {1, "--a"}};
static_assert(!toolOptionsInOrder(swapped) && !toolOptionsInOrder(againFirst));

TEST(ToolOptions, TheUsageShowsEachRowAsTheTableSays)
{
    EXPECT_EQ(toolOptionsUsage(playOptions),
              "[--in IN.wav | --signal] [--N-size BYTES] [--net PROFILE [--seed N]] | DIR --device NAME [--in IN.wav]");
    const ToolCommand play{"play", "DIR", "plays", 1, -1, nullptr, false, playOptions};
    EXPECT_EQ(toolArgs(play), "DIR " + toolOptionsUsage(playOptions));
    const ToolCommand bare{"bare", "DIR", "has no flags", 1, 1, nullptr};
    EXPECT_EQ(toolArgs(bare), "DIR");
}

TEST(ToolOptions, TheParseTakesWhatTheTableNamesAndNothingElse)
{
    struct Case {
        std::vector<std::string> args;
        bool ok;
        std::vector<const char*> values;   // by row; null: not given
        std::vector<bool> given;
        std::string err;
    };
    const std::vector<const char*> none(std::size(playOptions), nullptr);
    for (const Case& c : {
             Case{{}, true, none, {false, false, false, false, false, false, false, false}, ""},
             Case{{"--in", "x.wav", "--signal", "--b-size=7"},
                  true,
                  {"x.wav", nullptr, nullptr, "7", nullptr, nullptr, nullptr, nullptr},
                  {true, true, false, true, false, false, false, false},
                  ""},
             // The family's name in the usage is no flag, nor is a row shown again.
             Case{{"--N-size", "3"}, false, {}, {}, "play: unknown argument --N-size\n"},
             Case{{""}, false, {}, {}, "play: unknown argument \n"},
             Case{{"--signal=1"}, false, {}, {}, "play: --signal takes no value\n"},
             Case{{"--seed"}, false, {}, {}, "play: --seed needs a value\n"},
         }) {
        ToolGiven g;
        std::vector<std::string> args = c.args;
        args.insert(args.begin(), "play");
        ChildRun run = runChild([&] {
            std::vector<char*> argv;
            for (std::string& a : args)
                argv.push_back(a.data());
            return toolParseOptions("play", playOptions, static_cast<int>(argv.size()), argv.data(), 1, &g) ? 0 : 1;
        });
        EXPECT_EQ(run.status, c.ok ? 0 : 1) << args.back();
        EXPECT_EQ(run.err, c.err) << args.back();
        if (!c.ok)
            continue;
        // In this process too, for the values.
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        ASSERT_TRUE(toolParseOptions("play", playOptions, static_cast<int>(argv.size()), argv.data(), 1, &g));
        ASSERT_EQ(g.value.size(), std::size(playOptions));
        for (size_t r = 0; r < g.value.size(); ++r) {
            EXPECT_STREQ(g.value[r], c.values[r]) << "row " << r;
            EXPECT_EQ(g.given[r], c.given[r]) << "row " << r;
        }
    }
}

}   // namespace
