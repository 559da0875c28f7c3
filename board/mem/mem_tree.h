// The memory board's files: a tree of nodes held in the process, keyed by
// their clean absolute board path ("/", "/etc", "/etc/app_env.data"). A
// node exists only below an existing directory, so finding a path whole
// proves the directories above it. The memory board has no symbolic links.
#pragma once

#include <ctime>
#include <memory>
#include <string>
#include <sys/types.h>

struct MemNode {
    mode_t mode;             // type and permission bits, as st_mode
    dev_t rdev;              // a device node's number
    ino_t ino;
    std::string bytes;       // a file's contents; a device node holds bytes too, as a placeholder file
    struct timespec changed; // the last change of the contents
};
using MemNodeRef = std::shared_ptr<MemNode>;

// Where a board path leads, as the kernel would walk it: a relative path
// starts at the root, ".." never leaves it.
struct MemPlace {
    int error;          // 0, or ENOENT, ENOTDIR, ENAMETOOLONG: the walk stopped before the last name
    std::string path;   // the clean absolute path
    MemNodeRef node;    // null when nothing stands there
};
MemPlace memFind(const char* path);

// A new node of `mode` (type and permission bits) at a clean path whose
// parent is a directory and where nothing stands.
MemNodeRef memInsert(const std::string& path, mode_t mode, dev_t rdev = 0);
// Removes the node at a clean path (a directory with all below it).
void memErase(const std::string& path);
// Moves the node at clean `from` (with all below it) to clean `to`, which
// must be free and outside it.
void memMove(const std::string& from, const std::string& to);
// True when the directory at a clean path holds nothing.
bool memDirEmpty(const std::string& path);
// Back to the root directory alone.
void memClearTree();
// Marks the contents changed now.
void memTouch(MemNode& node);
