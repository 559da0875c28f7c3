/*
 * Maps absolute board paths to host paths under one process-wide root. simAttachBoard sets that
 * root and must succeed before a path is mapped. simHostPath and simHostPathNoFollow walk the path
 * against the file system, following links by hand, and differ only in the last component;
 * simBoardPath folds the text alone and needs no root.
 */
#include "board/sim/board_root.h"

#include <climits>
#include <cstdio>
#include <deque>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

std::string boardRoot;

// The names of a path, without empty ones and ".": ".." is kept for the caller.
std::vector<std::string_view> pathComponents(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".")
            parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

// New names go in front, so a link's target is walked before the rest: with a linking to x/y, /a/b
// leaves x, y, b.
void pushComponents(std::string_view path, std::deque<std::string>* pending)
{
    std::vector<std::string_view> parts = pathComponents(path);
    pending->insert(pending->begin(), parts.begin(), parts.end());
}

std::string joined(const std::vector<std::string>& parts)
{
    std::string out;
    for (const std::string& p : parts)
        out += '/' + p;
    return out;
}

// Walks an absolute board path through the board root; false on a link loop.
bool resolveInBoard(std::string_view boardPath, bool followLast, std::string* hostPath)
{
    std::vector<std::string> done;   // components resolved so far, none a link
    std::deque<std::string> pending;
    pushComponents(boardPath, &pending);
    int hops = 0;
    while (!pending.empty()) {
        std::string part = pending.front();
        pending.pop_front();
        if (part == "..") {
            // done holds no links, so this is the real parent: with /a linking to /x/y, /a/../b
            // gives /x/b, where simBoardPath gives /b. At the root ".." is dropped.
            if (!done.empty())
                done.pop_back();
            continue;
        }
        std::string here = boardRoot + joined(done) + '/' + part;
        struct stat st;
        bool follow = !pending.empty() || followLast;
        // A missing component fails lstat and is kept as a plain name, so a path about to be
        // created still resolves.
        if (follow && ::lstat(here.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
            // Counted over the whole path, so a loop ends at the 41st link.
            if (++hops > simMaxLinkHops)
                return false;
            char text[PATH_MAX];
            ssize_t n = ::readlink(here.c_str(), text, sizeof text - 1);
            if (n <= 0)
                return false;
            // A relative target continues from done, the link's own directory, as the link itself
            // was never pushed.
            if (text[0] == '/')
                done.clear();
            pushComponents(std::string_view(text, static_cast<size_t>(n)), &pending);
            continue;
        }
        done.push_back(part);
    }
    *hostPath = boardRoot + (done.empty() ? std::string("/") : joined(done));
    return true;
}

std::string hostPathOf(std::string_view boardPath, bool followLast)
{
    if (boardPath.empty() || boardPath.front() != '/')
        return std::string(boardPath);
    std::string host;
    return resolveInBoard(boardPath, followLast, &host) ? host : std::string();
}

}   // namespace

std::string simBoardPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    for (std::string_view part : pathComponents(path)) {
        if (part != "..")
            parts.push_back(part);
        else if (!parts.empty())
            parts.pop_back();
    }
    std::string out;
    for (std::string_view p : parts) {
        out += '/';
        out += p;
    }
    return out.empty() ? "/" : out;
}

int simAttachBoard(const char* root)
{
    std::string r = root;
    while (r.size() > 1 && r.back() == '/')
        r.pop_back();
    // Checked before boardRoot changes, so a refused directory leaves the earlier board attached.
    if (::access((r + simMarkerPath).c_str(), F_OK) != 0) {
        fprintf(stderr, "%s holds no simulated board (make one with: boardsim create %s --role decoder|encoder)\n",
                root, root);
        return -1;
    }
    boardRoot = r;
    return 0;
}

const std::string& simBoardRoot() { return boardRoot; }

std::string simHostPath(std::string_view boardPath) { return hostPathOf(boardPath, true); }
std::string simHostPathNoFollow(std::string_view boardPath) { return hostPathOf(boardPath, false); }
