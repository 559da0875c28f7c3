// Lookups, updates and listings on the settings file.
#include "settings/env_file.h"
#include "settings/env_listing.h"
#include "settings/env_lookup.h"
#include "env_testkit.h"
#include "settings/env_update.h"
#include "tools/settings_entries.h"

#include <cstring>
#include <functional>
#include <gtest/gtest.h>

namespace {

// The explicit length of 17 keeps the NULs that a plain C string would lose: 14 characters of the
// entry, the NUL that closes it, the NUL that ends the list and one more. The test of the name
// "default" relies on this length to find the first byte that a rewrite leaves alone.
const std::string defaultList("company=korvel\0\0\0", 17);

// The tests put a list into the settings file of a temporary board, run one operation on it and
// then judge the file itself, not only the return value. A stored file is a four-byte CRC followed
// by the data area, so offset 4 in the string from stored() is the first byte of the list.
// Operations whose output or exit status matters run in a child. The child's changes to the file
// are seen here, its changes to memory are not.
struct EnvOps : ::testing::Test {
    TempBoard board = decoderBoard();
    // The image is global and the tests share one process, so it is cleared to keep what an
    // earlier test loaded out of the next one.
    void SetUp() override { env_image = {}; }
    void store(const std::string& list) { writeFile(board.path(pathEnvData), storedImage(list)); }
    std::string stored() const { return readFile(board.path(pathEnvData)); }
    std::vector<std::string> entries() const { return storedEntries(stored()); }
};

using Entries = std::vector<std::string>;

// A replace is a removal followed by an append, which is why the changed entry moves to the end.
// Only the first match is removed: from d=1, x, d=2, setting d to 3 leaves x, d=2, d=3, with the
// older duplicate still ahead of the new entry. Deleting a name that is absent counts as success.
TEST_F(EnvOps, UpdatesAppendReplaceAndDelete)
{
    struct Case {
        const char* what;
        std::string list;
        const char* name;
        const char* value;   // null deletes
        Entries after;
    };
    for (const Case& c : {
             Case{"set in the default",
                  defaultList,
                  "PEER_IP",
                  "192.168.0.162",
                  {"company=korvel", "PEER_IP=192.168.0.162"}},
             Case{"replace moves to the end", entryList({"a=1", "b=2", "c=3"}), "a", "9", {"b=2", "c=3", "a=9"}},
             Case{"delete the middle", entryList({"a=1", "b=2", "c=3"}), "b", nullptr, {"a=1", "c=3"}},
             Case{"delete the last", entryList({"a=1", "b=2"}), "b", nullptr, {"a=1"}},
             Case{"delete an absent name", entryList({"a=1"}), "zz", nullptr, {"a=1"}},
             Case{"empty value", entryList({"a=1"}), "e", "", {"a=1", "e="}},
             Case{"into an empty list", entryList({}), "n", "v", {"n=v"}},
             Case{"only the first of two", entryList({"d=1", "x", "d=2"}), "d", "3", {"x", "d=2", "d=3"}},
             Case{"a value with equals", entryList({}), "k", "a=b", {"k=a=b"}},
             // An empty list with bytes behind its end: the entry goes where the list ends.
             Case{"garbage behind an empty list", std::string("\0junk\0\0", 7), "n", "v", {"n=v"}},
         }) {
        store(c.list);
        EXPECT_EQ(env_set_at(pathEnvData, c.name, c.value), 0) << c.what;
        std::string s = stored();
        EXPECT_TRUE(crcMatches(s)) << c.what;
        EXPECT_EQ(storedEntries(s), c.after) << c.what;
    }
}

TEST_F(EnvOps, DeletingTheOnlyEntryLeavesTwoNuls)
{
    // The area starts as "only=1", two NULs and "tail", 12 bytes in all. The bytes behind the list
    // show how much a delete really writes.
    store(entryList({"only=1"}) + "tail");
    ASSERT_EQ(env_set_at(pathEnvData, "only", nullptr), 0);
    std::string s = stored();
    EXPECT_EQ(s.substr(4, 2), std::string(2, '\0'));
    // Only the "on" of "only" was overwritten by the two NULs. From area offset 2 on, the old
    // bytes are still there: "ly=1", two NULs, "tail", then the zeros that fill the area.
    EXPECT_EQ(s.substr(6, 12), std::string("ly=1\0\0tail", 10) + std::string(2, '\0'));
}

TEST_F(EnvOps, SettingDefaultRewritesTheDefaultContents)
{
    // The first entry is longer than the 17 bytes of the default contents, so its remainder shows
    // where the rewrite stopped.
    store(entryList({"aaaaaaaaaaaaaaaaaaaa=1", "b=2"}));
    ASSERT_EQ(env_set_at(pathEnvData, "default", "ignored"), 0);
    std::string s = stored();
    EXPECT_TRUE(crcMatches(s));
    EXPECT_EQ(storedEntries(s), Entries{"company=korvel"});
    // Area offset 17 falls on the last three letters of the old 20-letter name. These bytes lie
    // behind the end of the new list, so they are no longer entries, yet the CRC still covers
    // them.
    EXPECT_EQ(s.substr(4 + 17, 8), std::string("aaa=1\0b=", 8));   // the bytes behind stay
}

TEST_F(EnvOps, RoomCheckAsksForTwiceTheName)
{
    // The list ends 30 bytes before the end of the area.
    std::string filler = "f=" + std::string(env_size - 30 - 3, 'x');
    // The filler takes env_size - 31 bytes and its NUL one more, so the NUL that ends the list
    // sits at env_size - 30. The free room is counted from that NUL, since a new entry starts by
    // overwriting it.
    std::string list = filler + '\0' + '\0';
    store(list);
    std::string before = stored();
    // The check asks for twice the name, the value and 4 bytes: 2 * 10 + 7 + 4 = 31, one more than
    // the 30 free. The entry with its two NULs would take only 20, so the check is stricter than
    // the space needed.
    ChildRun run = runChild([] { return env_set_at(pathEnvData, "ABCDEFGHIJ", "1234567"); });
    // An exit status keeps eight bits, so -1 shows as 255.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Error: environment overflow: \"ABCDEFGHIJ\" does not fit (it asks for 31 bytes, 30 are free); "
                       "nothing written\n");
    EXPECT_EQ(stored(), before);
    // One letter less asks for 2 * 9 + 7 + 4 = 29 bytes, which is within the 30.
    ASSERT_EQ(env_set_at(pathEnvData, "ABCDEFGHI", "1234567"), 0);
    EXPECT_EQ(entries().back(), "ABCDEFGHI=1234567");
}

