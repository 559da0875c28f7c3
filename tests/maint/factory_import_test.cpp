// The factory configuration import on a simulated board: what it prints,
// which settings it writes, its result and its debug log.
#include "board/sim/sim_board.h"
#include "board/sim/fault_switches.h"
#include "fpga/fpga_window.h"
#include "maint/factory_import.h"
#include "maint/maint_paths.h"
#include "env_testkit.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Entries = std::vector<std::string>;

// The settings most cases start from. Some values are those a case imports again, such as
// MULTICAST=DISABLE and MODE=WIFI, so that "already stored" can be told from a change. The order
// matters, because results are compared as lists.
const Entries stored = {"company=korvel",
                        "ethaddr=00:11:22:33:44:00",
                        "wifi_ssid=Old",
                        "GRP_IP=227.2.2.8",
                        "MULTICAST=DISABLE",
                        "PEER_IP=192.168.0.161",
                        "ipaddr=192.168.0.162",
                        "netmask=255.255.255.0",
                        "gatewayip=192.168.0.1",
                        "RX_TYPE=MASTER",
                        "MODE=WIFI"};

// `stored` with the named settings changed as an update does it: the old
// entry removed, the new one appended, in the order given.
Entries storedWith(const Entries& changes)
{
    Entries e = stored;
    for (const std::string& c : changes) {
        std::string name = c.substr(0, c.find('='));
        // The '=' is part of the comparison, so a name does not match a longer one that begins
        // with it, as MULTICAST and MULTICAST_TTL do.
        for (auto it = e.begin(); it != e.end(); ++it)
            if (it->compare(0, name.size() + 1, name + "=") == 0) {
                e.erase(it);
                // The loop has to end here: erase makes the iterator invalid.
                break;
            }
        e.push_back(c);
    }
    return e;
}

// One import: the child's status and outputs, with the settings as they stood once it had ended.
struct ImportRun {
    ChildRun run;
    Entries after;
};

// Takes the path as the board sees it. The settings are read back whatever the result was, so that
// a failed import can be checked for leaving them alone.
ImportRun runImport(const TempBoard& board, const std::string& path)
{
    // Mapped here, for the board of the moment: the child inherits the window,
    // and anything mapFpgaBanks prints stays out of the import's output.
    resetFpgaWindow();
    mapFpgaBanks();
    // The import's result becomes the exit status without a mask, so the tests can compare
    // run.status directly with importFailed, importChanged and importUnchanged.
    ChildRun run = runChild([&] { return importFactoryConfig(path.c_str()); });
    return {run, storedEntries(readFile(board.path(pathEnvData)))};
}

// lines is the import file's content, written to path. before and after are the stored entries in
// order, and printed is the whole standard output. result is 1 when at least one setting changed
// and 0 when none did.
struct Case {
    const char* what;
    std::string lines;
    bool decoder;
    std::string path;
    Entries before;
    std::string printed;
    Entries after;
    int result;
};

// Any path that is not the factory file's. The table runs the same line from both: mac is taken
// only from the factory file, and so is ssid on the Encoder, while the Decoder takes ssid from
// either.
const std::string other = "/tmp/unit.fac";
const std::string fac = pathFactoryConfig;
// Lines longer than the 1023-character buffer, whose rest would read as a live setting.
const std::string longText(1023, 'x');
const std::string longComment = "#" + std::string(1022, 'c');
// The name and '=' take 10 characters and the value 1013, which makes 1023: the longest line that
// must still be taken whole, value included.
const std::string line1023 = "gatewayip=" + std::string(1013, '7');   // exactly 1023 characters
// 1023 bytes whose second is a NUL: a string function would see a short line.
const std::string nulComment = std::string("#\0", 2) + std::string(1021, 'c');
// The length 2 is given because a string built from the bare literal would end at the NUL. The
// message for this line shows only 'x', the text before the NUL.
const std::string nulLine = std::string("x\0", 2) + std::string(1021, 'c');

