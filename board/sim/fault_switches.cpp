#include "board/sim/fault_switches.h"

#include "board/sim/board_files.h"
#include "board/sim/board_root.h"

#include <cerrno>
#include <cstdlib>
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
    std::string path = " " + simBoardPath(boardPath);
    int saved = errno;
    bool found = false;
    for (const std::string& l : lines) {
        if (l.size() <= prefix.size() + path.size() || l.compare(0, prefix.size(), prefix) != 0 ||
            l.compare(l.size() - path.size(), path.size(), path) != 0)
            continue;
        std::string digits = l.substr(prefix.size(), l.size() - path.size() - prefix.size());
        char* end = nullptr;
        errno = 0;
        unsigned long long n = strtoull(digits.c_str(), &end, 10);
        if (!digits.empty() && digits[0] >= '0' && digits[0] <= '9' && *end == '\0' && errno == 0) {
            *number = n;
            found = true;
            break;
        }
    }
    errno = saved;
    return found;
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
