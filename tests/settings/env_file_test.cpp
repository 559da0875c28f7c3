// The device table and the settings file.
#include "board/board.h"
#include "board/mtd_device.h"
#include "board/sim/flash_model.h"
#include "board/sim/sim_board.h"
#include "settings/env_device.h"
#include "settings/env_file.h"
#include "settings/env_update.h"
#include "env_testkit.h"

#include <cerrno>
#include <cstring>
#include <functional>
#include <dirent.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Exercises the path from the device table through env_image, the settings image in memory, to the
// settings file: parsing, loading, resetting and writing, with damaged, linked and non-regular
// files among the targets. The image and the table are globals that the calls fill and later calls
// read. A call therefore often runs in a child first, where its output and exit status are caught
// and its changes to the globals are lost, and directly in the test when those globals are to be
// examined. Written files are read back through their host paths, and the helper here lists
// temporary copies left beside a target, giving an empty list for a directory that cannot be
// opened.
std::vector<std::string> temporariesOf(const std::string& hostDir, const std::string& base)
{
    std::vector<std::string> out;
    DIR* d = opendir(hostDir.c_str());
    while (struct dirent* e = d ? readdir(d) : nullptr)
        if (std::string(e->d_name).rfind(base + ".new-", 0) == 0)
            out.push_back(e->d_name);
    if (d)
        closedir(d);
    return out;
}

// Every test gets a board of its own, but env_image is a global that outlives a test, so SetUp
// clears it. The table in env_devices is not cleared here; a test that depends on its old contents
// has to set them itself.
struct EnvFile : ::testing::Test {
    TempBoard board = decoderBoard();
    void SetUp() override { env_image = {}; }
    std::string data() const { return readFile(board.path(pathEnvData)); }
};

TEST_F(EnvFile, DeviceTableRows)
{
    struct Case {
        const char* what;
        std::string table;
        int result;
        int error;             // errno after a failure
        const char* first;     // device_name of row 0 after success
        uint32_t sector;       // sector_size of row 0
        const char* second;    // device_name of row 1 ("" when it is not filled)
        const char* message;   // what the parse says on standard error
    };
    std::string longName = "/dev/" + std::string(40, 'm');
    // Numbers are read as hex with or without 0x, so 20000 means 0x20000. A row counts from three
    // fields on, and only the first two counted rows are kept. A name over 31 characters is
    // reported only when its row would otherwise have counted: the one followed by a single number
    // is passed over silently.
    for (const Case& c : {
             Case{"two rows", "/dev/mtd2 0x0 0x2000 0x10000\n/dev/mtd3 0 2000 20000\n", 0, 0, "/dev/mtd2", 0x10000,
                  "/dev/mtd3", ""},
             Case{"comments only", "# /dev/mtd2 0 2000 10000\n#x\n", 1, EINVAL, nullptr, 0, nullptr, ""},
             Case{"two fields", "/dev/mtd2 0x0\n", 1, EINVAL, nullptr, 0, nullptr, ""},
             Case{"comment with four fields, then a row", "#/dev/mtd9 0 1 2\n\n\n  /dev/mtd2 4 2000 100\n", 0, 0,
                  "/dev/mtd2", 0x100, "", ""},
             Case{"only the first two counted rows", "a 1 2 3\nb 4 5 6\n/dev/mtd2 7 8 9\n", 0, 0, "a", 3, "b", ""},
             Case{"overlong name is skipped", longName + " 0 2000 10000\n/dev/mtd2 0 2000 10000\n", 0, 0, "/dev/mtd2",
                  0x10000, "",
                  "/etc/fw_env.config: device name /dev/mmmmmmmmmmmmmmmmmmmmmmmmmm... is longer than 31 characters; "
                  "row skipped\n"},
             Case{"long comment line", "#" + std::string(300, 'c') + " /dev/x 0 1 2\n/dev/mtd2 0 1 2\n", 0, 0,
                  "/dev/mtd2", 2, "", ""},
             Case{"empty", "", 1, EINVAL, nullptr, 0, nullptr, ""},
             // Every line is a row of its own: a short or commented line
             // never takes the fields of the next one.
             Case{"lone # line", "#\n/dev/mtd2 0 2000 10000\n", 0, 0, "/dev/mtd2", 0x10000, "", ""},
             Case{"comment ending in numbers", "# was 0 2000\n/dev/mtd2 0 2000 10000\n", 0, 0, "/dev/mtd2", 0x10000, "",
                  ""},
             Case{"two-field row", "/dev/mtd9 0\n/dev/mtd2 0 2000 10000\n", 0, 0, "/dev/mtd2", 0x10000, "", ""},
             Case{"overlong name in a short row", longName + " 0\n/dev/mtd2 0 2000 10000\n", 0, 0, "/dev/mtd2", 0x10000,
                  "", ""},
             Case{"trailing comments", "/dev/mtd2 0 2000 10000 # settings\n/dev/mtd3 0 2000 # backup\n", 0, 0,
                  "/dev/mtd2", 0x10000, "/dev/mtd3", ""},
             Case{"three-field row, then one", "/dev/mtd2 0 2000\n/dev/mtd3 1 2 3\n", 0, 0, "/dev/mtd2", 0, "/dev/mtd3",
                  ""},
         }) {
        writeFile(board.path(pathEnvConfig), c.table);
        ChildRun run = runChild([&] { return env_parse_config(pathEnvConfig); });
        EXPECT_EQ(run.status, c.result) << c.what;
        EXPECT_EQ(run.err, c.message) << c.what;
        // The child's parse left this process untouched, but the previous row's direct parse did
        // not. The table is cleared because a row without a fourth field leaves the old sector
        // size standing, and errno is cleared so that a stale value cannot pass for this call's
        // error.
        env_devices = {};
        errno = 0;
        int rc = env_parse_config(pathEnvConfig);
        ASSERT_EQ(rc, c.result) << c.what;
        if (rc != 0) {
            EXPECT_EQ(errno, c.error) << c.what;
            // After a failed parse there are no rows to compare, and the expected names in these
            // cases are null.
            continue;
        }
        EXPECT_STREQ(env_devices[0].device_name, c.first) << c.what;
        EXPECT_EQ(env_devices[0].sector_size, c.sector) << c.what;
        EXPECT_STREQ(env_devices[1].device_name, c.second) << c.what;
    }
}

