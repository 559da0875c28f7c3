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

// "FIFO", "directory", "character device", ...: a file type for messages.
const char* env_node_type(mode_t mode);

// Takes the file lock `operation` (LOCK_EX or LOCK_SH) on `fd`, waiting at
// most `seconds`: true when it is held. False with errno EWOULDBLOCK when the
// time ran out, or the error of the lock request.
bool env_flock_within(int fd, int operation, int seconds);