TEST_F(EnvOps, ReplacingWithAValueThatDoesNotFitKeepsTheOldOne)
{
    std::string filler = "f=" + std::string(env_size - 100, 'x');
    // With "keep=old" in place 88 bytes are free. The 97 in the message also count the 9 bytes
    // that removing the old entry would give back, so the room is worked out for the list without
    // it, before anything is written.
    store(entryList({"keep=old", filler}));
    ChildRun run = runChild([] { return env_set_at(pathEnvData, "keep", std::string(200, 'n').c_str()); });
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Error: environment overflow: \"keep\" does not fit (it asks for 212 bytes, 97 are free); "
                       "nothing written, the stored value is kept\n");
    char buf[16] = "";
    EXPECT_EQ(env_get_at(pathEnvData, "keep", buf, sizeof buf), 0);
    EXPECT_STREQ(buf, "old");
}

TEST_F(EnvOps, UnterminatedListsAreNeverChanged)
{
    struct Case {
        const char* what;
        std::string data;
        const char* name;
    };
    std::string tail = entryList({"a=1"});
    tail.pop_back();   // "a=1\0" then the rest of the area without a NUL
    for (const Case& c : {
             Case{"no NUL at all", std::string(env_size, 'u'), "a"},
             Case{"entries behind the match run off the end", tail + std::string(env_size - tail.size(), 'u'), "a"},
         }) {
        // The CRC is made to match the data, so the refusal can only come from the missing end of
        // the list and not from the check for a damaged file.
        writeFile(board.path(pathEnvData), storedImage(c.data, referenceCrc32(c.data)));
        std::string before = stored();
        ChildRun run = runChild([&] { return env_set_at(pathEnvData, c.name, "2"); });
        EXPECT_EQ(run.status, 22) << c.what;
        EXPECT_EQ(run.err, "## Error: environment not terminated\n") << c.what;
        EXPECT_EQ(stored(), before) << c.what;
        char buf[8] = "same";
        // The lookup is tried only where no entry is complete. In the other case "a=1" has its own
        // NUL and stands before the part that runs off the end.
        if (c.data[0] == 'u') {
            EXPECT_EQ(env_get_at(pathEnvData, c.name, buf, sizeof buf), -1) << c.what;
            EXPECT_STREQ(buf, "same");
        }
    }
}

