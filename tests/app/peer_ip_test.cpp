// Start-up's "PEER_IP" lookup under the settings lock.
#include "app/talkback.h"
#include "board/board_paths.h"
#include "fpga/fpga_window.h"
#include "env_testkit.h"
#include "settings/env_image.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

std::string roleLine(const ChildRun& run)
{
    for (const std::string& l : lines(run.out))
        if (l.rfind("init Encoders(", 0) == 0)
            return l;
    return "";
}

TEST(PeerIp, EncoderUsesTheStoredPeer)
{
    TempBoard board = encoderBoard();
    ChildRun run = runChild(talkbackMain, {.stopAfter = "init Encoders(", .timeoutSeconds = 20, .ownNetwork = true});
    EXPECT_EQ(roleLine(run), "init Encoders(127.0.0.1)") << run.out << run.err;
}

TEST(PeerIp, MissingPeerGetsTheRoleDefaultStored)
{
    struct Case {
        bool decoder;
        const char* peer;
    };
    for (Case c : {Case{true, "192.168.0.162"}, Case{false, "192.168.0.161"}}) {
        TempBoard board({c.decoder, c.decoder ? boardIdDecoder : boardId2D54});
        writeFile(board.path(pathEnvData), storedImage(entryList({"company=korvel"})));
        // The units bind the talkback ports: each runs in a network namespace of its own.
        ChildRun run =
            runChild(talkbackMain,
                     c.decoder ? ChildOptions{.stopAfter = ">>407... ", .timeoutSeconds = 20, .ownNetwork = true}
                               : ChildOptions{.stopAfter = "init Encoders(", .timeoutSeconds = 20, .ownNetwork = true});
        if (!c.decoder) {
            EXPECT_EQ(roleLine(run), std::string("init Encoders(") + c.peer + ")") << run.out << run.err;
        }
        EXPECT_EQ(storedEntries(readFile(board.path(pathEnvData))),
                  (Entries{"company=korvel", std::string("PEER_IP=") + c.peer}));
        EXPECT_NE(run.err.find(std::string("PEER_IP is not set in /etc/app_env.data: the ") +
                               (c.decoder ? "Decoder" : "Encoder") + " takes its default peer " + c.peer + "\n"),
                  std::string::npos)
            << run.err;
    }
}

// A settings file that gives no PEER_IP: the unit says on one line why it
// takes its default peer, or names the file it cannot read.
TEST(PeerIp, AFileThatGivesNoPeerIsSaidOnOneLine)
{
    struct Case {
        const char* name;
        bool decoder;
        const char* file;   // nullptr: no file at all
        std::string err;    // the line the unit says
        bool runs;          // else it ends with status 1
    };
    const std::string unterminated(8192, 'x');
    // A damaged file is read by nobody: the Decoder has no peer, the Encoder
    // expects its default one, and nothing is stored into the file.
    const std::string damaged = "PEER_IP cannot be read: the settings file /etc/app_env.data is damaged: the ";
    const Case cases[] = {
        {"empty", true, "", damaged + "Decoder cannot send\n", false},
        {"text", true, "not a settings image\n", damaged + "Decoder cannot send\n", false},
        {"empty", false, "", damaged + "Encoder expects its default peer 192.168.0.161\n", true},
        {"missing", true, nullptr,
         "PEER_IP cannot be read: the settings file /etc/app_env.data cannot be read (No such file or directory): the "
         "Decoder cannot send\n",
         false},
        {"missing", false, nullptr,
         "PEER_IP cannot be read: the settings file /etc/app_env.data cannot be read (No such file or directory): the "
         "Encoder expects its default peer 192.168.0.161\n",
         true},
        {"unterminated", true, unterminated.c_str(),
         "PEER_IP cannot be read: the settings file /etc/app_env.data is damaged: the Decoder cannot send\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + (c.decoder ? " (Decoder)" : " (Encoder)"));
        TempBoard board({c.decoder, c.decoder ? boardIdDecoder : boardId2D54});
        if (c.file)
            writeFile(board.path(pathEnvData), c.file);
        else
            ASSERT_EQ(unlink(board.path(pathEnvData).c_str()), 0);
        // The settings image as a daemon's own new process has it: a short
        // file fills only what it holds.
        auto daemon = [] {
            env_image = {};
            return talkbackMain();
        };
        ChildRun run =
            runChild(daemon,
                     {.stopAfter = c.decoder ? ">>407... " : "Encoder Ip=", .timeoutSeconds = 20, .ownNetwork = true});
        EXPECT_NE(run.err.find(c.err), std::string::npos) << run.out << run.err;
        EXPECT_EQ(run.exited, !c.runs) << run.out << run.err;
        if (!c.runs) {
            EXPECT_EQ(run.status, 1);
        } else if (!c.decoder) {
            EXPECT_NE(run.out.find("\nEncoder Ip=192.168.0.161\n"), std::string::npos) << run.out;
        }
        if (c.file) {
            EXPECT_EQ(readFile(board.path(pathEnvData)), c.file) << "the damaged file was written";
        }
    }
}

TEST(PeerIp, WithoutTheDeviceTableThePeerStaysEmpty)
{
    TempBoard board = encoderBoard();
    ASSERT_EQ(unlink(board.path(pathEnvConfig).c_str()), 0);
    ChildRun run = runChild(talkbackMain, {.stopAfter = "init Encoders(", .timeoutSeconds = 20, .ownNetwork = true});
    EXPECT_EQ(roleLine(run), "init Encoders()") << run.out;
    EXPECT_NE(run.err.find("Cannot parse config file: "), std::string::npos) << run.err;
}

TEST(PeerIp, OverlongPeerIsNeverCut)
{
    TempBoard board = encoderBoard();
    std::string longPeer = "10.0.0.1" + std::string(30, '0');
    writeFile(board.path(pathEnvData), storedImage(entryList({"PEER_IP=" + longPeer})));
    ChildRun run = runChild(talkbackMain, {.stopAfter = "init Encoders(", .timeoutSeconds = 20, .ownNetwork = true});
    EXPECT_EQ(roleLine(run), "init Encoders(192.168.0.161)") << run.out;
    EXPECT_EQ(run.err, "## Error: \"PEER_IP\" does not fit in 30 bytes\n");
    EXPECT_EQ(storedEntries(readFile(board.path(pathEnvData))), Entries{"PEER_IP=" + longPeer});
}

}   // namespace
