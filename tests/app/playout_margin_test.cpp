// The Encoder's "PLAYOUT_MARGIN_MS": what its audio device's margin is
// taken to be, and what an unusable value costs.
#include "app/talkback.h"
#include "board/board_paths.h"
#include "env_testkit.h"

#include <gtest/gtest.h>

namespace {

TEST(PlayoutMargin, OnlyAWholeNumberOfMillisecondsInRangeIsTaken)
{
    struct Case {
        const char* text;
        uint32_t ms;
    };
    for (Case c : {Case{"40", 40}, Case{"1", 1}, Case{"10000", 10000}, Case{"0200", 200}, Case{"0", 0},
                   Case{"10001", 0}, Case{"99999999999999999999", 0}, Case{"", 0}, Case{"40ms", 0}, Case{" 40", 0},
                   Case{"-40", 0}, Case{"4.5", 0}, Case{"+40", 0}, Case{"0x28", 0}})
        EXPECT_EQ(parsePlayoutMarginMs(c.text), c.ms) << '"' << c.text << '"';
}

std::string lineWith(const std::string& out, const std::string& text)
{
    for (const std::string& l : lines(out))
        if (l.find(text) != std::string::npos)
            return l;
    return "";
}

// A value that cannot be used is said, and the plainest device's margin
// taken; a missing one is not stored, and a good one is used silently.
TEST(PlayoutMargin, TheEncoderSaysWhenItCannotUseTheSetting)
{
    struct Case {
        std::vector<std::string> entries;
        const char* said;   // the line printed, or "" for none
    };
    const std::vector<Case> cases = {
        {{"PEER_IP=127.0.0.1", "PLAYOUT_MARGIN_MS=fast"},
         "PLAYOUT_MARGIN_MS \"fast\" is not a whole number of milliseconds from 1 to 10000: the audio device's "
         "margin is taken as 40 ms"},
        {{"PEER_IP=127.0.0.1", "PLAYOUT_MARGIN_MS=0"},
         "PLAYOUT_MARGIN_MS \"0\" is not a whole number of milliseconds from 1 to 10000: the audio device's "
         "margin is taken as 40 ms"},
        {{"PEER_IP=127.0.0.1", "PLAYOUT_MARGIN_MS=200"}, ""},
        {{"PEER_IP=127.0.0.1"}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entries.back());
        TempBoard board = encoderBoard();
        writeFile(board.path(pathEnvData), storedImage(entryList(c.entries)));
        ChildRun run = runChild(talkbackMain, {.stopAfter = "Encoder Ip=", .timeoutSeconds = 20, .ownNetwork = true});
        ASSERT_NE(run.out.find("Encoder Ip="), std::string::npos) << run.out << run.err;
        EXPECT_EQ(lineWith(run.out, "PLAYOUT_MARGIN_MS"), c.said) << run.out;
        EXPECT_EQ(storedEntries(readFile(board.path(pathEnvData))), c.entries) << "the file was changed";
    }
}

}   // namespace
