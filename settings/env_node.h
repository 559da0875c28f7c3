// The store's files and device nodes, opened without being held up by what
// stands at their paths, and file locks taken with a bounded wait.
#pragma once

#include <sys/types.h>

// What a path of the store must be: the settings file (and the files the
// tools name) a regular file, a flash device a character device (on the
// simulated board, its flash model).
enum class EnvNodeKind { regular, flash };

// env_open_node's result when the path holds something else.
inline constexpr int env_node_refused = -2;

// Opens `path` with `flags` and O_NONBLOCK, so that a FIFO never holds the
// open (or a later read) up, and checks the open file's type. The
// descriptor; -1 when the open failed (errno, nothing printed);
// env_node_refused after "PATH is a TYPE, not a regular file: refused" (or
// "..., not a flash device: ...") on standard error, errno EINVAL (regular)
// or ENODEV (flash).
int env_open_node(const char* path, int flags, EnvNodeKind kind, mode_t mode = 0);

// The error number of a failed step: errno, never 0, so that a failure is
// never read as success.
int env_error();
// Prints `format` with `path` and errno's text ("Can't open %s: %s\n") on
// standard error, the one form of the store's failed steps; errno is kept.
void env_report(const char* format, const char* path);

// "FIFO", "directory", "character device", ...: a file type for messages.
const char* env_node_type(mode_t mode);

// The one-second wait of a process that finds a lock flag (FPGA_ENV_LOCK,
// FPGA_FLASH_LOCK) held: a pause through the board (boardUsleep).
inline constexpr unsigned env_lock_wait_micros = 1000000;

// Takes the file lock `operation` (LOCK_EX or LOCK_SH) on `fd`, waiting at
// most `seconds` of the board's monotonic clock, asking again every 10 ms
// (pauses through the board): true when it is held. False with errno EWOULDBLOCK when the
// time ran out, or the error of the lock request.
bool env_flock_within(int fd, int operation, int seconds);