TEST_F(EnvFile, ThreeFieldRowKeepsTheSectorSizeOfAnEarlierParse)
{
    writeFile(board.path(pathEnvConfig), "/dev/mtd2 0 2000 4000\n");
    ASSERT_EQ(env_parse_config(pathEnvConfig), 0);
    writeFile(board.path(pathEnvConfig), "/dev/mtd2 10 3000\n");
    ASSERT_EQ(env_parse_config(pathEnvConfig), 0);
    // The second table gives an offset and a size but no fourth field. So 10 and 3000 replace the
    // first two numbers, read as hex, while 0x4000 remains from the first parse.
    EXPECT_EQ(env_devices[0].device_offset, 0x10u);
    EXPECT_EQ(env_devices[0].area_size, 0x3000u);
    EXPECT_EQ(env_devices[0].sector_size, 0x4000u);
}

TEST(EnvDeviceCheck, EveryLoadChecksTheDeviceTableFirst)
{
    struct Case {
        const char* what;
        const char* table;   // null: no table file
        std::string message;
    };
    // The middle table has lines but no usable row: one is a comment and the other has two fields.
    // It fails with EINVAL, whereas the missing file and the missing device both give ENOENT under
    // different texts.
    for (const Case& c : {
             Case{"table missing", nullptr, std::string("Cannot parse config file: ") + strerror(ENOENT) + "\n"},
             Case{"no counted row", "# x 0 1 2\n/dev/mtd2 1\n",
                  std::string("Cannot parse config file: ") + strerror(EINVAL) + "\n"},
             Case{"device missing", "/dev/mtd7 0 2000 10000\n",
                  std::string("Cannot access MTD device /dev/mtd7: ") + strerror(ENOENT) + "\n"},
         }) {
        TempBoard board = decoderBoard();
        std::string before = readFile(board.path(pathEnvData));
        if (c.table)
            writeFile(board.path(pathEnvConfig), c.table);
        else
            unlink(board.path(pathEnvConfig).c_str());
        // The plus turns each lambda into a plain function pointer. Lambdas have distinct types,
        // and a braced list in a range-for needs a single one.
        for (auto load : {+[] { return env_init_file(); }, +[] { return env_load_file(pathEnvData); },
                          +[] { return env_reset_file(pathEnvData); }, +[] { return env_check_device(); }}) {
            ChildRun run = runChild(load);
            EXPECT_EQ(run.status, 1) << c.what;
            EXPECT_EQ(run.err, c.message) << c.what;
            EXPECT_EQ(run.out, "") << c.what;
        }
        // env_reset_file is among the four calls, so this also shows that a reset stops at the
        // device check before it touches the settings.
        EXPECT_EQ(readFile(board.path(pathEnvData)), before) << c.what;
    }
}

