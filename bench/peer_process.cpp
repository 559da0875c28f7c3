#include "bench/peer_process.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

volatile sig_atomic_t peerInterrupted = 0;

namespace {

void onInterrupt(int) { peerInterrupted = 1; }

std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

void peerCatchInterrupt()
{
    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A pipeline that ended leaves a pipe without a reader: a failed write, not a dead driver.
    signal(SIGPIPE, SIG_IGN);
}

bool peerSpawn(PeerChild* c, const std::vector<std::string>& argv, int fd3)
{
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        fprintf(stderr, "peer_bench: cannot start the %s: fork: %s\n", c->name.c_str(), strerror(errno));
        return false;
    }
    if (pid == 0) {
        // Its own group: Ctrl-C reaches the driver alone, which stops each child in order.
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        signal(SIGPIPE, SIG_DFL);
        // Descriptor 3 first: the log opened below must not land on it.
        if (fd3 >= 0 && (fd3 == 3 ? fcntl(3, F_SETFD, 0) : dup2(fd3, 3)) < 0)
            _exit(126);
        int in = open("/dev/null", O_RDONLY);
        int out = open(c->log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0)
            _exit(126);
        dup2(in, 0);
        dup2(out, 1);
        dup2(out, 2);
        close(in);
        close(out);
        execvp(args[0], args.data());
        fprintf(stderr, "cannot run %s: %s\n", args[0], strerror(errno));
        _exit(127);
    }
    c->pid = pid;
    c->reaped = false;
    return true;
}

bool peerReap(PeerChild* c, bool wait)
{
    if (c->pid < 0 || c->reaped)
        return c->reaped;
    pid_t r;
    do
        r = waitpid(c->pid, &c->status, wait ? 0 : WNOHANG);
    while (r < 0 && errno == EINTR);
    if (r == c->pid)
        c->reaped = true;
    return c->reaped;
}

void peerStop(PeerChild* c, int sig, double seconds)
{
    if (c->pid < 0 || peerReap(c, false))
        return;
    kill(c->pid, sig);
    double end = peerNow() + seconds;
    while (!peerReap(c, false) && peerNow() < end)
        usleep(10000);
    if (!c->reaped) {
        kill(c->pid, SIGKILL);
        peerReap(c, true);
    }
}

std::string peerHowEnded(const PeerChild& c)
{
    if (WIFEXITED(c.status))
        return "exit status " + std::to_string(WEXITSTATUS(c.status));
    if (WIFSIGNALED(c.status))
        return std::string("signal ") + strsignal(WTERMSIG(c.status));
    return "unknown";
}

bool peerWaitForLog(PeerChild* c, const std::string& text, double seconds)
{
    double end = peerNow() + seconds;
    while (!peerInterrupted && peerNow() < end) {
        if (readAll(c->log).find(text) != std::string::npos)
            return true;
        if (peerReap(c, false))
            return false;
        usleep(10000);
    }
    return false;
}

std::string peerLogTail(const PeerChild& c, size_t lines)
{
    std::string all = readAll(c.log);
    size_t start = all.size();
    if (start > 0 && all[start - 1] == '\n')
        --start;
    for (size_t n = 0; n < lines && start > 0; ++n) {
        size_t lineEnd = all.rfind('\n', start - 1);
        start = lineEnd == std::string::npos ? 0 : lineEnd;
    }
    if (start > 0 || (!all.empty() && all[0] == '\n'))
        ++start;
    return "---- " + c.name + " (" + c.log + ")\n" + all.substr(std::min(start, all.size()));
}

double peerCpuSeconds(pid_t pid)
{
    clockid_t clock;
    timespec ts;
    if (pid <= 0 || clock_getcpuclockid(pid, &clock) != 0 || clock_gettime(clock, &ts) != 0)
        return -1;
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

double peerNow()
{
    timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}