// The two lookups differ on an absent name: env_get_at returns 0 and env_get returns -1, both
// leaving the buffer alone. A caller of env_get_at must therefore preset its buffer to tell absent
// from found. The size counts the closing NUL: ten digits fit in 11 bytes but not in 10, and a
// value that does not fit is not cut short.
TEST_F(EnvOps, LookupResultsAndBuffers)
{
    store(entryList({"v=val", "e=", "long=0123456789"}));
    struct Case {
        const char* what;
        std::function<int(char*, size_t)> lookup;
        size_t size;
        int result;
        const char* buffer;   // what the buffer holds afterwards ("same" when untouched)
    };
    for (const Case& c : {
             Case{"get_at found", [](char*b, size_t n) { return env_get_at(pathEnvData, "v", b, n); }, 16, 0, "val"},
             Case{"get_at empty value", [](char*b, size_t n) { return env_get_at(pathEnvData, "e", b, n); }, 16, 0, ""},
             Case{"get_at absent", [](char*b, size_t n) { return env_get_at(pathEnvData, "x", b, n); }, 16, 0, "same"},
             Case{"get found", [](char*b, size_t n) { return env_get("v", b, n); }, 16, 0, "val"},
             Case{"get absent", [](char*b, size_t n) { return env_get("x", b, n); }, 16, -1, "same"},
             Case{"exact fit", [](char*b, size_t n) { return env_get_at(pathEnvData, "long", b, n); }, 11, 0,
                  "0123456789"},
             Case{"one byte short", [](char*b, size_t n) { return env_get_at(pathEnvData, "long", b, n); }, 10, -1,
                  "same"},
             Case{"too long, default given",
                  [](char*b, size_t n) { return env_get_default_at(pathEnvData, "long", b, n, "dflt"); }, 10, -1,
                  "dflt"},
             Case{"too long, no default",
                  [](char*b, size_t n) { return env_get_default_at(pathEnvData, "long", b, n, nullptr); }, 10, -1,
                  "same"},
             Case{"absent, no default",
                  [](char*b, size_t n) { return env_get_default_at(pathEnvData, "x", b, n, nullptr); }, 16, -1, "same"},
         }) {
        // The file is compared as well because a lookup with a default can write. A value that is
        // too long must not be replaced by the default, and without a default nothing is stored.
        std::string before = stored();
        char buf[32] = "same";
        EXPECT_EQ(c.lookup(buf, c.size), c.result) << c.what;
        EXPECT_STREQ(buf, c.buffer) << c.what;
        EXPECT_EQ(stored(), before) << c.what;
    }
}

TEST_F(EnvOps, TooLongValueIsReported)
{
    store(entryList({"PEER_IP=" + std::string(40, '1')}));
    ChildRun run = runChild([] {
        char buf[30] = "";
        env_get_default_at(pathEnvData, "PEER_IP", buf, sizeof buf, "192.168.0.162");
        return puts(buf) < 0;
    });
    EXPECT_EQ(run.out, "192.168.0.162\n");
    EXPECT_EQ(run.err, "## Error: \"PEER_IP\" does not fit in 30 bytes\n");
    // The default went to the caller only; the 40-character value is still in the file.
    EXPECT_EQ(entries(), Entries{"PEER_IP=" + std::string(40, '1')});
}

