// What the chip tests share: the simulated board's bus trace, and running a
// chip operation that may end the process.
#pragma once

#include "board/sim/bus_trace.h"
#include "testkit.h"

#include <cstdint>
#include <functional>
#include <string>
#include <sys/resource.h>
#include <vector>

// The whole bus trace of the board, one entry per line.
inline std::vector<std::string> busTrace(const TempBoard& board)
{
    return lines(readFile(board.path(simBusTracePath)));
}

// The trace lines that contain `part`, in order.
inline std::vector<std::string> traceWith(const TempBoard& board, const std::string& part)
{
    std::vector<std::string> out;
    for (const std::string& l : busTrace(board))
        if (l.find(part) != std::string::npos)
            out.push_back(l);
    return out;
}

inline void clearBusTrace(const TempBoard& board) { writeFile(board.path(simBusTracePath), ""); }

// The pauses (boardUsleep) that the board's processes made since the trace
// was cleared, from its "usleep N" lines: those of `micros` each, or all
// when `micros` is 0. On a clock that runs on its pauses they are the whole
// of a wait, whoever made it.
struct TracedPauses {
    size_t count = 0;
    uint64_t micros = 0;
};
inline TracedPauses tracedPauses(const TempBoard& board, unsigned micros = 0)
{
    TracedPauses p;
    for (const std::string& l : busTrace(board)) {
        if (l.rfind("usleep ", 0) != 0)
            continue;
        uint64_t length = std::stoull(l.substr(7));
        if (micros != 0 && length != micros)
            continue;
        ++p.count;
        p.micros += length;
    }
    return p;
}

// Runs `op` in a child that leaves no core file when it aborts.
inline ChildRun runChipOp(const std::function<void()>& op)
{
    return runChild([&] {
        struct rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
        op();
        return 0;
    });
}
