// The factory defaults on a simulated board: the role's settings, the
// identity kept, the printed lines, and one crash-safe write.
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "maint/factory_defaults.h"
#include "maint/maint_paths.h"
#include "env_testkit.h"
#include "settings/env_update.h"

#include <gtest/gtest.h>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

// The settings before a reset. PEER_IP, TX_MODE and MULTICAST_TTL hold values that no reset
// writes, and custom is a name the stock file lacks, so what became of these four tells which base
// the reset started from.
const Entries unit = {"company=korvel",
                      "ethaddr=02:00:00:00:00:07",
                      "PEER_IP=127.0.0.1",
                      "hostname=unit-7",
                      "wifi_ssid=Studio Talkback",
                      "MULTICAST_TTL=4",
                      "TX_MODE=MULTI",
                      "custom=kept"};

// Gives the whole expected standard output, compared for equality, so the dots and spaces count. A
// missing identity setting is passed as "" and still has its line, which then ends in "is " with
// nothing after it.
std::string printedFor(const std::string& ethaddr, const std::string& hostname, const std::string& ssid)
{
    return "backup ethaddr,ssid.......!\nethaddr  is " + ethaddr + "\nhostname is " + hostname + "\nssid     is " +
           ssid + "\nload default env .........!\nwrite ethaddr,ssid........!\n";
}

// Turns the stored entries into a lookup by name. Their order is lost and the last of two equal
// names wins, so a check of order has to compare the entries themselves.
std::map<std::string, std::string> settingsOf(const Entries& entries)
{
    std::map<std::string, std::string> m;
    for (const std::string& e : entries) {
        size_t eq = e.find('=');
        // Only the first '=' splits, so "a=b=c" gives a the value "b=c". An entry without '='
        // becomes a name with an empty value.
        m[e.substr(0, eq)] = eq == std::string::npos ? "" : e.substr(eq + 1);
    }
    return m;
}

// Runs the reset in a child process and hands back its exit status and both outputs, so that a
// test can compare what was printed.
ChildRun runDefaults()
{
    // Mapped here, for the board of the moment: the child inherits the window,
    // and anything mapFpgaBanks prints stays out of the output compared.
    resetFpgaWindow();
    mapFpgaBanks();
    // An exit status holds one byte: the mask turns a result of -1 into 0xFF, the value the
    // failure tests look for.
    return runChild([] { return restoreFactoryDefaults() & 0xFF; });
}