TEST_F(EnvFile, MissingFileIsReportedOnStandardOutput)
{
    unlink(board.path(pathEnvData).c_str());
    ChildRun run = runChild(env_init_file);
    // The loader returns the errno value itself. Its message goes to standard output, unlike the
    // errors for a damaged file or a bad device table, which go to standard error.
    EXPECT_EQ(run.status, ENOENT);
    EXPECT_EQ(run.out, "\r\ncan't find /etc/app_env.data !!!\r\n");
    run = runChild([] { return env_load_file_errno("/etc/none"); });
    EXPECT_EQ(run.status, ENOENT);
}

// A damaged file is refused by both loaders: said so, with the repair, and
// nothing of it is used.
TEST_F(EnvFile, ADamagedFileIsRefusedByEveryLoad)
{
    std::string d = dataArea(entryList({"a=1", "b=2"}));
    // Flipping the lowest bit makes the stored CRC wrong whatever its value is, while the data
    // area stays intact. Only the CRC check can refuse this file.
    writeFile(board.path(pathEnvData), storedImage(d, referenceCrc32(d) ^ 1));
    writeFile(board.path("/tmp/other"), storedImage(d, referenceCrc32(d) ^ 1));
    const std::string said =
        "## Error: /etc/app_env.data is damaged (bad CRC): nothing is read from it or written to it\n";
    struct Case {
        const char* what;
        std::function<int()> load;
        std::string err;
    };
    // The repair line appears only for the settings file, which has a copy in flash to restore.
    // The same damage in /tmp/other gives the error alone.
    for (const Case& c : {
             Case{"init", env_init_file,
                  said + "## Repair: restore-from-flash puts back the flash copy on /dev/mtd2, which is whole\n"},
             Case{"load", [] { return env_load_file(pathEnvData); },
                  said + "## Repair: restore-from-flash puts back the flash copy on /dev/mtd2, which is whole\n"},
             Case{"load errno", [] { return env_load_file_errno(pathEnvData); },
                  said + "## Repair: restore-from-flash puts back the flash copy on /dev/mtd2, which is whole\n"},
             Case{"another path", [] { return env_load_file("/tmp/other"); },
                  "## Error: /tmp/other is damaged (bad CRC): nothing is read from it or written to it\n"},
         }) {
        ChildRun run = runChild(c.load);
        EXPECT_EQ(run.status, env_damaged_file) << c.what;
        EXPECT_EQ(run.err, c.err) << c.what;
        EXPECT_EQ(run.out, "") << c.what;
    }
}

TEST_F(EnvFile, AShortFileIsDamagedAndALongOneIsReadToItsImage)
{
    std::string list = entryList({"k=v", "x=yz"});
    std::string stored = storedImage(list);
    // The lengths cover an empty file, one that ends inside the four CRC bytes, one that ends
    // inside the data, and one a single byte short of a whole image.
    for (size_t length : {size_t{0}, size_t{2}, size_t{100}, env_stored_size - 1}) {
        writeFile(board.path(pathEnvData), stored.substr(0, length));
        ChildRun run = runChild([] { return env_load_file(pathEnvData); });
        EXPECT_EQ(run.status, env_damaged_file) << length;
        // Only the start of the message is compared, so whatever follows the damage line, such as
        // a repair hint, does not matter here.
        EXPECT_EQ(run.err.rfind("## Error: /etc/app_env.data is damaged (it holds " + std::to_string(length) +
                                    " of the image's 8192 bytes): nothing is read from it or written to it\n",
                                0),
                  0u)
            << run.err;
    }
    // Bytes behind a whole image are ignored: the 5000 extra ones neither make the file damaged
    // nor reach env_image.
    writeFile(board.path(pathEnvData), stored + std::string(5000, 'z'));
    ASSERT_EQ(env_load_file(pathEnvData), 0);
    EXPECT_EQ(std::string(env_image.data.data(), env_size), dataArea(list));
}

TEST_F(EnvFile, WritesAreWholeImagesMostSignificantByteFirst)
{
    setImage(entryList({"a=1"}));
    // This is deliberately not the CRC of the data: the write stores the field as it stands and
    // does not compute it. Four different bytes make the order visible, since the reverse order
    // would give 04 03 02 01.
    env_image.crc = 0x01020304;
    ASSERT_EQ(env_write_file(pathEnvData), 0);
    std::string s = data();
    ASSERT_EQ(s.size(), env_stored_size);
    EXPECT_EQ(s.substr(0, 4), "\x01\x02\x03\x04");
    EXPECT_EQ(s.substr(4), dataArea(entryList({"a=1"})));
    ASSERT_EQ(env_file_io(env_io_write), 0);
    EXPECT_EQ(data().size(), env_stored_size);
}

