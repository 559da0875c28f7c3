/*
 * Appends device events to the bus trace, one line each, up to a cap on lines. The tracing calls
 * put errno back, so a caller can trace between a failed call and the use of its error. The
 * refusal check is the exception: it traces first and then leaves EIO for the caller.
 */
#include "board/sim/bus_trace.h"

#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// A tool in a loop must not fill the disk; the start-ups need a few dozen lines.
SimLineCap traceCap{100000};

void appendTraceLine(const std::string& line) { simAppendLine(simHostPath(simBusTracePath), line, {.cap = &traceCap}); }

}   // namespace

void simTrace(std::string_view node, std::string_view text)
{
    int saved = errno;
    std::string line(node);
    line += ' ';
    line += text;
    appendTraceLine(line);
    errno = saved;
}

void simTraceWait(unsigned micros)
{
    int saved = errno;
    appendTraceLine("usleep " + std::to_string(micros));
    errno = saved;
}

std::string simHexBytes(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return "-";
    std::string out;
    // Two digits and the terminating null fit.
    char hex[4];
    for (uint8_t b : bytes) {
        snprintf(hex, sizeof hex, "%02X", b);
        if (!out.empty())
            out += ' ';
        out += hex;
    }
    return out;
}

bool simRequestRefused(std::string_view node, std::string_view request, std::string_view text)
{
    // The request's name becomes a kind: "read" asks for "refuse-ioctl" and "refuse-read" in one
    // look at the switches.
    if (!simFaultEither("refuse-ioctl", "refuse-" + std::string(request), node))
        return false;
    simTrace(node, std::string(text) + " refused: " + strerror(EIO));
    errno = EIO;
    return true;
}

void simTraceOpen(std::string_view node) { simTrace(node, "open"); }
void simTraceClose(std::string_view node) { simTrace(node, "close"); }
