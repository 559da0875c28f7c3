// The memory board (board/mem), which the fuzz targets run on. Its file
// calls are checked against the machine's own kernel: the same steps on the
// memory board and in a temporary directory give the same results and
// error numbers. Then what only it has: nodes, the physical memory, real
// descriptors, and the settings store on it.
#include "board/board.h"
#include "board/board_paths.h"
#include "board/mem/mem_board.h"
#include "board/posix_calls.h"
#include "settings/env_file.h"
#include "settings/env_image.h"
#include "settings/env_lookup.h"
#include "settings/env_update.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

namespace {

// The calls of the seam, either on the memory board or on the machine's
// kernel with every absolute path moved under `root`.
struct Side {
    // Picks the side in every wrapper below. The memory board takes paths as they are, so `root`
    // has a use only when this is false.
    bool memory;
    std::string root;
    // Kept per side because the two sides may hand out different numbers for the same step. The
    // steps therefore name a slot and never a descriptor number.
    int slot[4] = {-1, -1, -1, -1};   // descriptors the steps keep open

    // Only prefixes, so "//etc/./sub/../a" reaches the kernel with its dots and slashes for it to
    // resolve. An empty path has no leading slash and stays empty; prefixed, it would name the
    // temporary directory and the "empty path" step would find something.
    std::string at(const char* p) const { return p[0] == '/' ? root + p : std::string(p); }
    // The process's umask may cut `mode` when a file is created, which is why steps that print a
    // new file's mode give no expected text.
    int open(const char* p, int flags, mode_t mode = 0644)
    {
        return memory ? boardOpen(p, flags, mode) : ::open(at(p).c_str(), flags, mode);
    }
    int close(int fd) { return memory ? boardClose(fd) : ::close(fd); }
    ssize_t read(int fd, void* b, size_t n) { return memory ? boardRead(fd, b, n) : ::read(fd, b, n); }
    ssize_t write(int fd, const void* b, size_t n) { return memory ? boardWrite(fd, b, n) : ::write(fd, b, n); }
    off_t seek(int fd, off_t o, int whence) { return memory ? boardSeek(fd, o, whence) : ::lseek(fd, o, whence); }
    int stat(const char* p, struct stat* st) { return memory ? boardStat(p, st) : ::stat(at(p).c_str(), st); }
    int access(const char* p, int how) { return memory ? boardAccess(p, how) : ::access(at(p).c_str(), how); }
    int chmod(const char* p, mode_t m) { return memory ? boardChmod(p, m) : ::chmod(at(p).c_str(), m); }
    int unlink(const char* p) { return memory ? boardUnlink(p) : ::unlink(at(p).c_str()); }
    int rename(const char* a, const char* b)
    {
        return memory ? boardRename(a, b) : ::rename(at(a).c_str(), at(b).c_str());
    }
    // Hands back only the length or the failure. The link's text stays in the local buffer, so a
    // difference in the text itself would not show in a step.
    ssize_t readlink(const char* p)
    {
        char buf[64];
        return memory ? boardReadlink(p, buf, sizeof buf) : ::readlink(at(p).c_str(), buf, sizeof buf);
    }
    int syncDir(const char* p) { return memory ? boardSyncDir(p) : posixSyncDir(at(p).c_str()); }
    FILE* fopen(const char* p, const char* mode) { return memory ? boardFopen(p, mode) : ::fopen(at(p).c_str(), mode); }
};

// Reads errno, so it must run straight after the failing call, before anything else can change it.
// The text takes the place of the number so that a mismatch between the sides is readable.
std::string failed() { return std::string("error: ") + strerror(errno); }
// Takes a long so that the int, ssize_t and off_t results all pass through it. Any negative value
// counts as a failure: a seek to 6 gives "6", a seek to -1 gives the error text.
std::string result(long r) { return r < 0 ? failed() : std::to_string(r); }

// Renders a stat as one comparable line: a five-byte file with mode 0644 gives "file 0644 5", a
// directory with mode 0755 gives "dir 0755". Times, owners and inode numbers are left out, as they
// would differ between the sides.
std::string statOf(Side& s, const char* p)
{
    struct stat st;
    if (s.stat(p, &st) != 0)
        return failed();
    // The mask 07777 leaves at most four octal digits, so the text and its terminator take five of
    // the eight bytes.
    char mode[8];
    snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
    const char* type = S_ISDIR(st.st_mode) ? "dir" : S_ISREG(st.st_mode) ? "file" : "other";
    // Size is printed for regular files only, since a directory's size depends on the file system
    // that holds it.
    return std::string(type) + " " + mode + (S_ISREG(st.st_mode) ? " " + std::to_string(st.st_size) : "");
}

// The quotes tell an empty read at the end of the file, shown as a pair of quotes, from an error
// text. The string is cut to the count returned, so zero bytes inside the data survive the
// comparison.
std::string readFrom(Side& s, int fd, size_t n)
{
    std::string buf(n, '\0');
    ssize_t got = s.read(fd, buf.data(), n);
    return got < 0 ? failed() : "\"" + buf.substr(0, static_cast<size_t>(got)) + "\"";
}

// Makes a single read of up to 100 bytes, enough for the files of these steps. A step with a
// longer file would compare only its beginning.
std::string wholeFile(Side& s, const char* p)
{
    int fd = s.open(p, O_RDONLY);
    if (fd < 0)
        return failed();
    // Turned into text before the close, which could otherwise overwrite the errno of a failed
    // read.
    std::string out = readFrom(s, fd, 100);
    s.close(fd);
    return out;
}

// Reports "open" and not the descriptor number, which need not agree between the sides. A failed
// open leaves a negative value in the slot, which the cleanup at the end passes over.
std::string openInto(Side& s, int slot, const char* p, int flags)
{
    s.slot[slot] = s.open(p, flags);
    return s.slot[slot] < 0 ? failed() : "open";
}

std::string openAndClose(Side& s, const char* p, int flags)
{
    int fd = s.open(p, flags);
    if (fd < 0)
        return failed();
    s.close(fd);
    return "open";
}

// Gives the count written, so a short write on one side shows up as a different number.
std::string writeTo(Side& s, int fd, const std::string& text) { return result(s.write(fd, text.data(), text.size())); }

std::string streamWrite(Side& s, const char* p, const char* mode, const char* text)
{
    FILE* f = s.fopen(p, mode);
    if (!f)
        return failed();
    int put = fputs(text, f);
    // Text put into a stream may sit in its buffer until the close, so a failed write can surface
    // only there. fclose stands first in the condition so that it runs even when fputs failed and
    // the stream is released either way.
    return fclose(f) == 0 && put >= 0 ? "written" : "stream failed";
}

// Line by line, as the settings store reads its device table.
std::string streamLines(Side& s, const char* p)
{
    FILE* f = s.fopen(p, "r");
    if (!f)
        return failed();
    std::string out;
    // getline allocates this buffer and enlarges it as lines need; it must start as null with
    // capacity 0. The same buffer serves each line and is freed once after the loop, also when the
    // very first call found no line.
    char* line = nullptr;
    size_t capacity = 0;
    while (getline(&line, &capacity, f) >= 0)
        out += std::string("[") + line + "]";
    free(line);
    fclose(f);
    return out;
}

// ASSERT returns from this helper only, not from the test that called it: the failure is recorded
// and the caller goes on.
void makeHostDir(const std::string& p) { ASSERT_EQ(::mkdir(p.c_str(), 0755), 0) << p; }

// O_EXCL makes a file that is already there a failure, so the host tree starts with exactly the
// given bytes.
void makeHostFile(const std::string& p, const std::string& text)
{
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
    ASSERT_GE(fd, 0) << p;
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
}

// Callback for nftw. remove() takes both files and empty directories, and a nonzero result from it
// ends the walk.
int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

// One action run once on each side. Steps share no data but what they leave in the Side's slots
// and in the two file trees, so a step may rely on those before it.
struct Step {
    const char* what;
    std::function<std::string(Side&)> run;
    const char* expected;   // on both sides; null where the kernel alone decides (the error texts above)
};

// Builds the same small tree on both sides, then runs a list of steps whose order matters: a later
// step works on files, descriptors and offsets that earlier ones left. Moving or removing a step
// changes what those after it see, for example the offset of slot 0 or which file is named /etc/a.
TEST(MemoryBoard, BehavesAsTheKernel)
{
    // mkdtemp replaces the X's in place, so this must be a writable array, and the host side may
    // copy it as its root only after that call.
    char pattern[] = "/tmp/tb-memboard-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    Side host{false, pattern};
    Side memory{true, ""};
    memBoardClear();
    // Parents come before their children, because each call makes one level only.
    for (const char* dir : {"/etc", "/etc/sub", "/var", "/var/run"}) {
        makeHostDir(host.at(dir));
        ASSERT_EQ(memBoardMakeDir(dir), 0) << dir;
    }
    // strlen leaves out the terminator, so "hello" is five bytes on both sides.
    for (auto [file, text] : {std::pair{"/etc/a", "hello"}, std::pair{"/etc/sub/f", "x"}}) {
        makeHostFile(host.at(file), text);
        ASSERT_EQ(memBoardPutFile(file, text, strlen(text)), 0) << file;
    }
    // 300 characters exceed the 255 bytes Linux allows for one name. The step captures this string
    // by reference, so it has to live until the steps have run.
    std::string longName = "/etc/" + std::string(300, 'n');

    const Step steps[] = {
        {"stat a file", [](Side& s) { return statOf(s, "/etc/a"); }, nullptr},
        {"stat through . and ..", [](Side& s) { return statOf(s, "//etc/./sub/../a"); }, nullptr},
        {"stat a directory", [](Side& s) { return statOf(s, "/etc/sub/"); }, nullptr},
        {"missing", [](Side& s) { return statOf(s, "/etc/missing"); }, "error: No such file or directory"},
        {"below a file", [](Side& s) { return statOf(s, "/etc/a/x"); }, "error: Not a directory"},
        {"file with a slash", [](Side& s) { return statOf(s, "/etc/a/"); }, "error: Not a directory"},
        {"file then ..", [](Side& s) { return statOf(s, "/etc/a/.."); }, "error: Not a directory"},
        {"missing then ..", [](Side& s) { return statOf(s, "/etc/missing/.."); }, "error: No such file or directory"},
        {"below a missing directory", [](Side& s) { return statOf(s, "/nodir/x"); },
         "error: No such file or directory"},
        {"empty path", [](Side& s) { return statOf(s, ""); }, "error: No such file or directory"},
        {"name too long", [&](Side& s) { return statOf(s, longName.c_str()); }, "error: File name too long"},

        {"open for reading", [](Side& s) { return openInto(s, 0, "/etc/a", O_RDONLY); }, "open"},
        {"read part", [](Side& s) { return readFrom(s, s.slot[0], 3); }, "\"hel\""},
        {"read the rest", [](Side& s) { return readFrom(s, s.slot[0], 10); }, "\"lo\""},
        {"read at the end", [](Side& s) { return readFrom(s, s.slot[0], 10); }, "\"\""},
        {"write on a reading descriptor", [](Side& s) { return writeTo(s, s.slot[0], "x"); },
         "error: Bad file descriptor"},
        {"seek back", [](Side& s) { return result(s.seek(s.slot[0], 1, SEEK_SET)); }, "1"},
        {"read after the seek", [](Side& s) { return readFrom(s, s.slot[0], 2); }, "\"el\""},
        {"seek before the start", [](Side& s) { return result(s.seek(s.slot[0], -1, SEEK_SET)); },
         "error: Invalid argument"},
        {"seek from the end", [](Side& s) { return result(s.seek(s.slot[0], -2, SEEK_END)); }, "3"},

        {"create exclusively", [](Side& s) { return openInto(s, 1, "/etc/new", O_WRONLY | O_CREAT | O_EXCL); }, "open"},
        {"create it again", [](Side& s) { return openAndClose(s, "/etc/new", O_WRONLY | O_CREAT | O_EXCL); },
         "error: File exists"},
        {"read on a writing descriptor", [](Side& s) { return readFrom(s, s.slot[1], 1); },
         "error: Bad file descriptor"},
        {"write", [](Side& s) { return writeTo(s, s.slot[1], "abc"); }, "3"},
        {"seek past the end", [](Side& s) { return result(s.seek(s.slot[1], 6, SEEK_SET)); }, "6"},
        {"write after a gap", [](Side& s) { return writeTo(s, s.slot[1], "z"); }, "1"},
        {"close", [](Side& s) { return result(s.close(s.slot[1])); }, "0"},
        {"close again", [](Side& s) { return result(s.close(s.slot[1])); }, "error: Bad file descriptor"},
        {"the gap reads as zeros", [](Side& s) { return wholeFile(s, "/etc/new"); }, nullptr},
        {"append",
         [](Side& s) {
             // The file holds "abc", three zero bytes and "z", seven bytes in all. O_APPEND moves
             // each write to the end whatever the offset, so the seek to 0 must have no effect:
             // "!" becomes the eighth byte and "abc" stays.
             int fd = s.open("/etc/new", O_WRONLY | O_APPEND);
             s.seek(fd, 0, SEEK_SET);
             std::string r = writeTo(s, fd, "!");
             s.close(fd);
             return r + " " + statOf(s, "/etc/new");
         },
         nullptr},
        {"open a directory to write", [](Side& s) { return openAndClose(s, "/etc", O_WRONLY); },
         "error: Is a directory"},
        {"open a directory to read", [](Side& s) { return openAndClose(s, "/etc", O_RDONLY | O_DIRECTORY); }, "open"},
        {"a file as a directory", [](Side& s) { return openAndClose(s, "/etc/a", O_RDONLY | O_DIRECTORY); },
         "error: Not a directory"},
        {"create with a slash", [](Side& s) { return openAndClose(s, "/etc/x/", O_WRONLY | O_CREAT); },
         "error: Is a directory"},
        {"create in a missing directory", [](Side& s) { return openAndClose(s, "/nodir/x", O_WRONLY | O_CREAT); },
         "error: No such file or directory"},
        {"open missing", [](Side& s) { return openAndClose(s, "/etc/missing", O_RDONLY); },
         "error: No such file or directory"},

        // A descriptor keeps the file it opened when another takes its name.
        {"keep the old file open", [](Side& s) { return openInto(s, 2, "/etc/a", O_RDONLY); }, "open"},
        {"rename over it", [](Side& s) { return result(s.rename("/etc/new", "/etc/a")); }, "0"},
        {"the old file through the descriptor", [](Side& s) { return readFrom(s, s.slot[2], 100); }, "\"hello\""},
        {"the new file by name", [](Side& s) { return statOf(s, "/etc/a"); }, nullptr},
        {"the old name is gone", [](Side& s) { return statOf(s, "/etc/new"); }, "error: No such file or directory"},
        {"rename onto itself", [](Side& s) { return result(s.rename("/etc/a", "/etc/./a")); }, "0"},
        {"file over a directory", [](Side& s) { return result(s.rename("/etc/a", "/etc/sub")); },
         "error: Is a directory"},
        {"directory over a file", [](Side& s) { return result(s.rename("/etc/sub", "/etc/a")); },
         "error: Not a directory"},
        {"directory into itself", [](Side& s) { return result(s.rename("/etc/sub", "/etc/sub/deeper")); },
         "error: Invalid argument"},
        {"rename missing", [](Side& s) { return result(s.rename("/etc/missing", "/etc/b")); },
         "error: No such file or directory"},
        {"into a missing directory", [](Side& s) { return result(s.rename("/etc/a", "/nodir/b")); },
         "error: No such file or directory"},
        {"move a directory", [](Side& s) { return result(s.rename("/etc/sub", "/var/moved")); }, "0"},
        {"its file moved along", [](Side& s) { return wholeFile(s, "/var/moved/f"); }, "\"x\""},
        {"and left its old place", [](Side& s) { return statOf(s, "/etc/sub/f"); }, "error: No such file or directory"},
        {"directory over a full one", [](Side& s) { return result(s.rename("/var/run", "/var/moved")); },
         "error: Directory not empty"},
        {"directory over an empty one", [](Side& s) { return result(s.rename("/var/moved", "/var/run")); }, "0"},
        {"moved twice", [](Side& s) { return wholeFile(s, "/var/run/f"); }, "\"x\""},

        {"unlink a directory", [](Side& s) { return result(s.unlink("/etc")); }, "error: Is a directory"},
        {"unlink missing", [](Side& s) { return result(s.unlink("/etc/missing")); },
         "error: No such file or directory"},
        {"unlink", [](Side& s) { return result(s.unlink("/etc/a")); }, "0"},
        {"unlinked", [](Side& s) { return statOf(s, "/etc/a"); }, "error: No such file or directory"},
        {"read a file as a link", [](Side& s) { return result(s.readlink("/var/run/f")); }, "error: Invalid argument"},
        {"read a missing link", [](Side& s) { return result(s.readlink("/var/run/g")); },
         "error: No such file or directory"},
        {"sync a directory", [](Side& s) { return result(s.syncDir("/var/run")); }, "0"},
        {"sync a file as a directory", [](Side& s) { return result(s.syncDir("/var/run/f")); },
         "error: Not a directory"},
        {"sync a missing directory", [](Side& s) { return result(s.syncDir("/nodir")); },
         "error: No such file or directory"},
        {"file exists", [](Side& s) { return result(s.access("/var/run/f", F_OK)); }, "0"},
        {"file readable", [](Side& s) { return result(s.access("/var/run/f", R_OK | W_OK)); }, "0"},
        {"file not executable", [](Side& s) { return result(s.access("/var/run/f", X_OK)); },
         "error: Permission denied"},
        {"access missing", [](Side& s) { return result(s.access("/var/run/g", F_OK)); },
         "error: No such file or directory"},
        {"chmod",
         [](Side& s) {
             // chmod is not subject to the umask, unlike creation, so the mode can be spelled out
             // here. The 1 at the end of the expected text is the file's size, the single byte
             // "x".
             std::string r = result(s.chmod("/var/run/f", 0751));
             return r + " " + statOf(s, "/var/run/f");
         },
         "0 file 0751 1"},
        {"now executable", [](Side& s) { return result(s.access("/var/run/f", X_OK)); }, "0"},

        {"stream of a missing file", [](Side& s) { return streamLines(s, "/etc/t"); },
         "error: No such file or directory"},
        {"stream writes a new file", [](Side& s) { return streamWrite(s, "/etc/t", "w", "line1\n"); }, "written"},
        {"stream appends", [](Side& s) { return streamWrite(s, "/etc/t", "a", "line2\nend"); }, "written"},
        {"stream reads lines", [](Side& s) { return streamLines(s, "/etc/t"); }, "[line1\n][line2\n][end]"},
        {"stream overwrites in place", [](Side& s) { return streamWrite(s, "/etc/t", "r+", "LI"); }, "written"},
        {"stream reads it", [](Side& s) { return streamLines(s, "/etc/t"); }, "[LIne1\n][line2\n][end]"},
        {"stream truncates",
         [](Side& s) {
             // Writes no text at all: opening with "w" must by itself cut the file to zero bytes,
             // which the stat then shows.
             std::string r = streamWrite(s, "/etc/t", "w", "");
             return r + " " + statOf(s, "/etc/t");
         },
         nullptr},
        {"stream onto a directory", [](Side& s) { return streamWrite(s, "/etc", "w", "x"); }, "error: Is a directory"},
    };
    for (const Step& step : steps) {
        // Each step runs on both sides before the next begins, keeping the two trees in the same
        // state. As the checks do not stop the loop, one mismatch can cause others further on;
        // look at the first one reported.
        std::string onHost = step.run(host);
        std::string onMemory = step.run(memory);
        EXPECT_EQ(onMemory, onHost) << step.what;
        if (step.expected) {
            // Checked against the host's result: it guards the step itself, since two sides
            // failing alike for an unintended reason would still be equal.
            EXPECT_EQ(onHost, step.expected) << step.what;
        }
    }
    for (Side* s : {&host, &memory})
        for (int fd : s->slot)
            if (fd >= 0)
                s->close(fd);
    // FTW_DEPTH visits a directory after its contents, without which remove() would fail on a
    // directory that is not empty. FTW_PHYS keeps the walk from following symbolic links out of
    // the tree.
    nftw(pattern, removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

TEST(MemoryBoard, DeviceNodes)
{
    memBoardClear();
    ASSERT_EQ(memBoardMakeDir("/dev"), 0);
    ASSERT_EQ(boardMknod("/dev/mtd2", S_IFCHR | 0600, makedev(90, 4)), 0);
    struct stat st;
    ASSERT_EQ(boardStat("/dev/mtd2", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // The umask can be read only by setting it, so it is set to 0 and put back at once. With a
    // umask of 022 the mode stays 0600; with 0200 it would be 0400.
    mode_t mask = umask(0);
    umask(mask);
    EXPECT_EQ(st.st_mode & 07777, 0600u & ~mask) << "the umask cuts a node's mode, as the kernel's";
    EXPECT_EQ(major(st.st_rdev), 90u);
    EXPECT_EQ(minor(st.st_rdev), 4u);
    // Cleared so that the EEXIST checked below cannot be left over from an earlier call.
    errno = 0;
    EXPECT_EQ(boardMknod("/dev/mtd2", S_IFCHR | 0600, makedev(90, 4)), -1);
    EXPECT_EQ(errno, EEXIST);
    EXPECT_EQ(boardMknod("/dev/plain", S_IFREG | 0600, 0), -1);
    EXPECT_EQ(errno, EINVAL);
    EXPECT_EQ(boardMknod("/nodir/x", S_IFCHR | 0600, makedev(1, 1)), -1);
    EXPECT_EQ(errno, ENOENT);
    // The board's programs run in its root: a relative path starts there.
    EXPECT_EQ(boardStat("dev/./mtd2", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode));
    // A node holds bytes as a placeholder file does, written in place.
    int fd = boardOpen("/dev/mtd2", O_RDWR | O_TRUNC);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(boardWrite(fd, "abc", 3), 3);
    EXPECT_EQ(boardClose(fd), 0);
    // The new content replaces the old as a whole: after "abc" the node holds "xy", not "xyc".
    ASSERT_EQ(memBoardPutFile("/dev/mtd2", "xy", 2), 0);
    std::string bytes;
    ASSERT_TRUE(memBoardGetFile("/dev/mtd2", &bytes));
    EXPECT_EQ(bytes, "xy");
    ASSERT_EQ(boardStat("/dev/mtd2", &st), 0);
    EXPECT_TRUE(S_ISCHR(st.st_mode)) << "a new content keeps the node a node";
    EXPECT_FALSE(memBoardGetFile("/dev", &bytes));
    EXPECT_EQ(errno, EISDIR);
    EXPECT_EQ(boardIoctl(boardOpen("/dev/mtd2", O_RDONLY), 0, nullptr), -1);
    EXPECT_EQ(errno, ENOTTY);
    // The memory board does not list directories, but the path still counts: one that exists gives
    // ENOTSUP, a missing one ENOENT.
    EXPECT_EQ(boardOpendir("/dev"), nullptr);
    EXPECT_EQ(errno, ENOTSUP);
    EXPECT_EQ(boardOpendir("/nodir"), nullptr);
    EXPECT_EQ(errno, ENOENT);
}

TEST(MemoryBoard, PhysicalMemoryIsSharedByEveryMapping)
{
    memBoardClear();
    ASSERT_EQ(memBoardMakeDir("/dev"), 0);
    // The node has to exist before it can be opened, and mapping depends on which node the
    // descriptor came from: the same call on /dev/mtd2 is refused below with ENODEV.
    ASSERT_EQ(boardMknod(pathDevMem, S_IFCHR | 0640, makedev(1, 1)), 0);
    ASSERT_EQ(boardMknod("/dev/mtd2", S_IFCHR | 0600, makedev(90, 4)), 0);
    int mem = boardOpen(pathDevMem, O_RDWR | O_SYNC);
    ASSERT_GE(mem, 0);
    // This is 4160749568, more than a signed 32-bit off_t can hold, so the test relies on a 64-bit
    // off_t, as does the shift by 32 below.
    const off_t bank = 0xF8000000;
    // Volatile, so the compiler performs each access: the read through `b` must really fetch the
    // byte stored through `a` and not reuse an earlier value.
    auto* a = static_cast<volatile uint8_t*>(boardMapPhysical(nullptr, 4096, mem, bank));
    auto* b = static_cast<volatile uint8_t*>(boardMapPhysical(nullptr, 4096, mem, bank));
    ASSERT_NE(a, MAP_FAILED);
    ASSERT_NE(b, MAP_FAILED);
    EXPECT_EQ(a[10], 0) << "physical memory starts zeroed";
    a[10] = 0x5A;
    EXPECT_EQ(b[10], 0x5A);
    // The board's mappings are undone with the plain system call. munmap takes a pointer without
    // volatile, hence the cast.
    munmap(const_cast<uint8_t*>(a), 4096);
    munmap(const_cast<uint8_t*>(b), 4096);

    errno = 0;
    // Starts one page below 4 GiB and is two pages long, so its first page fits and its second
    // lies beyond. The whole mapping is refused, not shortened.
    EXPECT_EQ(boardMapPhysical(nullptr, 8192, mem, (off_t{1} << 32) - 4096), MAP_FAILED);
    EXPECT_EQ(errno, ENXIO);
    int flash = boardOpen("/dev/mtd2", O_RDWR);
    ASSERT_GE(flash, 0);
    EXPECT_EQ(boardMapPhysical(nullptr, 4096, flash, bank), MAP_FAILED);
    EXPECT_EQ(errno, ENODEV);
    boardClose(flash);
    boardClose(mem);
    // Nothing has been opened since the close, so the old number still names no descriptor.
    EXPECT_EQ(boardMapPhysical(nullptr, 4096, mem, bank), MAP_FAILED);
    EXPECT_EQ(errno, EBADF);
}

// The system's code calls fchmod, fchown and flock on the seam's descriptors.
TEST(MemoryBoard, DescriptorsAreRealOnes)
{
    memBoardClear();
    int fd = boardOpen("/lock", O_RDWR | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    // This call and the next two go straight to the kernel, past the seam; they succeed only if
    // the number is a true descriptor of this process.
    EXPECT_EQ(fchmod(fd, 0644), 0);
    // Giving the file to the user and group that already own it needs no privilege, so the test
    // also runs as an ordinary user.
    EXPECT_EQ(fchown(fd, geteuid(), getegid()), 0);
    EXPECT_EQ(flock(fd, LOCK_EX), 0);
    EXPECT_EQ(boardClose(fd), 0);
    // Opened without O_CREAT: the file must have outlived the descriptor that made it.
    int again = boardOpen("/lock", O_RDWR);
    EXPECT_GE(again, 0);
    EXPECT_EQ(boardFsync(again), 0);
    EXPECT_EQ(boardClose(again), 0);
    EXPECT_EQ(boardFsync(again), -1);
    EXPECT_EQ(errno, EBADF);
    // With a length of 0 the null buffer is never written to, so the closed descriptor is what
    // decides the result.
    EXPECT_EQ(boardRead(again, nullptr, 0), -1);
    EXPECT_EQ(errno, EBADF);
}

// The settings store, as the fuzz targets drive it: the file is replaced
// through a temporary beside it and reads back.
TEST(MemoryBoard, SettingsStoreRunsOnIt)
{
    memBoardClear();
    // /var/run for the settings lock, which every writer of the settings file takes.
    for (const char* dir : {"/etc", "/dev", "/var", "/var/run"})
        ASSERT_EQ(memBoardMakeDir(dir), 0);
    // The device named in the table must exist before the store is used; the end of this test
    // shows a write refused when it does not.
    ASSERT_EQ(boardMknod("/dev/mtd2", S_IFCHR | 0600, makedev(90, 4)), 0);
    const char table[] = "/dev/mtd2 0x0000 0x2000 0x10000\n";
    ASSERT_EQ(memBoardPutFile(pathEnvConfig, table, strlen(table)), 0);
    // Puts a fresh settings file in place first, so that the set that follows has one to change.
    ASSERT_EQ(env_reset_file(pathEnvData), 0);
    ASSERT_EQ(env_set_at(pathEnvData, "PEER_IP", "127.0.0.1"), 0);
    std::string bytes;
    ASSERT_TRUE(memBoardGetFile(pathEnvData, &bytes));
    EXPECT_EQ(bytes.size(), env_stored_size);
    // Empties the image in memory, so that a value left there by the write cannot pass for one
    // read back from the file.
    env_image = {};
    char value[32];
    EXPECT_EQ(env_get_at(pathEnvData, "PEER_IP", value, sizeof value), 0);
    EXPECT_STREQ(value, "127.0.0.1");

    // A table naming a device that is not there keeps the store away.
    const char missing[] = "/dev/mtd7 0x0000 0x2000 0x10000\n";
    ASSERT_EQ(memBoardPutFile(pathEnvConfig, missing, strlen(missing)), 0);
    // Any nonzero result will do. What counts is the comparison after it: the refused write must
    // leave every byte of the file as it was, the old address included.
    EXPECT_NE(env_set_at(pathEnvData, "PEER_IP", "10.0.0.1"), 0);
    std::string after;
    ASSERT_TRUE(memBoardGetFile(pathEnvData, &after));
    EXPECT_EQ(after, bytes);
}

}   // namespace

// Its clock runs on its pauses: a pause of over an hour returns at once (a
// real one would outlast the test's time-out) and moves both clocks on by it.
TEST(MemoryBoard, ClockRunsOnItsPauses)
{
    // How far the board's clock is ahead of the machine's, as bounds: the
    // machine's second may tick between the reads.
    struct Ahead {
        time_t least, most;
    };
    // Reads the board's clock between two readings of the machine's. If those are 100 and 101 and
    // the board says 100, the lead is between -1 and 0 seconds. The later reading gives the lower
    // bound, the earlier one the upper.
    auto ahead = [](time_t (*board)(), time_t (*machine)()) {
        time_t before = machine();
        time_t b = board();
        time_t after = machine();
        return Ahead{b - after, b - before};
    };
    // time() wants an argument, while `ahead` takes functions without one. A lambda that captures
    // nothing converts to such a function pointer.
    auto wall = [] { return ::time(nullptr); };
    Ahead monotonic0 = ahead(boardMonotonicSeconds, posixMonotonicSeconds);
    Ahead wall0 = ahead(boardWallSeconds, wall);
    // In microseconds. It fits an unsigned 32-bit value, whose largest is 4294967295, but not a
    // signed one.
    constexpr unsigned pause = 4000000000u;   // 4000 s
    ASSERT_EQ(boardUsleep(pause), 0);
    Ahead monotonic1 = ahead(boardMonotonicSeconds, posixMonotonicSeconds);
    Ahead wall1 = ahead(boardWallSeconds, wall);
    for (auto [before, after] : {std::pair{monotonic0, monotonic1}, std::pair{wall0, wall1}}) {
        // The largest advance the bounds allow must reach 4000 and the smallest must not pass it.
        // With {-1, 0} before and {3999, 4000} after, these are 4001 and 3999, so a second ticking
        // between the reads does not fail the test.
        EXPECT_GE(after.most - before.least, 4000);
        EXPECT_LE(after.least - before.most, 4000);
    }
}
