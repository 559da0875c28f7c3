/*
 * Makes uniquely named directories, turns them into boards and deletes them recursively, also when
 * creating the board fails.
 */
#include "boardsim/boards/temp_board.h"

#include <cstdio>
#include <cstdlib>
#include <ftw.h>
#include <vector>

namespace {

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

}   // namespace

std::string makeTempDir(const char* base, const char* prefix)
{
    if (!base) {
        const char* tmp = getenv("TMPDIR");
        base = tmp && *tmp ? tmp : "/tmp";
    }
    std::string pattern = std::string(base) + "/" + prefix + "-XXXXXX";
    // mkdtemp writes the final name over the X's, so it needs a writable, null-terminated buffer.
    std::vector<char> buf(pattern.begin(), pattern.end());
    buf.push_back('\0');
    return mkdtemp(buf.data()) ? std::string(buf.data()) : std::string();
}

void removeTree(const std::string& dir)
{
    // FTW_DEPTH visits a directory after its contents, since remove() takes only empty ones.
    if (!dir.empty())
        nftw(dir.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
}

std::string makeTempBoard(const SimBoardSpec& kind, const char* base)
{
    std::string root = makeTempDir(base);
    if (root.empty())
        return root;
    if (simCreateBoard(root, kind) != 0) {
        removeTree(root);
        return std::string();
    }
    return root;
}
