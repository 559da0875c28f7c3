// Start-up's "PEER_IP" lookup under the settings lock.
#include "app/talkback.h"
#include "board/board_paths.h"
#include "fpga/fpga_window.h"
#include "env_testkit.h"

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
        ChildRun run = runChild(talkbackMain, c.decoder ? ChildOptions{.stopAfter = ">>407... ", .timeoutSeconds = 20, .ownNetwork = true}
                                                        : ChildOptions{.stopAfter = "init Encoders(", .timeoutSeconds = 20, .ownNetwork = true});
        if (!c.decoder) {
            EXPECT_EQ(roleLine(run), std::string("init Encoders(") + c.peer + ")") << run.out << run.err;
        }
        EXPECT_EQ(storedEntries(readFile(board.path(pathEnvData))),
                  (Entries{"company=korvel", std::string("PEER_IP=") + c.peer}));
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

} // namespace
