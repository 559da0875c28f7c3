/*
 * Copies a shell line character by character, replacing each absolute path that starts a word with
 * its place under the board root, unless it names a program location.
 */
#include "board/sim/shell_rewrite.h"

#include "board/sim/board_root.h"

#include <cctype>
#include <cstring>

namespace {

// Program locations that stay the machine's own inside a shell command.
bool isProgramPath(std::string_view path)
{
    // The character after the prefix must end the component, so /usr/bin matches and /usrdata does
    // not.
    for (std::string_view dir : {"/bin", "/sbin", "/usr", "/lib"})
        if (path.substr(0, dir.size()) == dir && (path.size() == dir.size() || path[dir.size()] == '/'))
            return true;
    return false;
}

}   // namespace

bool simShellCommand(std::string_view command, std::string* onBoard)
{
    // The root is pasted in unquoted, so any character outside this set refuses the whole command.
    for (char c : simBoardRoot())
        if (!isalnum(static_cast<unsigned char>(c)) && !strchr("/._-+", c))
            return false;
    constexpr std::string_view before = " \t\n'\"=<>|;&(";
    constexpr std::string_view ends = " \t\n'\";|&<>)";
    std::string out;
    size_t i = 0;
    while (i < command.size()) {
        // In "cat a/b >/tmp/x;ls" the slash after "a" starts no word and is copied; the one after
        // ">" does, and its path ends before ";".
        bool wordStart = i == 0 || before.find(command[i - 1]) != std::string_view::npos;
        if (command[i] == '/' && wordStart) {
            size_t j = i;
            while (j < command.size() && ends.find(command[j]) == std::string_view::npos)
                ++j;
            std::string_view path = command.substr(i, j - i);
            // The last component is the shell's to follow or not (rm removes a link).
            out += isProgramPath(path) ? std::string(path) : simHostPathNoFollow(path);
            i = j;
        } else {
            out += command[i++];
        }
    }
    *onBoard = out;
    return true;
}
