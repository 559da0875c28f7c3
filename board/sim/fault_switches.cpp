#include "board/sim/fault_switches.h"

#include "board/sim/board_files.h"
#include "board/sim/board_root.h"
#include "board/sim/fault_kinds.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <unistd.h>
#include <vector>

bool simFault(std::string_view kind, std::string_view boardPath)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simFaultsPath), &lines))
        return false;
    std::string want = std::string(kind) + " " + simBoardPath(boardPath);
    for (const std::string& l : lines)
        if (l == want)
            return true;
    return false;
}

bool simFaultNumber(std::string_view prefix, std::string_view boardPath, uint64_t* number)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simFaultsPath), &lines))
        return false;
    std::string path(1, ' ');
    path += simBoardPath(boardPath);
    for (std::string_view l : lines) {
        if (l.size() <= prefix.size() + path.size() || !l.starts_with(prefix) || !l.ends_with(path))
            continue;
        std::string_view digits = l.substr(prefix.size(), l.size() - path.size() - prefix.size());
        uint64_t n = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (error == std::errc() && end == digits.data() + digits.size()) {
            *number = n;
            return true;
        }
    }
    return false;
}

bool simPowerCutSwitch(std::string_view boardPath, std::string* file, uint64_t* limit)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simFaultsPath), &lines))
        return false;
    std::string path = simBoardPath(boardPath);
    for (std::string_view l : lines) {
        if (!l.starts_with(simFaultPowerCutPrefix))
            continue;
        size_t space = l.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string_view digits = l.substr(simFaultPowerCutPrefix.size(), space - simFaultPowerCutPrefix.size());
        std::string_view named = l.substr(space + 1);
        bool covers = path == named || (path.size() > named.size() + 1 && path.starts_with(named) &&
                                        path[named.size()] == '.');
        uint64_t n = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (covers && error == std::errc() && end == digits.data() + digits.size()) {
            *file = named;
            *limit = n;
            return true;
        }
    }
    return false;
}

bool simPowerCutStepSwitch(std::string_view boardPath, bool directory, std::string* file, uint64_t* step)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simFaultsPath), &lines))
        return false;
    std::string path = simBoardPath(boardPath);
    for (std::string_view l : lines) {
        if (!l.starts_with(simFaultPowerCutStepPrefix))
            continue;
        size_t space = l.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string_view digits = l.substr(simFaultPowerCutStepPrefix.size(), space - simFaultPowerCutStepPrefix.size());
        std::string_view named = l.substr(space + 1);
        bool covers;
        if (directory) {
            size_t slash = named.rfind('/');
            std::string_view dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : named.substr(0, slash);
            covers = path == dir;
        } else {
            covers = path == named ||
                     (path.size() > named.size() + 1 && path.starts_with(named) && path[named.size()] == '.');
        }
        uint64_t n = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        if (covers && error == std::errc() && end == digits.data() + digits.size()) {
            *file = named;
            *step = n;
            return true;
        }
    }
    return false;
}

int simSetFault(std::string_view kind, std::string_view boardPath)
{
    if (simFault(kind, boardPath))
        return 0;
    return simAppendLine(simHostPath(simFaultsPath), std::string(kind) + " " + simBoardPath(boardPath));
}

int simClearFaults()
{
    return ::unlink(simHostPath(simFaultsPath).c_str()) == 0 || errno == ENOENT ? 0 : -1;
}
