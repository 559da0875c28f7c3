// The chip tool as a user runs it: boardsim ctl DIR SUBCOMMAND ...
#include "board/board_paths.h"
#include "board/sim/chip_models.h"
#include "board/sim/sim_board.h"
#include "chip_testkit.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <gtest/gtest.h>
#include <unistd.h>

namespace {

// Runs boardsim in child processes and checks what a user gets: exit status, standard output and
// standard error. ctl inserts the subcommand word and the board's root, so the cases list only
// what follows them. Status 0 means done, 1 that a chip or device refused and 2 that the arguments
// were bad, while a refused SPI message in the AK5701 set-up ends in an abort. Registers, faults
// and the bus trace belong to the board and outlast a single run, so one child can set a fault
// that the next one meets, and the test can read afterwards what reached the chips.
ChildRun ctl(const TempBoard& board, std::vector<std::string> args)
{
    args.insert(args.begin(), {"ctl", board.root});
    return runBoardsim(args);
}

TEST(ChipTool, HelpListsEverySubcommand)
{
    TempBoard board = decoderBoard();
    ChildRun run = ctl(board, {"--help"});
    EXPECT_TRUE(run.exited && run.status == 0);
    // The spaces around each synopsis tie it to the start of a help entry, so the same text inside
    // a longer word does not count.
    for (const char* sub : {"spi-init", "spi-mode DEV", "ak5701 DEV RATE PORT", "max9850 RATE", "max9850-rate RATE",
                            "gv760x read ADDR | write ADDR VALUE", "ics307 HEXBYTES", "codec CMD",
                            "codec-word WORD1 WORD2", "i2c read CHIP REG LEN | write CHIP REG BYTE...", "fpga-version"})
        EXPECT_NE(run.out.find(std::string("  ") + sub + " "), std::string::npos) << sub << "\n" << run.out;
    // Help must also work without a board directory, with the same text.
    EXPECT_EQ(runBoardsim({"ctl", "--help"}).out, run.out);
}

TEST(ChipTool, MalformedInputGetsAMessageAndStatusTwo)
{
    TempBoard board = decoderBoard();
    struct Case {
        std::vector<std::string> args;
        const char* message;
    };
    // Many values sit one past a limit: 65536 for 16 bits, 0x100000000 for 32 bits, 0x100 for a
    // register and 45 for a record's 44 data bytes. "8k" and "0x" show that a number must be
    // complete: a leading digit or a bare prefix is not enough.
    const Case cases[] = {
        {{"max9850", "8k"}, "RATE must be a number"},
        {{"max9850-rate", "-8000"}, "RATE must be a number"},
        {{"spi-mode", "3"}, "DEV must be a number from 0 to 2"},
        {{"ak5701", "2", "8000", "0x"}, "PORT must be a number"},
        // Rates the converters do not run.
        {{"max9850", "12345"}, "the MAX9850 does not run at 12345 Hz: RATE must be 8000, 16000, 32000, 44100 or 48000"},
        {{"max9850-rate", "0"}, "the MAX9850 does not run at 0 Hz"},
        {{"ak5701", "2", "12345", "1"},
         "the AK5701 does not run at 12345 Hz: RATE must be 8000, 16000, 32000, 44100 or 48000"},
        {{"gv760x", "read", "0x10000"}, "ADDR must be a number from 0 to 65535"},
        {{"gv760x", "write", "0x12", "65536"}, "VALUE must be a number from 0 to 65535"},
        {{"gv760x", "peek", "0x12"}, "usage: boardsim ctl DIR gv760x read ADDR"},
        {{"ics307", "ABC"}, "HEXBYTES must be"},
        {{"ics307", "0xZZ"}, "HEXBYTES must be"},
        {{"codec", "ten"}, "CMD must be a number"},
        {{"codec", "0x100000000"}, "CMD must be a number from 0 to 4294967295"},
        {{"codec-word", "1", "0x100000000"}, "WORD2 must be a number from 0 to 4294967295"},
        {{"i2c", "read", "0x20", "0", "45"}, "LEN must be a number from 0 to 44"},
        {{"i2c", "write", "0x20", "0x100", "1"}, "REG must be a number from 0 to 255"},
        {{"i2c", "write", "0x20", "0"}, "usage: boardsim ctl DIR i2c"},
        {{"spi-init", "now"}, "usage: boardsim ctl DIR spi-init"},
        {{"frobnicate"}, "unknown subcommand frobnicate"},
    };
    for (const Case& c : cases) {
        ChildRun run = ctl(board, c.args);
        EXPECT_TRUE(run.exited) << c.args[0];
        EXPECT_EQ(run.status, 2) << c.args[0] << " " << c.args.back();
        EXPECT_NE(run.err.find(c.message), std::string::npos) << c.args[0] << ": " << run.err;
    }
    // The cases share one board, so a single empty trace at the end covers them together:
    // arguments have to be checked before any device is opened.
    EXPECT_EQ(busTrace(board), std::vector<std::string>{}) << "nothing reached a chip";
}

TEST(ChipTool, SubcommandsReachTheirChips)
{
    TempBoard board = decoderBoard();
    struct Case {
        std::vector<std::string> args;
        const char* out;
    };
    // The order matters, because the reads return what earlier rows wrote on the same board.
    // Reading 0x8012 gives the word written at 0x12, so the top address bit selects no other
    // register. Numbers may be hexadecimal or decimal: the i2c write sends 0x45 and 9, and the
    // read prints them as 45 09.
    const Case cases[] = {
        {{"gv760x", "write", "0x12", "0xBEEF"}, ""},
        {{"gv760x", "read", "0x8012"}, "0xBEEF\n"},
        {{"i2c", "write", "0x20", "0x02", "0x45", "9"}, ""},
        {{"i2c", "read", "0x20", "0x02", "2"}, "45 09\n"},
        {{"ics307", "0A1B2C"}, "3 bytes\n"},
        {{"codec-word", "7", "9"}, ""},
        {{"codec", "0x0B"}, ""},
        {{"spi-mode", "2"}, "\n\n"},
        {{"max9850-rate", "44100"}, ""},
        {{"fpga-version"}, "\n\nFPGA_Version:26112001\n"},
    };
    for (const Case& c : cases) {
        ChildRun run = ctl(board, c.args);
        EXPECT_TRUE(run.exited && run.status == 0) << c.args[0] << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.args[0];
    }
    EXPECT_EQ(simGv760xRegister(0x12), 0xBEEF);
    // The write began at register 0x02, so its second byte landed in the next one.
    EXPECT_EQ(simMax9850Register(0x03), 0x09);
    // This value comes from the later max9850-rate 44100, not from the i2c write.
    EXPECT_EQ(simMax9850Register(0x07), 0x48);
    // The six hex digits arrive as three raw bytes, matching the printed "3 bytes".
    EXPECT_EQ(simIcs307Stream(), "\x0A\x1B\x2C");
    // codec-word goes out as command 25 with its two words and a third word of 2. Plain codec
    // sends the given number, 0x0B being 11, with three zero words. The trace keeps the order in
    // which the rows ran.
    EXPECT_EQ(traceWith(board, "/dev/codec command"),
              (std::vector<std::string>{"/dev/codec command 25 words 7 9 2", "/dev/codec command 11 words 0 0 0"}));
}

TEST(ChipTool, FailuresOfTheChipsShow)
{
    TempBoard board = encoderBoard();
    // The decoder and encoder boards have their MAX9850 at 0x20, so a read from 0x30 finds no chip
    // to answer.
    ChildRun noChip = ctl(board, {"i2c", "read", "0x30", "0", "1"});
    EXPECT_TRUE(noChip.exited);
    EXPECT_EQ(noChip.status, 1);
    EXPECT_NE(noChip.err.find("refused the read of chip 0x30 register 0x00"), std::string::npos) << noChip.err;

    // The fault is set by one process and met by the next, which works because it is kept with the
    // board.
    ASSERT_EQ(runBoardsim({"fault", board.root, "set", "refuse-message", "/dev/spidev28672.2"}).status, 0);
    ChildRun aborted = ctl(board, {"ak5701", "2", "8000", "1"});
    // This failure ends by signal and not by an exit status, so exited must be false before signal
    // means anything.
    EXPECT_FALSE(aborted.exited);
    EXPECT_EQ(aborted.signal, SIGABRT);
    // abort need not flush stdio buffers, so this line has to be written out before the first
    // frame is sent.
    EXPECT_EQ(aborted.out, "\n\ninit ADC(2):AK5701 (8000Hz),Port:1 \n");
    // rfind with position 0 tests for a prefix; more text may follow the message.
    EXPECT_EQ(aborted.err.rfind("can't send spi message: Input/output error\n", 0), 0u) << aborted.err;
}

// A set-up or command the device did not take is a failure: a message and
// status 1, never 0.
TEST(ChipTool, RefusedSetUpsAndCommandsExitOne)
{
    struct Case {
        const char* what;
        std::vector<std::string> fault;   // KIND PATH, or "remove" PATH
        std::vector<std::string> args;
        std::string out;
        std::string err;   // what standard error ends with
    };
    // The system's own wording is asked for here, so the expected text does not depend on the C
    // library's phrasing.
    std::string io = strerror(EIO), missing = strerror(ENOENT);
    // The counts equal the full number of writes, so the set-up carries on after a refusal instead
    // of stopping at the first. At 8000 Hz there are 9; 44100 Hz adds the rate register and makes
    // 10. A rate change alone takes 3.
    const Case cases[] = {
        {"max9850, writes refused",
         {"refuse-write", "/dev/i2c-sw"},
         {"max9850", "8000"},
         "init MAX9850 (8000Hz) \n",
         "the MAX9850 set-up failed: the I2C bridge refused 9 of its register writes\n"},
        {"max9850, no bridge",
         {"remove", "/dev/i2c-sw"},
         {"max9850", "44100"},
         "init MAX9850 (44100Hz) \n",
         "the MAX9850 set-up failed: the I2C bridge refused 10 of its register writes\n"},
        {"max9850-rate, writes refused",
         {"refuse-write", "/dev/i2c-sw"},
         {"max9850-rate", "44100"},
         "",
         "the MAX9850 rate change failed: the I2C bridge refused 3 of its register writes\n"},
        {"codec, command refused",
         {"refuse-command", "/dev/codec"},
         {"codec", "11"},
         "",
         "command 11 on /dev/codec failed: " + io + "\n"},
        {"codec-word, command refused",
         {"refuse-command", "/dev/codec"},
         {"codec-word", "7", "9"},
         "",
         "command 25 on /dev/codec failed: " + io + "\n"},
        {"codec, no device",
         {"remove", "/dev/codec"},
         {"codec", "11"},
         "Error! open /dev/codec\r\n",
         "command 11 on /dev/codec failed: " + missing + "\n"},
    };
    for (const Case& c : cases) {
        // A new board for each case keeps one case's fault or missing node out of the next.
        TempBoard board = encoderBoard();
        // "remove" is this table's own word, not a fault kind: the node is deleted directly, so
        // opening it fails with ENOENT.
        if (c.fault[0] == "remove") {
            ASSERT_EQ(unlink(board.path(c.fault[1]).c_str()), 0) << c.what;
        } else {
            ASSERT_EQ(runBoardsim({"fault", board.root, "set", c.fault[0], c.fault[1]}).status, 0) << c.what;
        }
        ChildRun run = ctl(board, c.args);
        EXPECT_TRUE(run.exited) << c.what;
        EXPECT_EQ(run.status, 1) << c.what;
        EXPECT_EQ(run.out, c.out) << c.what;
        // Without this check a shorter message would make the unsigned subtraction below wrap, and
        // substr would throw instead of reporting a failed test.
        ASSERT_GE(run.err.size(), c.err.size()) << c.what << ": " << run.err;
        // Only the end is compared, because other lines may come first, such as the open error
        // printed for each write when the bridge node is missing.
        EXPECT_EQ(run.err.substr(run.err.size() - c.err.size()), c.err) << c.what << ": " << run.err;
    }
}

TEST(ChipNodes, NewBoardHasTheNodesItsKernelProvides)
{
    TempDir dir;
    std::string root = dir.path + "/unit";
    // The board is made with the create command, so the nodes checked are those a user's new board
    // gets.
    ASSERT_EQ(runBoardsim({"create", root, "--role", "encoder"}).status, 0);
    // simFindNode takes no root, so this process must be attached to the new board before the
    // lookups.
    ASSERT_EQ(simAttachBoard(root.c_str()), 0);
    struct Case {
        const char* path;
        unsigned major;
        unsigned minor;
    };
    // Linux gives each MTD character device two minor numbers, so mtd1 has 2 and mtd2 has 4.
    for (Case c : {Case{pathSpiDevice0, 153, 0}, Case{pathSpiDevice1, 153, 1}, Case{pathSpiDevice2, 153, 2},
                   Case{pathI2cBridge, 251, 0}, Case{pathSpiBridge, 251, 1}, Case{pathCodecControl, 252, 1},
                   Case{pathDevMem, 1, 1}, Case{"/dev/mtd1", 90, 2}, Case{"/dev/mtd2", 90, 4}}) {
        SimNode node{};
        ASSERT_TRUE(simFindNode(c.path, &node)) << c.path;
        EXPECT_EQ(node.type, 'c') << c.path;
        EXPECT_EQ(node.major, c.major) << c.path;
        EXPECT_EQ(node.minor, c.minor) << c.path;
        // A record of the node is not enough; a file must also exist at that path under the root.
        EXPECT_EQ(access((root + c.path).c_str(), F_OK), 0) << c.path;
    }
    // The daemon makes the audio frame device itself at start-up.
    SimNode audio{};
    EXPECT_FALSE(simFindNode(pathAudioDevice, &audio));
    EXPECT_NE(access((root + pathAudioDevice).c_str(), F_OK), 0);
}

// A mode read that the node refuses is a failure, not the printout of mode 0.
TEST(ChipTool, ARefusedModeReadFails)
{
    TempBoard board = decoderBoard();
    ASSERT_EQ(runBoardsim({"fault", board.root, "set", "refuse-rd-mode", "/dev/spidev28672.2"}).status, 0);
    ChildRun run = ctl(board, {"spi-mode", "2"});
    EXPECT_TRUE(run.exited);
    EXPECT_EQ(run.status, 1);
    // A successful read on this device prints two newlines, so even blank output would look like a
    // result.
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err, "boardsim ctl: the mode of SPI device 2 cannot be read: " + std::string(strerror(EIO)) + "\n");
    // Every rate the converters run is taken.
    for (const char* rate : {"8000", "16000", "32000", "44100", "48000"})
        EXPECT_EQ(ctl(board, {"max9850-rate", rate}).status, 0) << rate;
}

}   // namespace