TEST(FactoryImport, EveryRowCommentsAndInvalidLines)
{
    // A line with a name and '=' is echoed as ">> name value" before it is judged, so unknown
    // names and refused values are echoed too, and a \r from a DOS file shows in the output
    // although it is not stored. The message for an invalid line has no line end, so the next
    // output follows on the same line. A changed setting moves to the end of after, as storedWith
    // builds it; a line that changes nothing leaves the order as it was.
    const std::vector<Case> cases = {
        {"comments and empty lines only", "# a=1\n\n#\n\n", true, fac, stored, "", stored, 0},
        {"mac in the factory file", "mac=00:11:22:33:44:55\n", true, fac, stored, ">> mac 00:11:22:33:44:55\n",
         storedWith({"ethaddr=00:11:22:33:44:55"}), 1},
        {"mac in another file", "mac=00:11:22:33:44:55\n", true, other, stored, ">> mac 00:11:22:33:44:55\n", stored,
         0},
        {"macaddr is no row", "macaddr=00:11:22:33:44:55\n", true, fac, stored, ">> macaddr 00:11:22:33:44:55\n",
         stored, 0},
        {"ssid keeps inner spaces on the Decoder", "ssid=Office Net\n", true, other, stored, ">> ssid Office Net\n",
         storedWith({"wifi_ssid=Office Net"}), 1},
        {"ssid of a DOS file loses its trailing blanks", "ssid=Office Net  \r\n", true, other, stored,
         ">> ssid Office Net  \r\n", storedWith({"wifi_ssid=Office Net"}), 1},
        {"ssid on the Encoder from another file", "ssid=Office Net\n", false, other, stored, ">> ssid Office Net\n",
         stored, 0},
        {"ssid on the Encoder from the factory file", "ssid=Office Net\n", false, fac, stored, ">> ssid Office Net\n",
         storedWith({"wifi_ssid=Office Net"}), 1},
        {"multicast_address before multicast", "multicast_address=227.2.2.9\n", true, other, stored,
         ">> multicast_address 227.2.2.9\n", storedWith({"GRP_IP=227.2.2.9"}), 1},
        {"multicast=enable", "multicast=enable\n", true, other, stored, ">> multicast enable\n",
         storedWith({"MULTICAST=ENABLE"}), 1},
        {"multicast=enable when the value begins with ENABLE", "multicast=enabled\n", true, other,
         storedWith({"MULTICAST=ENABLEX"}), ">> multicast enabled\n", storedWith({"MULTICAST=ENABLEX"}), 0},
        {"multicast=disable already stored", "multicast=disable\n", true, other, stored, ">> multicast disable\n",
         stored, 0},
        {"multicast=on writes nothing", "multicast=on\n", true, other, stored, ">> multicast on\n", stored, 0},
        {"peer_ipaddress", "peer_ipaddress=10.0.0.2\n", true, other, stored, ">> peer_ipaddress 10.0.0.2\n",
         storedWith({"PEER_IP=10.0.0.2"}), 1},
        {"ipaddress with a note after it", "ipaddress=10.0.0.1 desk unit\n", true, other, stored,
         ">> ipaddress 10.0.0.1 desk unit\n", storedWith({"ipaddr=10.0.0.1"}), 1},
        {"gatewayip", "gatewayip=10.0.0.254\n", true, other, stored, ">> gatewayip 10.0.0.254\n",
         storedWith({"gatewayip=10.0.0.254"}), 1},
        {"rx_type on the Decoder", "rx_type=SLAVE1\n", true, other, stored, ">> rx_type SLAVE1\n",
         storedWith({"RX_TYPE=SLAVE1"}), 1},
        {"rx_type ignored on the Encoder", "rx_type=SLAVE1\n", false, fac, stored, ">> rx_type SLAVE1\n", stored, 0},
        {"mode=ethernet", "mode=ethernet\n", true, other, stored, ">> mode ethernet\n", storedWith({"MODE=LAN"}), 1},
        {"mode=wifi already stored", "mode=wifi\n", true, other, stored, ">> mode wifi\n", stored, 0},
        {"mode=usb writes nothing", "mode=usb\n", false, other, stored, ">> mode usb\n", stored, 0},
        {"equal apart from a trailing CR and spaces", "netmask=255.255.255.0  \r\n", true, other, stored,
         ">> netmask 255.255.255.0  \r\n", stored, 0},
        {"empty value for a missing setting", "netmask=\n", true, other, Entries{"company=korvel"}, ">> netmask \n",
         Entries{"company=korvel"}, 0},
        {"empty value for a stored setting", "netmask=\n", true, other, stored, ">> netmask \n",
         storedWith({"netmask="}), 1},
        {"invalid third line, no line end after its message", "# x\n\nabc\nnetmask=1.2.3.4\n", true, other, stored,
         "Line 3: invalid line 'abc'>> netmask 1.2.3.4\n", storedWith({"netmask=1.2.3.4"}), 1},
        {"unknown key", "colour=red\n", true, fac, stored, ">> colour red\n", stored, 0},
        {"a later line overwrites an earlier one", "netmask=1.1.1.1\nnetmask=2.2.2.2\n", true, other, stored,
         ">> netmask 1.1.1.1\n>> netmask 2.2.2.2\n", storedWith({"netmask=2.2.2.2"}), 1},
        {"a line longer than the buffer is skipped whole", longText + "ipaddress=6.6.6.6\nmode=ethernet\n", true, other,
         stored, "Line 1: invalid line '" + longText + "'>> mode ethernet\n", storedWith({"MODE=LAN"}), 1},
        {"a long comment stays a comment", longComment + "ipaddress=6.6.6.6\n", true, other, stored, "", stored, 0},
        {"a line of exactly 1023 characters is one line", line1023 + "\n", true, other, stored,
         ">> gatewayip " + line1023.substr(10) + "\n", storedWith({line1023}), 1},
        {"a NUL inside a long comment does not shorten it", nulComment + "ipaddress=6.6.6.6\n", true, other, stored, "",
         stored, 0},
        {"a NUL inside a long line does not shorten it", nulLine + "ipaddress=6.6.6.6\nmode=ethernet\n", true, other,
         stored, "Line 1: invalid line 'x'>> mode ethernet\n", storedWith({"MODE=LAN"}), 1},
        // The unit's identity is replaced only by a well-formed value.
        {"an empty mac keeps the MAC address", "mac=\n", true, fac, stored, ">> mac \nLine 1: invalid line 'mac='",
         stored, 0},
        {"a malformed mac keeps the MAC address", "mac=00:11:22:33:44\nmac=00:11:22:33:44:5g\nmac=0011.2233.4455\n",
         true, fac, stored,
         ">> mac 00:11:22:33:44\nLine 1: invalid line 'mac=00:11:22:33:44'>> mac 00:11:22:33:44:5g\n"
         "Line 2: invalid line 'mac=00:11:22:33:44:5g'>> mac 0011.2233.4455\nLine 3: invalid line 'mac=0011.2233.4455'",
         stored, 0},
        {"a mac with a note after it", "mac=00:11:22:33:44:5A factory\r\n", true, fac, stored,
         ">> mac 00:11:22:33:44:5A factory\r\n", storedWith({"ethaddr=00:11:22:33:44:5A"}), 1},
        {"an empty ssid keeps the Wi-Fi name", "ssid=\nssid=  \r\n", true, fac, stored,
         ">> ssid \nLine 1: invalid line 'ssid='>> ssid   \r\nLine 2: invalid line 'ssid=  \r'", stored, 0},
        // The Wi-Fi name: both ends trimmed, inner spaces kept, control characters refused.
        {"ssid loses its leading blanks too", "ssid=  Office Net \n", true, other, stored, ">> ssid   Office Net \n",
         storedWith({"wifi_ssid=Office Net"}), 1},
        {"ssid with a control character inside", "ssid=Office\tNet\nssid=Off\rice\nssid=A\vB\nssid=A\fB\nssid=A\x01B\n",
         true, other, stored,
         ">> ssid Office\tNet\nLine 1: invalid line 'ssid=Office\tNet'>> ssid Off\rice\n"
         "Line 2: invalid line 'ssid=Off\rice'>> ssid A\vB\nLine 3: invalid line 'ssid=A\vB'>> ssid A\fB\n"
         "Line 4: invalid line 'ssid=A\fB'>> ssid A\x01B\nLine 5: invalid line 'ssid=A\x01B'",
         stored, 0},
    };
    // Each case gets a new board of its role, so no case sees the settings or the import file of
    // another.
    for (const Case& c : cases) {
        TempBoard board = c.decoder ? decoderBoard() : encoderBoard();
        // The settings are stored as a complete image, so the import reads them as it would on a
        // unit.
        writeFile(board.path(pathEnvData), storedImage(entryList(c.before)));
        writeFile(board.path(c.path), c.lines);
        ImportRun r = runImport(board, c.path);
        // Standard output must match to the character. Standard error is not compared here; it is
        // shown when the status is wrong.
        EXPECT_EQ(r.run.out, c.printed) << c.what;
        // The lists are compared in order, so a setting rewritten with its old value would be
        // noticed here unless it was already the last entry.
        EXPECT_EQ(r.after, c.after) << c.what;
        EXPECT_EQ(r.run.status, c.result) << c.what << "\n" << r.run.err;
        // The import only reads its file, even when it refuses lines in it.
        EXPECT_EQ(readFile(board.path(c.path)), c.lines) << c.what;
    }
}