TEST_F(EnvOps, LookupWithDefaultStoresTheDefaultOnce)
{
    store(defaultList);
    char buf[32] = "";
    // The result is -1 although the buffer is filled and the default is stored: it tells that the
    // name was not there before.
    EXPECT_EQ(env_get_default_at(pathEnvData, "PEER_IP", buf, sizeof buf, "192.168.0.162"), -1);
    EXPECT_STREQ(buf, "192.168.0.162");
    EXPECT_EQ((Entries{"company=korvel", "PEER_IP=192.168.0.162"}), entries());
    // Clearing the buffer proves that the second lookup fills it from the file, where the first
    // one left the default; "other" is not used.
    memset(buf, 0, sizeof buf);
    EXPECT_EQ(env_get_default_at(pathEnvData, "PEER_IP", buf, sizeof buf, "other"), 0);
    EXPECT_STREQ(buf, "192.168.0.162");

    ChildRun run = runChild([] {
        char b[32] = "";
        int rc = env_get_default("MISSING", b, sizeof b, "7");
        printf("%s", b);
        // The sign is turned so that a result of -1 becomes exit status 1.
        return -rc;
    });
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.out, "7");
    EXPECT_EQ(run.err, "## Error: \"MISSING\" not defined\n");
    EXPECT_EQ(entries().back(), "MISSING=7");
}

// Neither family signs a damaged file afresh, nor loses its settings to the
// default: the update is refused and the file stays as it was.
TEST_F(EnvOps, ADamagedFileIsNeverSignedAfresh)
{
    std::string d = dataArea(entryList({"keep=1"}));
    // Flipping the low eight bits guarantees a CRC that differs from the right one, while the data
    // stays a well-formed list.
    std::string bad = storedImage(d, referenceCrc32(d) ^ 0xFF);
    struct Case {
        const char* what;
        std::function<int()> op;
        int result;
    };
    for (const Case& c : {
             Case{"set at", [] { return env_set_at(pathEnvData, "n", "1"); }, env_damaged_file},
             Case{"set", [] { return env_set("n", "1"); }, env_damaged_file},
             Case{"set default", [] { return env_set("default", nullptr); }, env_damaged_file},
             Case{"get default at",
                  [] {
                      char b[8] = "";
                      int rc = env_get_default_at(pathEnvData, "n", b, sizeof b, "7");
                      // The buffer exists only in the child, so the child compares it there and
                      // reports the verdict as 0 or 1.
                      return rc == -1 && std::string(b) == "7" ? 0 : 1;
                  },
                  0},
             Case{"get default",
                  [] {
                      char b[8] = "";
                      // "keep" is present with the value 1, yet the caller gets the default 7:
                      // entries under a bad CRC are not used.
                      int rc = env_get_default("keep", b, sizeof b, "7");
                      return rc == -1 && std::string(b) == "7" ? 0 : 1;
                  },
                  0},
             Case{"get at",
                  [] {
                      char b[8] = "x";
                      return env_get_at(pathEnvData, "keep", b, sizeof b) == -1 && std::string(b) == "x" ? 0 : 1;
                  },
                  0},
         }) {
        writeFile(board.path(pathEnvData), bad);
        ChildRun run = runChild(c.op);
        EXPECT_EQ(run.status, c.result) << c.what;
        // Searching backwards from position 0 can match only at the start, so this tests the
        // prefix and leaves the rest of the message open.
        EXPECT_EQ(run.err.rfind("## Error: /etc/app_env.data is damaged (bad CRC)", 0), 0u) << c.what << run.err;
        EXPECT_EQ(stored(), bad) << c.what;
    }
}

