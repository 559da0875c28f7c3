// The platform seam: everything the board provides and a PC lacks.
//
// The system's code reaches fixed paths, device nodes and physical memory
// only through these functions. Two implementations exist with the same
// names: board/linux (the board itself) and board/sim (a simulated board
// rooted in a directory). The build picks one per program.
#pragma once

#include <cstddef>
#include <cstdio>
#include <dirent.h>
#include <ctime>
#include <sys/stat.h>
#include <sys/types.h>

// Device nodes and files. Paths are the board's own ("/dev/mem"); results and
// errno follow the libc call of the same kind. On a flash partition
// (/dev/mtdN) reads and writes go to the flash at the descriptor's offset,
// and boardIoctl takes the MTD requests of board/mtd_device.h.
int boardOpen(const char* path, int flags, mode_t mode = 0);
int boardClose(int fd);
ssize_t boardRead(int fd, void* buf, size_t len);
ssize_t boardWrite(int fd, const void* buf, size_t len);
off_t boardSeek(int fd, off_t offset, int whence);
int boardIoctl(int fd, unsigned long request, void* arg);
int boardStat(const char* path, struct stat* st);
// The status of an open descriptor, as boardStat shows its path: a node made
// on the board is the node, whatever stands for it.
int boardFstat(int fd, struct stat* st);
int boardAccess(const char* path, int how);
int boardMknod(const char* path, mode_t mode, dev_t dev);
int boardChmod(const char* path, mode_t mode);
FILE* boardFopen(const char* path, const char* mode);

// Maps `len` bytes of physical memory at `physical`, read-write and shared,
// through a descriptor of /dev/mem; `hint` is the wanted virtual address.
// MAP_FAILED on failure.
void* boardMapPhysical(void* hint, size_t len, int fd, off_t physical);

// Replacing files safely: results and errno as the libc call of the same kind.
int boardUnlink(const char* path);
int boardRename(const char* from, const char* to);
int boardFsync(int fd);
ssize_t boardReadlink(const char* path, char* buf, size_t size);
// Flushes a directory's entries (a rename in it) to the disk.
int boardSyncDir(const char* dir);
// Opens a directory for readdir/closedir; null and errno as opendir.
DIR* boardOpendir(const char* dir);

// Runs `command` through /bin/sh and waits for it: the shell's raw wait
// status; 1 without a command; -1 when the shell cannot be started or waited for.
int boardRunShell(const char* command);
// Whole seconds of the wall clock (time), which a board that boots in 1970
// steps when it sets its time, and of a clock that never steps
// (CLOCK_MONOTONIC): waits are measured on the second.
time_t boardWallSeconds();
time_t boardMonotonicSeconds();
// A pause of the calling thread, in microseconds (usleep): a chip set-up's
// between register writes, a lock's wait for its holder. Every wait of the
// system's code outside the audio path is one, so that a board other than
// the real one can keep them: the simulated board records each in its bus
// trace and can run its clock on them (board/sim/wait_clock.h), the memory
// board always does.
int boardUsleep(unsigned micros);

// Programs of the board run with their output read by the caller: the
// maintenance helpers look processes and files up this way. An argument
// marked `path` is a board path (the simulated board moves it into its root).
struct BoardArg {
    const char* text;
    bool path;
};
struct BoardCommand {
    FILE* out;    // the program's standard output
    pid_t pid;    // 0 when the program ran to its end before the call returned
    int status;   // its raw wait status then
};
// Starts `program` (looked up in PATH) with `args` as its arguments, each one
// argument as it stands, no shell between: 0, or -1 when it cannot be started.
int boardStartProgram(const char* program, const BoardArg* args, size_t count, BoardCommand* command);
// Starts `line` through /bin/sh with its standard output in `out`: 0 or -1.
int boardStartShellRead(const char* line, BoardCommand* command);
// Closes the output and waits: the raw wait status, or -1.
int boardFinishCommand(BoardCommand* command);
// Restarts the board at once (RB_AUTOBOOT). Returns only on failure: -1.
int boardReboot();
