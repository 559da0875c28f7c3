// talkbackd's command line: nothing starts the unit, --help and --version
// answer, and anything else is refused before any unit starts.
#include "testkit.h"
#include "tools/talkbackd_tool.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

// Differs from the 0 of an answered flag and the 2 of a refusal, so the three outcomes cannot be
// confused.
constexpr int started = 100;   // the child's status when the unit would start

// Runs the parse in a child process, with the program name put in front of the given arguments,
// and maps the start answer to `started`.
ChildRun argsRun(std::vector<std::string> args)
{
    args.insert(args.begin(), "talkbackd");
    return runChild([&] {
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        // The closing null follows the convention for argv; the count passed on leaves it out.
        argv.push_back(nullptr);
        int status = talkbackdArgs(static_cast<int>(args.size()), argv.data());
        return status == talkbackdStart ? started : status;
    });
}

TEST(TalkbackdArgs, OnlyNothingStartsTheUnit)
{
    ChildRun none = argsRun({});
    ASSERT_TRUE(none.exited);
    EXPECT_EQ(none.status, started);
    EXPECT_EQ(none.out + none.err, "");

    std::string usage;
    {
        // The expected help text comes from the help function itself, so its wording may change
        // without touching the flag checks below; just the first line is fixed here.
        Printed p = printedBy([] { talkbackdHelp(0, nullptr); });
        usage = p.out;
    }
    ASSERT_EQ(usage.rfind("usage: talkbackd [--help | --version]\n", 0), 0u) << usage;
    for (const char* help : {"--help", "-h"}) {
        ChildRun run = argsRun({help});
        ASSERT_TRUE(run.exited) << help;
        EXPECT_EQ(run.status, 0) << help;
        EXPECT_EQ(run.out, usage) << help;
        EXPECT_EQ(run.err, "") << help;
    }
    ChildRun version = argsRun({"--version"});
    ASSERT_TRUE(version.exited);
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.out, std::string("talkbackd (talkback) ") + TB_VERSION + "\n");
}

TEST(TalkbackdArgs, AnythingElseIsRefusedWithTheUsageLine)
{
    struct Case {
        std::vector<std::string> args;
        // For two arguments this is the second: --help followed by extra is refused because of
        // extra, not answered. The empty argument is named too, leaving nothing after the space.
        const char* named;   // the argument the refusal names
    };
    const std::vector<Case> cases = {
        {{"--bogus"}, "--bogus"},
        {{"--version=x"}, "--version=x"},
        {{"-x"}, "-x"},
        {{"start"}, "start"},
        {{""}, ""},
        {{"--help", "extra"}, "extra"},
        {{"--version", "--bogus"}, "--bogus"},
        {{"-v"}, "-v"},
    };
    for (const Case& c : cases) {
        ChildRun run = argsRun(c.args);
        ASSERT_TRUE(run.exited) << c.named;
        EXPECT_EQ(run.status, 2) << c.named << ": a refused argument must start no unit";
        EXPECT_EQ(run.out, "") << c.named;
        EXPECT_EQ(run.err,
                  std::string("talkbackd: unknown argument ") + c.named + "\nusage: talkbackd [--help | --version]\n")
            << c.named;
    }
}

}   // namespace