// What the step-by-step reset leaves: the stock file copied over the
// settings, then every row written with the store's own update, one by one.
Entries stepByStep(const TempBoard& board, const Entries& identity, bool decoder)
{
    std::string stock = readFile(board.path(pathDefaultEnv));
    // This is a path as the board sees it. The child gives it to the store as it stands, while the
    // test's own reads and writes go through board.path to reach the same file on the host.
    std::string scratch = "/tmp/step-by-step";
    // An empty stock text makes the current settings the base instead, as the reset itself does
    // without a usable stock file.
    writeFile(board.path(scratch), stock.empty() ? readFile(board.path(pathEnvData)) : stock);
    // The child stops with status 1 at the first update that fails, so a half-written scratch file
    // is reported below and not just compared.
    ChildRun run = runChild([&] {
        // The identity goes in before the table. Each update moves its entry to the end, and the
        // caller compares entry for entry, so the order of the writes is part of the expected
        // result.
        for (const std::string& e : identity) {
            size_t eq = e.find('=');
            if (env_set_at(scratch.c_str(), e.substr(0, eq).c_str(), e.substr(eq + 1).c_str()) != 0)
                return 1;
        }
        // The role's own rows come first and the rows common to both roles are appended behind
        // them. A null value stands for removal: TX_MODE has to be gone from the Encoder's
        // settings.
        std::vector<std::pair<const char*, const char*>> table =
            decoder ? std::vector<std::pair<const char*, const char*>>{{"ipaddr", "192.168.0.162"},
                                                                       {"RX_TYPE", "SLAVE1"},
                                                                       {"PEER_IP", "192.168.0.161"}}
                    : std::vector<std::pair<const char*, const char*>>{{"ipaddr", "192.168.0.161"},
                                                                       {"AUDIO_PORT", "HDMI-SPDIF"},
                                                                       {"PEER_IP", "192.168.0.162"},
                                                                       {"TX_MODE", nullptr}};
        // Changing the order of these rows changes the order of the entries in the scratch file,
        // and with it the comparison in the test of both roles, even when each value stays the
        // same.
        for (auto [n, v] : std::vector<std::pair<const char*, const char*>>{{"GRP_IP", "227.2.2.8"},
                                                                            {"MULTICAST", "DISABLE"},
                                                                            {"FACTORY_RESET", "1"},
                                                                            {"FrequencyBand", "5.2"},
                                                                            {"DHCP", "OFF"},
                                                                            {"bootdelay", "1"},
                                                                            {"baudrate", "38400"},
                                                                            {"serverip", "192.168.0.12"},
                                                                            {"gatewayip", "192.168.0.1"},
                                                                            {"gateway", "192.168.0.1"},
                                                                            {"netmask", "255.255.255.0"},
                                                                            {"MODE", "LAN"}})
            table.push_back({n, v});
        for (auto [n, v] : table)
            if (env_set_at(scratch.c_str(), n, v) != 0)
                return 1;
        return 0;
    });
    // An EXPECT is used because the function returns a value: an ASSERT returns without one and
    // compiles only in a void function.
    EXPECT_EQ(run.status, 0) << run.err;
    // The scratch file is read back through the same parser as the real settings, so both sides of
    // the comparison are plain lists of entries.
    return storedEntries(readFile(board.path(scratch)));
}

