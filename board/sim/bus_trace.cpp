#include "board/sim/bus_trace.h"

#include "board/sim/sim_board.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

// A tool in a loop must not fill the disk; the start-ups need a few dozen lines.
constexpr int traceLineLimit = 100000;
std::atomic<int> linesTraced{0};

void appendTraceLine(const std::string& line)
{
    if (linesTraced.fetch_add(1) >= traceLineLimit)
        return;
    int fd = ::open(simHostPath(simBusTracePath).c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (fd < 0)
        return;
    // One write per line: lines of processes sharing the board never interleave.
    ssize_t ignored = ::write(fd, line.data(), line.size());
    (void)ignored;
    ::close(fd);
}

} // namespace

void simTrace(std::string_view node, std::string_view text)
{
    int saved = errno;
    std::string line(node);
    line += ' ';
    line += text;
    line += '\n';
    appendTraceLine(line);
    errno = saved;
}

void simTraceWait(unsigned micros)
{
    int saved = errno;
    appendTraceLine("usleep " + std::to_string(micros) + "\n");
    errno = saved;
}

std::string simHexBytes(std::span<const uint8_t> bytes)
{
    if (bytes.empty())
        return "-";
    std::string out;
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
    if (!simFault("refuse-ioctl", node) && !simFault("refuse-" + std::string(request), node))
        return false;
    simTrace(node, std::string(text) + " refused: " + strerror(EIO));
    errno = EIO;
    return true;
}

void simTraceOpen(std::string_view node) { simTrace(node, "open"); }
void simTraceClose(std::string_view node) { simTrace(node, "close"); }