// A file that cannot be read is a failure, never "nothing to change"; a FIFO
// or a directory is refused at once, without waiting for a writer.
TEST(FactoryImport, FileThatCannotBeReadIsAFailureAndChangesNothing)
{
    // err is the whole of standard error. It is empty for the missing file, while a FIFO and a
    // directory are each named as not being a regular file.
    struct Case {
        const char* what;
        const char* path;
        const char* made;   // "fifo", "dir" or nullptr (missing)
        std::string err;
    };
    for (const Case& c : {
             Case{"missing", "/tftpboot/none.fac", nullptr, ""},
             Case{"a FIFO", "/tftpboot/config.fac", "fifo", "/tftpboot/config.fac is not a regular file\n"},
             Case{"a directory", "/tftpboot/dir.fac", "dir", "/tftpboot/dir.fac is not a regular file\n"},
         }) {
        TempBoard board = decoderBoard();
        std::string host = board.path(c.path);
        // The result is not checked, since there may be nothing to remove. A file that is there
        // has to go, because mkfifo and mkdir fail on a name in use.
        unlink(host.c_str());
        if (c.made && std::string(c.made) == "fifo") {
            ASSERT_EQ(mkfifo(host.c_str(), 0644), 0);
        }
        if (c.made && std::string(c.made) == "dir") {
            ASSERT_EQ(mkdir(host.c_str(), 0755), 0);
        }
        // The raw bytes are kept, not the entries, so that a rewrite with the same settings in
        // another form would show as well.
        std::string before = readFile(board.path(pathEnvData));
        ImportRun r = runImport(board, c.path);
        // An import still waiting on the FIFO has no status worth checking, so this comes before
        // the other checks and stops the test.
        ASSERT_TRUE(r.run.exited) << c.what << ": the import waited";
        // This line goes to standard output and is the same for all three cases; what was wrong
        // with the path is on standard error.
        EXPECT_EQ(r.run.out, std::string("can't open ") + c.path + "!!!\n") << c.what;
        EXPECT_EQ(r.run.err, c.err) << c.what;
        EXPECT_EQ(r.run.status, importFailed) << c.what;
        EXPECT_EQ(readFile(board.path(pathEnvData)), before) << c.what;
    }
}

