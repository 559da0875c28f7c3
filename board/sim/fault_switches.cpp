#include "board/sim/fault_switches.h"

#include "board/sim/board_files.h"
#include "board/sim/board_root.h"

#include <cerrno>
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