TEST(FactoryDefaults, BothRolesKeepTheIdentityAndTakeTheirSettings)
{
    // expected lists settings that must have exactly these values; other settings may be present
    // as well. absent lists names that must not be there at all.
    struct Case {
        bool decoder;
        std::map<std::string, std::string> expected;
        std::vector<std::string> absent;
    };
    // MULTICAST_TTL is 4 in unit and no row of the step-by-step table writes it, so the 1 expected
    // here can only come from the stock file.
    std::map<std::string, std::string> common = {{"ethaddr", "02:00:00:00:00:07"},
                                                 {"hostname", "unit-7"},
                                                 {"wifi_ssid", "Studio Talkback"},
                                                 {"FACTORY_RESET", "1"},
                                                 {"bootdelay", "1"},
                                                 {"DHCP", "OFF"},
                                                 {"MODE", "LAN"},
                                                 {"GRP_IP", "227.2.2.8"},
                                                 {"MULTICAST", "DISABLE"},
                                                 {"FrequencyBand", "5.2"},
                                                 {"baudrate", "38400"},
                                                 {"serverip", "192.168.0.12"},
                                                 {"gatewayip", "192.168.0.1"},
                                                 {"gateway", "192.168.0.1"},
                                                 {"netmask", "255.255.255.0"},
                                                 {"MULTICAST_TTL", "1"}};
    // Works on a copy of the role's settings. insert leaves a name that is already there alone, so
    // a role's value would win over a common one.
    auto with = [&](std::map<std::string, std::string> m) {
        m.insert(common.begin(), common.end());
        return m;
    };
    // Some values here have no row in the step-by-step table and show the stock file coming
    // through: AUDIO_PORT and TX_MODE on the Decoder, RX_TYPE on the Encoder.
    for (const Case& c : {
             Case{true,
                  with({{"ipaddr", "192.168.0.162"},
                        {"PEER_IP", "192.168.0.161"},
                        {"RX_TYPE", "SLAVE1"},
                        {"AUDIO_PORT", "LINE-IN"},
                        {"TX_MODE", "UNICAST"}}),
                  {"custom"}},
             Case{false,
                  with({{"ipaddr", "192.168.0.161"},
                        {"PEER_IP", "192.168.0.162"},
                        {"AUDIO_PORT", "HDMI-SPDIF"},
                        {"RX_TYPE", "NONE"}}),
                  {"custom", "TX_MODE"}},
         }) {
        // Each role gets a board of its own, so nothing the first reset wrote is there for the
        // second.
        TempBoard board = c.decoder ? decoderBoard() : encoderBoard();
        // The stock file defines TX_MODE for both roles: the Encoder's reset removes it.
        ASSERT_EQ(settingsOf(storedEntries(readFile(board.path(pathDefaultEnv)))).count("TX_MODE"), 1u);
        writeFile(board.path(pathEnvData), storedImage(entryList(unit)));
        // The marker is put in place first, so that its absence after the reset proves a removal.
        writeFile(board.path(pathSetenvMarker), "");
        ChildRun run = runDefaults();
        EXPECT_EQ(run.status, 0) << run.err;
        EXPECT_EQ(run.out, printedFor("02:00:00:00:00:07", "unit-7", "Studio Talkback"));
        EXPECT_EQ(run.err, "");
        // Read once, so the CRC, the single values and the order of the entries are all checked on
        // the same bytes.
        std::string after = readFile(board.path(pathEnvData));
        EXPECT_TRUE(crcMatches(after));
        std::map<std::string, std::string> settings = settingsOf(storedEntries(after));
        // operator[] gives an empty string for a missing name. No expected value is empty, so a
        // setting that is missing fails here too.
        for (const auto& [name, value] : c.expected)
            EXPECT_EQ(settings[name], value) << name << (c.decoder ? " on the Decoder" : " on the Encoder");
        // count is used because operator[] would create the name it looks for.
        for (const std::string& name : c.absent)
            EXPECT_EQ(settings.count(name), 0u) << name;
        // The same image, entry for entry, as the reset done step by step.
        EXPECT_EQ(storedEntries(after),
                  stepByStep(board, {"ethaddr=02:00:00:00:00:07", "hostname=unit-7", "wifi_ssid=Studio Talkback"},
                             c.decoder));
        // access must fail: the reset takes the marker away.
        EXPECT_NE(access(board.path(pathSetenvMarker).c_str(), F_OK), 0);
        // The flag is read after the child has ended, through the window that runDefaults mapped:
        // a reset that ends normally has to give the settings lock back.
        EXPECT_EQ(fpgaRead16(FPGA_ENV_LOCK), 0);
    }
}

TEST(FactoryDefaults, IdentityIsCarriedWholeAndAMissingOneIsNotWritten)
{
    TempBoard board = decoderBoard();
    std::string longName(100, 'n');
    // There is no hostname entry here, and the Wi-Fi name is 100 characters long, so a backup into
    // a short buffer would show as a cut name.
    writeFile(board.path(pathEnvData),
              storedImage(entryList({"company=korvel", "ethaddr=02:00:00:00:00:09", "wifi_ssid=" + longName})));
    ChildRun run = runDefaults();
    EXPECT_EQ(run.status, 0) << run.err;
    // The missing hostname is printed as empty, but no empty value is written: the stock file's
    // name stays, as the last check shows.
    EXPECT_EQ(run.out, printedFor("02:00:00:00:00:09", "", longName));
    std::map<std::string, std::string> settings = settingsOf(storedEntries(readFile(board.path(pathEnvData))));
    EXPECT_EQ(settings["wifi_ssid"], longName);
    EXPECT_EQ(settings["ethaddr"], "02:00:00:00:00:09");
    EXPECT_EQ(settings["hostname"], "decoder");   // the stock file's
}