// A setting counts as changed only when its write succeeded.
TEST(FactoryImport, FailedWritesAreAFailureNotAChange)
{
    TempBoard board = decoderBoard();
    writeFile(board.path(pathEnvData), storedImage(entryList(stored)));
    // Both values differ from the stored ones, so both lines need a write. The second shows that
    // the import goes on after a write that failed.
    writeFile(board.path(other), "netmask=255.255.0.0\nmode=ethernet\n");
    ASSERT_EQ(simSetFault("refuse-rename", pathEnvData), 0);
    ImportRun r = runImport(board, other);
    EXPECT_EQ(r.run.status, importFailed);
    // With both replacements refused, the entries are still those stored at the start, in the same
    // order.
    EXPECT_EQ(r.after, stored);
    // The message gives the line, the name used in the file and the name of the setting; the two
    // differ for mode, which is stored as MODE.
    EXPECT_NE(r.run.err.find("Line 1: netmask could not be written to netmask\n"), std::string::npos) << r.run.err;
    EXPECT_NE(r.run.err.find("Line 2: mode could not be written to MODE\n"), std::string::npos) << r.run.err;
    ASSERT_EQ(simClearFaults(), 0);
    // With the fault gone the same file changes the settings, so the failed run had stored
    // nothing. The run after it finds both values in place and reports no change.
    EXPECT_EQ(runImport(board, other).run.status, importChanged);
    EXPECT_EQ(runImport(board, other).run.status, importUnchanged);
}

