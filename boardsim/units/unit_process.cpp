/*
 * Forks a unit's body into a child process, follows it by pid and wait status, and ends it with a
 * signal. The functions share the caller's SimUnitProcess: simUnitSpawn fills in the pid,
 * simUnitReap the status and resource use, and both the stop and the log wait go through
 * simUnitReap. CPU time comes from /proc or the CPU clock until the unit is reaped, and from its
 * rusage afterwards.
 */
#include "boardsim/units/unit_process.h"

#include "board/sim/board_files.h"
#include "boardsim/units/netns.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

bool simUnitSpawn(const char* program, SimUnitProcess* unit, const std::string& netns, const std::string& logPath,
                  const std::function<int()>& body)
{
    pid_t parent = getpid();
    // Text still in stdio's buffers would be copied into the child and written a second time by
    // the child's own flush.
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "%s: fork: %s\n", program, strerror(errno));
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        // The death signal covers only a parent that dies after the prctl. One that died before it
        // has left the child to another parent, which the pid taken before the fork shows.
        if (getppid() != parent)
            _exit(126);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGHUP, SIG_DFL);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
            close(log);
        }
        // Stdout to a file is fully buffered by default; by line, a start message reaches the log
        // at once, where simUnitWaitForLog looks for it.
        setvbuf(stdout, nullptr, _IOLBF, 0);
        if (!netns.empty() && !simNetEnter(netns)) {
            fprintf(stderr, "cannot enter network namespace %s: %s\n", netns.c_str(), strerror(errno));
            _exit(125);
        }
        int status = body();
        // _exit skips the exit handlers inherited from the parent, and stdio's flush with them, so
        // the flush is done by hand.
        fflush(nullptr);
        _exit(status);
    }
    unit->pid = pid;
    return true;
}

bool simUnitReap(SimUnitProcess* unit, bool wait)
{
    if (unit->pid < 0 || unit->reaped)
        return unit->reaped;
    pid_t r;
    do
        r = wait4(unit->pid, &unit->status, wait ? 0 : WNOHANG, &unit->usage);
    while (r < 0 && errno == EINTR);
    // wait4 gives 0 for a child still running and -1 on an error; neither marks the unit reaped.
    if (r == unit->pid)
        unit->reaped = true;
    return unit->reaped;
}

void simUnitStop(SimUnitProcess* unit, int sig, double seconds)
{
    // Until it is reaped, an ended child keeps its pid, so the signals below cannot reach an
    // unrelated process that was given the same number.
    if (unit->pid < 0 || simUnitReap(unit, false))
        return;
    kill(unit->pid, sig);
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (!simUnitReap(unit, false) && std::chrono::steady_clock::now() < end)
        usleep(10000);
    if (!unit->reaped) {
        kill(unit->pid, SIGKILL);
        simUnitReap(unit, true);
    }
}

double simUnitCpuSeconds(const SimUnitProcess& unit)
{
    const rusage& u = unit.usage;
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

double simUnitCpuClock(const SimUnitProcess& unit)
{
    clockid_t clock;
    timespec ts;
    // A pid of 0 would name the calling process's own clock.
    if (unit.pid <= 0 || unit.reaped || clock_getcpuclockid(unit.pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

bool simUnitCpu(const SimUnitProcess& unit, SimCpuTimes* times)
{
    if (unit.pid < 0 || unit.reaped)
        return false;
    std::string stat = simReadFile("/proc/" + std::to_string(unit.pid) + "/stat");
    // "pid (comm) state ppid ...": utime and stime are the 14th and 15th
    // fields, the 12th and 13th after the command name, which may hold spaces.
    size_t close = stat.rfind(')');
    unsigned long long user = 0, system = 0;
    if (close == std::string::npos ||
        sscanf(stat.c_str() + close + 1, " %*c %*d %*d %*d %*d %*d %*s %*s %*s %*s %*s %llu %llu", &user, &system) != 2)
        return false;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    times->user = static_cast<double>(user) / tick;
    times->system = static_cast<double>(system) / tick;
    return true;
}

std::string simUnitHowEnded(const SimUnitProcess& unit)
{
    if (WIFEXITED(unit.status))
        return "exit status " + std::to_string(WEXITSTATUS(unit.status));
    if (WIFSIGNALED(unit.status))
        return std::string("signal ") + strsignal(WTERMSIG(unit.status));
    return "unknown";
}

bool simUnitWaitForLog(SimUnitProcess* unit, const std::string& logPath, const std::string& text, double seconds,
                       const volatile sig_atomic_t* interrupted)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !*interrupted) {
        // The log is read before the unit is reaped, so one that wrote the text and then ended
        // still counts as having started.
        if (simReadFile(logPath).find(text) != std::string::npos)
            return true;
        if (simUnitReap(unit, false))
            return false;
        usleep(20000);
    }
    return false;
}