TEST_F(EnvFile, ResetFileWritesTheDefaultKeepingTheBytesBehindIt)
{
    std::string target = board.path("/tmp/fresh.data");
    ChildRun run = runChild([] { return env_reset_file("/tmp/fresh.data"); });
    EXPECT_EQ(run.status, 0) << run.err;
    // The length is given because the text contains NULs, at which a plain literal would end: 14
    // characters and 3 NULs make 17. The rest of the image is zero, as SetUp cleared it.
    EXPECT_EQ(readFile(target), storedImage(std::string("company=korvel\0\0\0", 17)));

    // The reset lays the 17 bytes of the default over the image in memory and leaves what lies
    // behind them, so 200 - 17 = 183 of these characters remain in the file.
    setImage(std::string(200, 'w'));
    ASSERT_EQ(env_reset_file("/tmp/fresh.data"), 0);
    std::string expected = std::string("company=korvel\0\0\0", 17) + std::string(183, 'w');
    EXPECT_EQ(readFile(target), storedImage(expected));
}

TEST_F(EnvFile, WriteThroughALinkReplacesTheFileItNames)
{
    ASSERT_EQ(mkdir(board.path("/var/data").c_str(), 0755), 0);
    ASSERT_EQ(rename(board.path(pathEnvData).c_str(), board.path("/var/data/env").c_str()), 0);
    // Relative: the machine's kernel follows the link when the file is read.
    ASSERT_EQ(symlink("../var/data/env", board.path(pathEnvData).c_str()), 0);
    ASSERT_EQ(env_load_file(pathEnvData), 0);
    setImage(entryList({"z=9"}));
    // env_write_file does not compute the CRC, so it has to be brought up to date after every
    // change to the data. Otherwise the file would be refused as damaged at the next load.
    env_update_crc();
    ASSERT_EQ(env_write_file(pathEnvData), 0);
    struct stat st;
    // lstat looks at the link itself. Had the new file been renamed onto /etc/app_env.data instead
    // of onto the file the link names, a regular file would stand here and /var/data/env would
    // still hold the old settings.
    ASSERT_EQ(lstat(board.path(pathEnvData).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(storedEntries(readFile(board.path("/var/data/env"))), std::vector<std::string>{"z=9"});
    // Nothing is left beside it.
    EXPECT_EQ(temporariesOf(board.path("/var/data"), "env"), std::vector<std::string>{});

    // A link text naming a board path absolutely.
    ASSERT_EQ(unlink(board.path(pathEnvData).c_str()), 0);
    // Followed by the machine's kernel, this text would lead to the machine's own /var/data/env.
    // The write has to resolve it inside the board instead.
    ASSERT_EQ(symlink("/var/data/env", board.path(pathEnvData).c_str()), 0);
    setImage(entryList({"y=8"}));
    env_update_crc();
    ASSERT_EQ(env_write_file(pathEnvData), 0);
    ASSERT_EQ(lstat(board.path(pathEnvData).c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(storedEntries(readFile(board.path("/var/data/env"))), std::vector<std::string>{"y=8"});
}

// An absolute link text names a board path for reading and for writing
// alike, even when the same path exists on the machine.
TEST_F(EnvFile, AbsoluteLinkResolvesInTheBoardBothWays)
{
    std::string machineDir = makeTempDir(nullptr, "tb-machine");
    std::string machineFile = machineDir + "/env";
    // A valid settings image on the machine, under the very path the link will name. If a link
    // were followed outside the board, the load would succeed and only the contents would tell.
    writeFile(machineFile, storedImage(entryList({"machine=1"})));
    // The same absolute path inside the board, holding the board's settings.
    std::string made;
    // Makes each parent directory in turn, then the whole path: for /tmp/x first /tmp, then
    // /tmp/x, where find gives npos and the loop ends. The result of mkdir is not checked, because
    // a leading directory may already be there.
    for (size_t slash = machineDir.find('/', 1);; slash = machineDir.find('/', slash + 1)) {
        made = machineDir.substr(0, slash);
        mkdir(board.path(made).c_str(), 0755);
        if (slash == std::string::npos)
            break;
    }
    ASSERT_EQ(rename(board.path(pathEnvData).c_str(), board.path(machineFile).c_str()), 0);
    ASSERT_EQ(symlink(machineFile.c_str(), board.path(pathEnvData).c_str()), 0);

    ASSERT_EQ(env_load_file(pathEnvData), 0);
    // The machine's image begins with "machine", so an m here would mean that the link was
    // followed out of the board.
    EXPECT_EQ(env_image.data[0], 'c') << "read the machine's file, not the board's";
    struct stat st;
    ASSERT_EQ(boardStat(pathEnvData, &st), 0);
    // The inode number identifies the file itself, so equality shows that boardStat followed the
    // link to the board's copy and not to the machine's file with the same path.
    EXPECT_EQ(st.st_ino, [&] {
        struct stat b;
        stat(board.path(machineFile).c_str(), &b);
        return b.st_ino;
    }());
    FILE* f = boardFopen(pathEnvData, "r");
    ASSERT_NE(f, nullptr);
    fclose(f);

    setImage(entryList({"z=9"}));
    env_update_crc();
    ASSERT_EQ(env_write_file(pathEnvData), 0);
    EXPECT_EQ(storedEntries(readFile(board.path(machineFile))), std::vector<std::string>{"z=9"});
    // The write must have gone to the board's copy alone, so the machine's file still holds its
    // first entry.
    EXPECT_EQ(storedEntries(readFile(machineFile)), std::vector<std::string>{"machine=1"});
    removeTree(machineDir);
}

TEST_F(EnvFile, FailedWriteKeepsTheOldFileAndSaysSo)
{
    std::string before = data();
    // The new image is written to a temporary copy and then renamed over the old file. Refusing
    // the rename fails the update at its last moment, when the old file must still be whole.
    ASSERT_EQ(simSetFault("refuse-rename", pathEnvData), 0);
    setImage(entryList({"lost=1"}));
    env_update_crc();
    ChildRun run = runChild([] { return env_write_file(pathEnvData); });
    // An exit status keeps only the low eight bits, so a returned -1 arrives as 255. The direct
    // call to env_file_io below shows the -1 itself.
    EXPECT_EQ(run.status, 255);
    EXPECT_EQ(run.err, "Error: can't write fw_env to flash\n");
    EXPECT_EQ(data(), before);
    EXPECT_EQ(env_file_io(env_io_write), -1);
    EXPECT_EQ(data(), before);
}

}   // namespace

// What is not a regular file is refused, never written: a device stays the
// device and keeps its bytes, a FIFO gets nothing (and never holds the
// write up).
TEST_F(EnvFile, NonRegularTargetIsRefused)
{
    struct Case {
        const char* what;
        const char* boardPath;
        bool fifo;
        const char* type;
    };
    for (const Case& c :
         {Case{"flash device node", "/dev/mtd2", false, "character device"}, Case{"FIFO", "/tmp/pipe", true, "FIFO"}}) {
        std::string host = board.path(c.boardPath);
        int reader = -1;
        if (c.fifo) {
            ASSERT_EQ(mkfifo(host.c_str(), 0600), 0);
            // With O_NONBLOCK the open returns at once although nobody writes. Having a reader in
            // place also means that a wrong write would succeed and leave bytes to be found,
            // instead of blocking the test.
            reader = open(host.c_str(), O_RDONLY | O_NONBLOCK);
            ASSERT_GE(reader, 0);
        }
        std::string flashBefore = simFlashContents("/dev/mtd2");
        struct stat before, after;
        // Taken with lstat before the reset, so that the node can be recognised afterwards: a
        // rename over it would change the inode number even if the path still existed.
        ASSERT_EQ(lstat(host.c_str(), &before), 0);
        setImage(entryList({"a=1"}));
        ChildRun run = runChild([&] { return env_reset_file(c.boardPath); });
        EXPECT_EQ(run.status, EINVAL) << c.what << ": " << run.err;
        EXPECT_EQ(run.err, std::string(c.boardPath) + " is a " + c.type + ", not a regular file: refused\n") << c.what;
        ASSERT_EQ(lstat(host.c_str(), &after), 0);
        EXPECT_EQ(after.st_ino, before.st_ino) << c.what;
        EXPECT_EQ(after.st_mode, before.st_mode) << c.what;
        if (c.fifo) {
            char buf[16];
            // With nothing written, read returns 0 when no writer is there, or -1 when one is but
            // has sent nothing. Only a positive count means that bytes arrived.
            EXPECT_LE(read(reader, buf, sizeof buf), 0) << c.what << ": the FIFO was written";
            close(reader);
        }
        EXPECT_TRUE(simFlashContents("/dev/mtd2") == flashBefore) << c.what;
        // Asked through the board's own view, the node still has to be a character device, also
        // after the row that aimed at the FIFO.
        struct stat node;
        ASSERT_EQ(boardStat("/dev/mtd2", &node), 0);
        EXPECT_TRUE(S_ISCHR(node.st_mode)) << c.what;
    }
}
