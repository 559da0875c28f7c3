// The settings reference (manual pages, README) holds to what the programs
// do: the factory values are those `boardmaint defaults` writes on each
// role, and every setting the daemon looks up has its row.
#include "board/board_paths.h"
#include "env_testkit.h"
#include "testkit.h"
#include "tools/settings_reference.h"

#include <gtest/gtest.h>
#include <map>
#include <optional>
#include <regex>
#include <set>

namespace {

using Settings = std::map<std::string, std::string>;

Settings settingsOf(const std::string& board)
{
    Settings settings;
    for (const std::string& e : storedEntries(readFile(board + pathEnvData)))
        settings[e.substr(0, e.find('='))] = e.substr(e.find('=') + 1);
    return settings;
}

struct Role {
    const char* name;
    const char* SettingReference::*factory;
};

TEST(SettingsReference, FactoryValuesAreWhatTheDefaultsWrite)
{
    for (Role role :
         {Role{"decoder", &SettingReference::decoderFactory}, Role{"encoder", &SettingReference::encoderFactory}}) {
        SCOPED_TRACE(role.name);
        TempDir dir;
        std::string board = dir.path + "/unit";
        ASSERT_EQ(runBoardsim({"create", board, "--role", role.name}).status, 0);
        // The unit's own identity, and a Decoder's TX_MODE on either role.
        for (auto [name, value] : {std::pair{"ethaddr", "02:00:00:00:aa:01"}, std::pair{"hostname", "unit-7"},
                                   std::pair{"wifi_ssid", "Stage"}, std::pair{"TX_MODE", "X"}})
            ASSERT_EQ(runBoardsim({"env", board, "set", name, value}).status, 0);
        Settings before = settingsOf(board);
        ChildRun run = runBoardsim({"maint", board, "defaults"});
        ASSERT_EQ(run.status, 0) << run.err;
        Settings after = settingsOf(board);
        for (const SettingReference& s : settingsReference) {
            SCOPED_TRACE(s.name);
            std::string factory = s.*role.factory;
            std::optional<std::string> now;
            if (after.count(s.name))
                now = after[s.name];
            if (factory == "(kept)") {
                EXPECT_EQ(now, before[s.name]);
            } else if (factory == "(removed)") {
                EXPECT_EQ(now, std::nullopt);
            } else if (!factory.empty()) {
                EXPECT_EQ(now, factory);
            }
        }
        // Nothing the defaults write is left out of the reference.
        for (const auto& [name, value] : after) {
            if (name == "company" || (before.count(name) && before[name] == value))
                continue;
            bool listed = false;
            for (const SettingReference& s : settingsReference)
                listed = listed || name == s.name;
            EXPECT_TRUE(listed) << name << "=" << value << " is written by the defaults but not in the reference";
        }
    }
}

TEST(SettingsReference, EverySettingTheDaemonReadsHasItsRow)
{
    // Through the guarded lookup, or the settings file's lookup under the lock.
    std::regex lookup("(?:env_locked_get\\(|env_lookup_default_at\\(pathEnvData, )\"([A-Za-z_]+)\"");
    std::set<std::string> found;
    for (const char* file : {"app/talkback.cpp", "audio/udp_endpoint.cpp"}) {
        std::string code = readFile(std::string(TB_SOURCE_DIR) + "/" + file);
        for (std::sregex_iterator m(code.begin(), code.end(), lookup), end; m != end; ++m) {
            std::string name = (*m)[1];
            found.insert(name);
            bool listed = false;
            for (const SettingReference& s : settingsReference)
                listed = listed || (name == s.name && std::string(s.readBy).find("talkbackd") == 0);
            EXPECT_TRUE(listed) << name << " is read by the daemon (" << file << ") but not listed as such";
        }
    }
    // The peer (one lookup for both roles), the multicast time-to-live and
    // the Encoder's device margin.
    EXPECT_EQ(found, (std::set<std::string>{"MULTICAST_TTL", "PEER_IP", "PLAYOUT_MARGIN_MS"}));
}

}   // namespace
