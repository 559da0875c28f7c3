// The memory board's files: a tree of nodes held in the process, keyed by
// their clean absolute board path ("/", "/etc", "/etc/app_env.data"). A
// node exists only below an existing directory, so finding a path whole
// proves the directories above it. The memory board has no symbolic links.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <string_view>
#include <sys/types.h>

struct stat;

struct MemNode {
    mode_t mode;   // type and permission bits, as st_mode
    dev_t rdev;    // a device node's number
    ino_t ino;
    std::string bytes;         // a file's contents; a device node holds bytes too, as a placeholder file
    struct timespec changed;   // the last change of the contents
};
using MemNodeRef = std::shared_ptr<MemNode>;

// Where a board path leads, as the kernel would walk it: a relative path
// starts at the root, ".." never leaves it. Filled in place: `path` may lie
// in `walked`, in the caller's path, or in the tree (valid until its node goes).
struct MemPlace {
    int error = 0;           // ENOENT, ENOTDIR, ENAMETOOLONG: the walk stopped before the last name
    std::string_view path;   // the clean absolute path
    MemNodeRef node;         // null when nothing stands there
    std::string walked;      // the path, when the walk had to build it

    MemPlace() = default;
    MemPlace(const MemPlace&) = delete;
    MemPlace& operator=(const MemPlace&) = delete;
};
void memFind(const char* path, MemPlace* place);

// A new node of `mode` (type and permission bits) at a clean path whose
// parent is a directory and where nothing stands.
MemNodeRef memInsert(std::string_view path, mode_t mode, dev_t rdev = 0);
// Removes the node at a clean path (a directory with all below it).
void memErase(std::string_view path);
// Moves the node at clean `from` (with all below it) to clean `to`, outside
// it, replacing what stands there.
void memMove(std::string_view from, std::string_view to);
// True when the directory at a clean path holds nothing.
bool memDirEmpty(std::string_view path);
// Back to the root directory alone.
void memClearTree();
// Marks the contents changed now.
void memTouch(MemNode& node);
// What stat says of a node: the owner is the process's, a directory has two
// links and anything else one.
void memStatOf(const MemNode& node, struct stat* st);