TEST(FactoryImport, SecondRunChangesNothing)
{
    TempBoard board = decoderBoard();
    writeFile(board.path(pathEnvData), storedImage(entryList(stored)));
    writeFile(board.path(fac), "netmask=255.255.0.0\n");
    EXPECT_EQ(runImport(board, fac).run.status, 1);
    // The bytes after the first run are the reference: the second run has to find its value stored
    // already and leave the file as it is.
    std::string once = readFile(board.path(pathEnvData));
    ImportRun again = runImport(board, fac);
    EXPECT_EQ(again.run.status, 0);
    EXPECT_EQ(readFile(board.path(pathEnvData)), once);
    EXPECT_EQ(again.after, storedWith({"netmask=255.255.0.0"}));
}

// One comparison writes three lines; the writes numbered 0, 200, 400 ... of a
// process empty the log first.
TEST(FactoryImport, DebugLogStartsAfreshAtTheFirstAndThe201stWrite)
{
    // comparisons is the number of lines in the import file, lines the number left in the log, and
    // first the oldest of these. With three writes for each comparison, numbered from 0, the 67th
    // makes the writes 198, 199 and 200. Write 200 empties the log and leaves itself alone in it,
    // so 67 gives 1 line, and 68 adds three more, which makes 4.
    struct LogCase {
        int comparisons;
        size_t lines;
        std::string first;
    };
    const std::string compared = "1. src:255.255.255.0(13), obj:255.255.255.0(13)";
    for (const LogCase& c : {LogCase{1, 3, compared}, LogCase{66, 198, compared}, LogCase{67, 1, "3. result = 0"},
                             LogCase{68, 4, "3. result = 0"}}) {
        TempBoard board = decoderBoard();
        writeFile(board.path(pathEnvData), storedImage(entryList(stored)));
        // If the first write did not empty the log, this line would still be there and the number
        // of lines would be one too high.
        writeFile(board.path(pathDebugLog), "an earlier run's log\n");
        std::string file;
        // Each line repeats the stored netmask, so it costs one comparison and changes nothing,
        // which is why the import's status must be 0.
        for (int i = 0; i < c.comparisons; ++i)
            file += "netmask=255.255.255.0\n";
        writeFile(board.path(other), file);
        EXPECT_EQ(runImport(board, other).run.status, 0);
        std::vector<std::string> log = lines(readFile(board.path(pathDebugLog)));
        // An ASSERT, because log[0] on the next line needs a log that is not empty.
        ASSERT_EQ(log.size(), c.lines) << c.comparisons;
        EXPECT_EQ(log[0], c.first) << c.comparisons;
    }
}

