#include "board/sim/board_root.h"

#include <cstdio>
#include <unistd.h>
#include <vector>

namespace {

std::string boardRoot;

} // namespace

std::string simBoardPath(std::string_view path)
{
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos)
            j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (part == "..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        i = j + 1;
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
    if (::access((r + simMarkerPath).c_str(), F_OK) != 0) {
        fprintf(stderr, "%s holds no simulated board (make one with: boardsim create %s --role decoder|encoder)\n",
                root, root);
        return -1;
    }
    boardRoot = r;
    return 0;
}

const std::string& simBoardRoot() { return boardRoot; }

std::string simHostPath(std::string_view boardPath)
{
    if (boardPath.empty() || boardPath.front() != '/')
        return std::string(boardPath);
    return boardRoot + simBoardPath(boardPath);
}