TEST(FactoryDefaults, WithoutAUsableStockFileTheCurrentSettingsAreTheBase)
{
    // spoil damages the stock file on the host before the reset runs. A failed ASSERT inside it
    // leaves only the lambda, and the test goes on with its checks.
    struct Case {
        const char* what;
        std::function<void(const TempBoard&)> spoil;
    };
    for (const Case& c : {
             Case{"missing", [](const TempBoard& b) { ASSERT_EQ(unlink(b.path(pathDefaultEnv).c_str()), 0); }},
             Case{"bad CRC",
                  [](const TempBoard& b) {
                      std::string s = readFile(b.path(pathDefaultEnv));
                      // One flipped bit keeps the length right, so the CRC is what gives the file
                      // away.
                      s[3] = static_cast<char>(s[3] ^ 1);
                      writeFile(b.path(pathDefaultEnv), s);
                  }},
             Case{"short", [](const TempBoard& b) { writeFile(b.path(pathDefaultEnv), "ethaddr=00"); }},
         }) {
        TempBoard board = encoderBoard();
        c.spoil(board);
        writeFile(board.path(pathEnvData), storedImage(entryList(unit)));
        ChildRun run = runDefaults();
        EXPECT_EQ(run.status, 0) << c.what << run.err;
        EXPECT_EQ(run.out, printedFor("02:00:00:00:00:07", "unit-7", "Studio Talkback")) << c.what;
        // The warning belongs on standard error; standard output stays the same as with a good
        // stock file.
        EXPECT_NE(run.err.find("Warning: /etc/default.env"), std::string::npos) << c.what << run.err;
        std::map<std::string, std::string> settings = settingsOf(storedEntries(readFile(board.path(pathEnvData))));
        // custom=kept and a MULTICAST_TTL of 4 are unit's values. With the stock file as the base,
        // custom would be gone and the TTL would be 1.
        EXPECT_EQ(settings["custom"], "kept") << c.what;
        EXPECT_EQ(settings["MULTICAST_TTL"], "4") << c.what;
        EXPECT_EQ(settings["PEER_IP"], "192.168.0.162") << c.what;
        EXPECT_EQ(settings["ethaddr"], "02:00:00:00:00:07") << c.what;
        // The role's rows apply to this base as well: unit holds TX_MODE=MULTI, and the Encoder's
        // reset removes it.
        EXPECT_EQ(settings.count("TX_MODE"), 0u) << c.what;
    }
}

TEST(FactoryDefaults, AFailedWriteIsTheResultAndChangesNothing)
{
    TempBoard board = decoderBoard();
    writeFile(board.path(pathEnvData), storedImage(entryList(unit)));
    std::string before = readFile(board.path(pathEnvData));
    // The fault is set after the settings were written and before the child starts, so it meets
    // the reset's own replacement of the file.
    ASSERT_EQ(simSetFault("refuse-rename", pathEnvData), 0);
    ChildRun run = runDefaults();
    EXPECT_EQ(run.status, 0xFF);   // -1
    // The old image must be there byte for byte, since the new one takes the name only by the
    // rename.
    EXPECT_EQ(readFile(board.path(pathEnvData)), before);
}

TEST(FactoryDefaults, UnreadableSettingsAreNeverReplaced)
{
    TempBoard board = decoderBoard();
    ASSERT_EQ(unlink(board.path(pathEnvData).c_str()), 0);
    ASSERT_EQ(mkdir(board.path(pathEnvData).c_str(), 0755), 0);   // a read error other than a missing file
    ChildRun run = runDefaults();
    EXPECT_EQ(run.status, 0xFF);
    struct stat st;
    ASSERT_EQ(stat(board.path(pathEnvData).c_str(), &st), 0);
    // The directory must still be there: a reset that went on after the failed read could have put
    // a new file, without the unit's identity, in its place.
    EXPECT_TRUE(S_ISDIR(st.st_mode));
}