TEST(FactoryImport, DebugLogNeverFollowsAPlantedLink)
{
    // The two kinds need separate runs: a symbolic link shows when the log is opened, whereas a
    // hard link looks like a regular file and differs only in its link count.
    for (bool hard : {false, true}) {
        TempBoard board = decoderBoard();
        writeFile(board.path(pathEnvData), storedImage(entryList(stored)));
        writeFile(board.path("/etc/precious"), "keep me\n");
        if (hard) {
            ASSERT_EQ(link(board.path("/etc/precious").c_str(), board.path(pathDebugLog).c_str()), 0);
        } else {
            ASSERT_EQ(symlink(board.path("/etc/precious").c_str(), board.path(pathDebugLog).c_str()), 0);
        }
        // The value differs from the stored one, so the import compares it, which writes to the
        // log, and then stores it.
        writeFile(board.path(other), "netmask=255.255.0.0\n");
        ImportRun r = runImport(board, other);
        // A log that cannot be written does not hold up the import: the setting is changed and the
        // result is the usual 1.
        EXPECT_EQ(r.run.status, 1) << (hard ? "hard link" : "symbolic link");
        EXPECT_EQ(r.after, storedWith({"netmask=255.255.0.0"}));
        // The first write of a process empties the log, so following the link would have cost this
        // file its content.
        EXPECT_EQ(readFile(board.path("/etc/precious")), "keep me\n") << (hard ? "hard link" : "symbolic link");
    }
}

TEST(CompareTrimmed, CutsAtTheFirstWhiteSpaceAndGivesTheSign)
{
    // compareTrimmed runs in the test's own process here, and its log lines go to this board's log
    // file.
    TempBoard board = decoderBoard();
    // currentCut and wantedCut are what the two buffers must hold afterwards, because the
    // comparison shortens the texts it is given.
    struct Case {
        std::string current, wanted;
        int result;
        std::string currentCut, wantedCut;
    };
    for (const Case& c : {
             Case{"abc", "abc", 0, "abc", "abc"},
             Case{"abc\r", "abc  ", 0, "abc", "abc"},
             Case{"abc def", "abc\tx", 0, "abc", "abc"},
             Case{"abd", "abc", 1, "abd", "abc"},
             Case{"ab", "abc", -1, "ab", "abc"},
             Case{"", "x", -1, "", "x"},
             Case{" lead", "", 0, "", ""},
         }) {
        // The comparison writes into its arguments, so it gets copies and the case keeps its texts
        // for the message.
        std::string current = c.current, wanted = c.wanted;
        EXPECT_EQ(compareTrimmed(current.data(), wanted.data()), c.result) << c.current << "|" << c.wanted;
        // The cut is a NUL written into the buffer, and the string's own size does not follow it.
        // The check therefore compares C strings, which end at the first NUL: "abc def" reads as
        // "abc".
        EXPECT_STREQ(current.c_str(), c.currentCut.c_str());
        EXPECT_STREQ(wanted.c_str(), c.wantedCut.c_str());
    }
    std::vector<std::string> log = lines(readFile(board.path(pathDebugLog)));
    // back() on an empty vector is undefined, so an empty log has to stop the test here.
    ASSERT_FALSE(log.empty());
    // This line belongs to the last case, " lead" against "": the leading blank cuts the first
    // text to nothing, and two empty texts are equal.
    EXPECT_EQ(log.back(), "3. result = 0");
}

}   // namespace
