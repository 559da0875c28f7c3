// The settings image: checksum, name match, entry walk, default contents.
#include "settings/env_crc32.h"
#include "settings/env_text.h"
#include "settings/env_image.h"
#include "env_testkit.h"

#include <gtest/gtest.h>
#include <random>

namespace {

uint32_t crcOf(const std::string& s) { return crc32(0, {reinterpret_cast<const uint8_t*>(s.data()), s.size()}); }

TEST(Crc32, MatchesTheStandardCheckValueAndTheBitwiseDefinition)
{
    EXPECT_EQ(crcOf("123456789"), 0xCBF43926u);
    EXPECT_EQ(crcOf(""), 0u);
    // Every length around the eight-byte loop, and the whole data area.
    std::mt19937 gen(7);
    std::string bytes(env_size, '\0');
    for (char& c : bytes)
        c = static_cast<char>(gen());
    for (size_t len : {1u, 7u, 8u, 9u, 15u, 16u, 17u, 100u, 8187u, 8188u})
        EXPECT_EQ(crcOf(bytes.substr(0, len)), referenceCrc32(bytes.substr(0, len))) << len;
    // A running value continues a CRC over a split buffer.
    uint32_t first = crcOf(bytes.substr(0, 1000));
    EXPECT_EQ(crc32(first, {reinterpret_cast<const uint8_t*>(bytes.data()) + 1000, 3000}),
              referenceCrc32(bytes.substr(0, 4000)));
}

TEST(EnvImage, DefaultEnvironmentIsSeventeenBytes)
{
    EXPECT_EQ(std::string(default_environment.data(), default_environment.size()),
              std::string("company=korvel\0\0\0", 17));
}

TEST(EnvMatch, SelectsByTheTextBeforeTheFirstEquals)
{
    struct Case {
        const char* name;
        const char* entry;
        ptrdiff_t value;   // offset of the value in the entry, -1 for no match
    };
    for (Case c : {
             Case{"PEER_IP", "PEER_IP=192.168.0.162", 8},
             Case{"PEER_IP", "PEER_IPX=1", -1},
             Case{"PEER_IP", "PEER=1", -1},
             Case{"MOD", "MODE=LAN", -1},
             Case{"mode", "MODE=LAN", -1},
             Case{"flag", "flag", -1},
             Case{"A=zzz", "A=1", 2},   // compared only up to its own '='
             Case{"", "=x", 1},
             Case{"", "a=x", -1},
             Case{"v", "v==", 2},
         }) {
        setImage(std::string(c.entry) + '\0' + '\0');
        ptrdiff_t got = env_match(c.name, 0);
        EXPECT_EQ(got, c.value == -1 ? env_no_match : c.value) << c.name << " in " << c.entry;
    }
}

TEST(EnvMatch, NeverReadsPastTheDataArea)
{
    // An entry that fills the area up to its last byte, with no NUL.
    std::string d(env_size, 'A');
    setImage(d);
    EXPECT_EQ(env_match(std::string(env_size + 10, 'A').c_str(), 0), env_no_match);
    EXPECT_EQ(env_match("AAAA", env_size - 2), env_no_match);
}

TEST(EnvWalk, FindsTheEntryAndWhereTheListEnds)
{
    setImage(entryList({"MODEX=1", "MODE=LAN", "flag"}));
    EnvWalk w = env_walk(EnvStep::match, "MODE");
    ASSERT_EQ(w.outcome, EnvWalkOutcome::matched);
    EXPECT_EQ(w.entry, 8u);
    EXPECT_EQ(w.terminator, 16u);
    EXPECT_EQ(std::string(env_image.data.data() + w.value), "LAN");
    EXPECT_EQ(env_walk(EnvStep::match, "MOD").outcome, EnvWalkOutcome::ended);
    w = env_walk(EnvStep::match, "flag");
    EXPECT_EQ(w.outcome, EnvWalkOutcome::ended);
    EXPECT_EQ(w.end, 22u);
}

TEST(EnvWalk, ListingsAndTheEndOfTheArea)
{
    struct Case {
        const char* what;
        std::string data;
        std::string out;
        std::string err;
        EnvWalkOutcome outcome;
    };
    std::string lastByte = std::string(env_size - 4, 'x');
    lastByte[0] = 'k';
    lastByte[1] = '=';
    lastByte = "a=1" + std::string(1, '\0') + lastByte.substr(0, env_size - 5) + '\0';
    for (const Case& c : {
             Case{"all zero", std::string(env_size, '\0'), "", "", EnvWalkOutcome::ended},
             Case{"default", std::string(default_environment.data(), 17), "company=korvel\n", "",
                  EnvWalkOutcome::ended},
             Case{"no equals", entryList({"flag", "a=b"}), "flag\na=b\n", "", EnvWalkOutcome::ended},
             Case{"all non-NUL", std::string(env_size, 'z'), "", "## Error: environment not terminated\n",
                  EnvWalkOutcome::unterminated},
             Case{"last NUL at the last byte", lastByte, "a=1\n" + lastByte.substr(4, env_size - 5) + "\n", "",
                  EnvWalkOutcome::ended},
         }) {
        ASSERT_EQ(c.data.size() <= env_size, true) << c.what;
        ChildRun run = runChild([&] {
            setImage(c.data);
            return static_cast<int>(env_walk(EnvStep::print).outcome);
        });
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.status, static_cast<int>(c.outcome)) << c.what;
    }
}