// A damaged settings file holds no identity that can be trusted: the
// defaults are not written over it, and it is left for its repair.
TEST(FactoryDefaults, ADamagedSettingsFileIsNeverReplaced)
{
    TempBoard board = decoderBoard();
    std::string damaged = storedImage(entryList(unit));
    // A single bit is changed, so the length is right and the entries still look plausible; only
    // the CRC tells that they are damaged.
    damaged[10] = static_cast<char>(damaged[10] ^ 1);
    writeFile(board.path(pathEnvData), damaged);
    ChildRun run = runDefaults();
    EXPECT_EQ(run.status, 0xFF);
    // rfind from position 0 gives 0 only when the text starts there, so this error must be the
    // first thing on standard error.
    EXPECT_EQ(run.err.rfind("## Error: /etc/app_env.data is damaged (bad CRC)", 0), 0u) << run.err;
    EXPECT_EQ(readFile(board.path(pathEnvData)), damaged);
}

// A FIFO at the settings file is refused at once: a read that waited for a
// writer would hold the settings lock for good.
TEST(FactoryDefaults, AFifoAtTheSettingsFileIsRefusedWithoutWaiting)
{
    TempBoard board = decoderBoard();
    ASSERT_EQ(unlink(board.path(pathEnvData).c_str()), 0);
    ASSERT_EQ(mkfifo(board.path(pathEnvData).c_str(), 0644), 0);
    ChildRun run = runDefaults();
    // This is checked before the status, which says something about the result only when the child
    // ended by itself.
    ASSERT_TRUE(run.exited) << "the defaults waited on the FIFO";
    EXPECT_EQ(run.status, 0xFF);
    EXPECT_NE(run.err.find("/etc/app_env.data is a FIFO, not a regular file: refused\n"), std::string::npos) << run.err;
    struct stat st;
    ASSERT_EQ(stat(board.path(pathEnvData).c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A power cut at any step leaves the old image or the new one: never a unit
// without its MAC address.
TEST(FactoryDefaults, PowerCutLeavesTheOldOrTheNewImage)
{
    TempBoard board = decoderBoard();
    writeFile(board.path(pathEnvData), storedImage(entryList(unit)));
    std::string old = readFile(board.path(pathEnvData));
    // A run without a cut supplies the new image. The loop compares with it byte for byte, which
    // works because the same settings give the same image each time.
    ASSERT_EQ(runDefaults().status, 0);
    std::string fresh = readFile(board.path(pathEnvData));
    // If both images were equal, the comparison in the loop could not tell an old file from a new
    // one.
    ASSERT_NE(fresh, old);
    int cuts = 0;
    // The loop ends at the first run that gets through before its cut is due. The limit of 100
    // only stops it if no run ever does.
    for (int step = 1; step < 100; ++step) {
        // Each round starts from the old image again, because a cut after the rename leaves the
        // new one behind.
        writeFile(board.path(pathEnvData), old);
        fpgaWrite16(FPGA_ENV_LOCK, 0);   // a cut holder never releases the flag
        // The cut is armed inside the child, so it ends that process and not the test. The child
        // inherits the window that runDefaults mapped above.
        ChildRun run = runChild([&] {
            simCutPowerAtStep(step);
            return restoreFactoryDefaults() & 0xFF;
        });
        ASSERT_TRUE(run.exited) << "step " << step;
        std::string now = readFile(board.path(pathEnvData));
        EXPECT_TRUE(now == old || now == fresh) << "torn settings after a cut at step " << step;
        EXPECT_EQ(settingsOf(storedEntries(now))["ethaddr"], "02:00:00:00:00:07") << "step " << step;
        // Any other status means that the step number lies beyond the reset's last step: the reset
        // finished, so it must have succeeded.
        if (run.status != simPowerCutStatus) {
            EXPECT_EQ(run.status, 0) << run.err;
            break;
        }
        ++cuts;
    }
    // Open, write, fsync, close, rename, directory sync, marker removal.
    EXPECT_GE(cuts, 6);
}

}   // namespace
