/*
 * Looks up, sets and clears fault switches, which are rows of a board file. Each query reads the
 * file again and keeps no copy, so a switch set by another process takes effect at the next query.
 * Plain kinds must match a whole row; numbered kinds are taken apart into prefix, number and path,
 * and the first fitting row wins. If the file can't be read, no switch counts as set.
 */
#include "board/sim/fault_switches.h"

#include "board/sim/board_files.h"
#include "board/sim/board_root.h"
#include "board/sim/fault_kinds.h"

#include <cerrno>
#include <charconv>
#include <string>
#include <unistd.h>
#include <vector>

bool simFault(std::string_view kind, std::string_view boardPath) { return simFaultEither(kind, kind, boardPath); }

bool simFaultEither(std::string_view kind, std::string_view otherKind, std::string_view boardPath)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simFaultsPath), &lines) || lines.empty())
        return false;
    std::string path(1, ' ');
    path += simBoardPath(boardPath);
    auto is = [&](const std::string& l, std::string_view k) {
        // Length, start and end together pin the row to exactly "KIND PATH" without building a
        // string for each kind. "refuse-read" with " /dev/mtd1" needs a row of 11 + 10 = 21
        // characters.
        return l.size() == k.size() + path.size() && l.starts_with(k) && l.ends_with(path);
    };
    for (const std::string& l : lines)
        if (is(l, kind) || is(l, otherKind))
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
        // The length test demands at least one character between prefix and path, and keeps the
        // subtraction below from wrapping.
        if (l.size() <= prefix.size() + path.size() || !l.starts_with(prefix) || !l.ends_with(path))
            continue;
        // In "power-cut-after-4096 /dev/mtd1" this takes 30 - 10 - 16 = 4 characters from position
        // 16: "4096".
        std::string_view digits = l.substr(prefix.size(), l.size() - path.size() - prefix.size());
        uint64_t n = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
        // The whole text must be a number that fits 64 bits. Otherwise `number` stays untouched
        // and the next row is tried.
        if (error == std::errc() && end == digits.data() + digits.size()) {
            *number = n;
            return true;
        }
    }
    return false;
}

namespace {

// The first switch "PREFIX<N> PATH" whose PATH `covers` the board path: its
// PATH and N.
template <class Covers>
bool countedSwitch(std::string_view prefix, Covers covers, std::string* file, uint64_t* n)
{
    std::vector<std::string> lines;
    if (!simReadLines(simHostPath(simFaultsPath), &lines))
        return false;
    for (std::string_view l : lines) {
        if (!l.starts_with(prefix))
            continue;
        // The number has no spaces, so the first one ends it and the rest of the row is the path,
        // even if that contains spaces.
        size_t space = l.find(' ');
        if (space == std::string_view::npos)
            continue;
        std::string_view digits = l.substr(prefix.size(), space - prefix.size());
        std::string_view named = l.substr(space + 1);
        uint64_t value = 0;
        auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
        if (covers(named) && error == std::errc() && end == digits.data() + digits.size()) {
            *file = named;
            *n = value;
            return true;
        }
    }
    return false;
}

// A switch on a file covers the file and its temporaries beside it (FILE.something).
bool coversFile(const std::string& path, std::string_view named)
{
    // The dot must come right after the name, with something behind it: "/etc/a" covers
    // "/etc/a.new" but neither "/etc/ab.new" nor "/etc/a.".
    return path == named || (path.size() > named.size() + 1 && path.starts_with(named) && path[named.size()] == '.');
}

}   // namespace

bool simPowerCutSwitch(std::string_view boardPath, std::string* file, uint64_t* limit)
{
    std::string path = simBoardPath(boardPath);
    return countedSwitch(
        simFaultPowerCutPrefix, [&](std::string_view named) { return coversFile(path, named); }, file, limit);
}

bool simPowerCutStepSwitch(std::string_view boardPath, bool directory, std::string* file, uint64_t* step)
{
    std::string path = simBoardPath(boardPath);
    return countedSwitch(
        simFaultPowerCutStepPrefix,
        [&](std::string_view named) {
            if (!directory)
                return coversFile(path, named);
            size_t slash = named.rfind('/');
            // The directory of "/etc/a" is "/etc", that of "/a" is "/", and a bare "a" lies in
            // ".".
            std::string_view dir = slash == std::string_view::npos ? "." : slash == 0 ? "/" : named.substr(0, slash);
            return path == dir;
        },
        file, step);
}

int simSetFault(std::string_view kind, std::string_view boardPath)
{
    // Setting a switch twice leaves one row. A numbered kind with another number is another row,
    // and the lookups keep finding the earlier one until the switches are cleared.
    if (simFault(kind, boardPath))
        return 0;
    return simAppendLine(simHostPath(simFaultsPath), std::string(kind) + " " + simBoardPath(boardPath));
}

int simClearFaults() { return simWriteFile(simHostPath(simFaultsPath), "") ? 0 : -1; }