// Given names, env_print_file prints bare values and env_print_at prints whole entries: "b" gives
// "x=y" from one and "b=x=y" from the other, since the name ends at the first "=". An entry
// without "=", such as "flag", appears in a full listing but counts as not defined when asked for
// by name. A missing name sets status 1 without stopping the names after it.
TEST_F(EnvOps, Listings)
{
    store(entryList({"a=1", "flag", "b=x=y"}));
    struct Case {
        std::vector<std::string> args;
        bool at;
        std::string out;
        std::string err;
        int status;
    };
    for (const Case& c : {
             Case{{"print"}, false, "a=1\nflag\nb=x=y\n", "", 0},
             Case{{"print", "b"}, false, "x=y\n", "", 0},
             Case{{"print", "zz", "a"}, false, "1\n", "## Error: \"zz\" not defined\n", 1},
             Case{{"print-at", pathEnvData}, true, "a=1\nflag\nb=x=y\n", "", 0},
             Case{{"print-at", pathEnvData, "flag", "b"}, true, "b=x=y\n", "## Error: \"flag\" not defined\n", 1},
             Case{{"print-at"}, true, "", "", 22},
             Case{{"print-at", "/etc/none"}, true, "\r\ncan't find /etc/none !!!\r\n", "", 2},
         }) {
        ChildRun run = runChild([&] {
            // The pointers refer to the strings in the case, which outlive the call. No null
            // pointer closes the array, so the count alone bounds it.
            std::vector<const char*> argv;
            for (const std::string& a : c.args)
                argv.push_back(a.c_str());
            int n = static_cast<int>(argv.size());
            return c.at ? env_print_at(n, argv.data()) : env_print_file(n, argv.data());
        });
        EXPECT_EQ(run.out, c.out) << c.args.size();
        EXPECT_EQ(run.err, c.err) << c.args.size();
        EXPECT_EQ(run.status, c.status) << c.args.size();
    }
}

TEST_F(EnvOps, SetAtMain)
{
    store(entryList({"a=1", "b=2"}));
    const char* deleteArgs[] = {"set-at", pathEnvData, "a"};
    EXPECT_EQ(env_set_at_main(3, deleteArgs), 0);
    EXPECT_EQ(entries(), Entries{"b=2"});
    // Arguments behind the value are ignored. Without a value, as in the call above, the name is
    // deleted.
    const char* setArgs[] = {"set-at", pathEnvData, "c", "3", "ignored"};
    EXPECT_EQ(env_set_at_main(5, setArgs), 0);
    EXPECT_EQ(entries(), (Entries{"b=2", "c=3"}));
    std::string before = stored();
    // The same array with a count of 2 ends before the name, which gives 22 (EINVAL) and leaves
    // the file alone.
    EXPECT_EQ(env_set_at_main(2, setArgs), 22);
    EXPECT_EQ(stored(), before);
}

TEST_F(EnvOps, UpdateOfAnUnreadableFileReturnsErrno)
{
    ChildRun run = runChild([] { return env_set_at("/etc/none", "a", "1"); });
    // Status 2 is ENOENT. The message goes to standard output, unlike the "## Error" lines, which
    // go to standard error.
    EXPECT_EQ(run.status, 2);
    EXPECT_EQ(run.out, "\r\ncan't find /etc/none !!!\r\n");
}

}   // namespace

namespace {

// Names that would forge or lose settings are refused, with nothing written,
// by both update families.
TEST_F(EnvOps, ForbiddenNamesAreRefused)
{
    struct Case {
        const char* what;
        std::string name;
        const char* message;
    };
    const char* forging = "## Error: a setting's name cannot hold \"=\" or a control character\n";
    for (const Case& c : {
             Case{"empty", "", "## Error: a setting's name cannot be empty\n"},
             Case{"holds =", "PEER_IP=10.9.9.9", forging},
             Case{"holds a line end", "X\nPEER_IP", forging},
             Case{"holds a tab", "A\tB", forging},
             Case{"holds DEL", "A\x7F", forging},
         }) {
        store(entryList({"company=korvel", "PEER_IP=127.0.0.1"}));
        std::string before = stored();
        // Both ways in are tried: env_set on the fixed settings file and env_set_at with its path
        // given.
        for (bool fixedFile : {false, true}) {
            ChildRun run = runChild([&] {
                return fixedFile ? env_set(c.name.c_str(), "1") : env_set_at(pathEnvData, c.name.c_str(), "1");
            });
            EXPECT_EQ(run.status, 22) << c.what;
            EXPECT_EQ(run.err, c.message) << c.what;
            EXPECT_TRUE(stored() == before) << c.what << ": the file changed";
        }
    }
    // The name "default" still restores the default contents.
    ASSERT_EQ(env_set_at(pathEnvData, "default", "x"), 0);
    EXPECT_EQ(entries(), Entries{"company=korvel"});
}

}   // namespace