TEST(EnvWalk, EndsAtTheAreaWhenTheLastNulIsTheLastByte)
{
    std::string d = std::string(env_size - 1, 'q');
    d[0] = 'q';
    d[1] = '=';
    setImage(d + '\0');
    EnvWalk w = env_walk(EnvStep::match, "nothing");
    EXPECT_EQ(w.outcome, EnvWalkOutcome::ended);
    EXPECT_EQ(w.end, env_size);
}

TEST(EnvImage, BytesBehindTheListCountInTheCrcOnly)
{
    std::string a = dataArea(entryList({"a=1"}));
    std::string b = a;
    b[100] = 'x';
    setImage(a);
    env_update_crc();
    uint32_t crcA = env_image.crc;
    setImage(b);
    env_update_crc();
    EXPECT_NE(crcA, env_image.crc);
    EXPECT_EQ(env_walk(EnvStep::match, "a").outcome, EnvWalkOutcome::matched);
    EXPECT_EQ(env_walk(EnvStep::match, "x").outcome, EnvWalkOutcome::ended);
}

}   // namespace

namespace {

// What a line splitter may take for a line break beyond ASCII, character by
// character: C1 controls and U+2028/U+2029 in UTF-8, and bytes 0x80 to 0x9F
// that begin no UTF-8 character; other characters are text.
TEST(EnvText, LineBreaksBeyondAsciiAreFoundWholeCharacterByCharacter)
{
    struct Case {
        std::string text;
        size_t length;
        bool lineBreak;
    };
    for (const Case& c : {
             Case{"a", 1, false}, Case{"\xC2\x85", 2, true},   // NEL
             Case{"\xC2\x80", 2, true},                        // the first C1 control
             Case{"\xC2\x9F", 2, true},                        // the last
             Case{"\xC2\xA0", 2, false},                       // no-break space
             Case{"\xE2\x80\xA8", 3, true},                    // U+2028
             Case{"\xE2\x80\xA9", 3, true},                    // U+2029
             Case{"\xE2\x80\xAA", 3, false},                   // U+202A
             Case{"\xE2\x82\xAC", 3, false},                   // the euro sign: 0x82 inside a character
             Case{"\xF0\x9F\x8E\xA4", 4, false},               // beyond the BMP
             Case{"\x85", 1, true},                            // NEL read as Latin-1
             Case{"\x9F", 1, true}, Case{"\xE9", 1, false},    // a Latin-1 letter
             Case{"\xC0\x85", 1, false},                       // overlong: the lead byte alone, then a lone 0x85
             Case{"\xE2\x80", 1, false},                       // cut short
             Case{"\xED\xA0\x80", 1, false},                   // a surrogate
         }) {
        EnvTextUnit u = env_text_unit(c.text, 0);
        EXPECT_EQ(u.length, c.length) << testing::PrintToString(c.text);
        EXPECT_EQ(u.lineBreak, c.lineBreak) << testing::PrintToString(c.text);
    }
    // The byte after an overlong lead is looked at on its own.
    EXPECT_TRUE(env_text_unit("\xC0\x85", 1).lineBreak);
    EXPECT_EQ(env_name_fault("caf\xC3\xA9"), nullptr);
    EXPECT_NE(env_name_fault("a\xE2\x80\xA8"), nullptr);
    EXPECT_EQ(env_value_fault("5\xE2\x82\xAC\tx"), nullptr);
    EXPECT_NE(env_value_fault("a\x85"), nullptr);
}

}   // namespace
