// The system test's init: process 1 of the emulated PowerPC machine.
//
// It mounts what the board's programs expect (/proc, /sys, /dev, /tmp, /run,
// /etc on the machine's disk), brings up lo and eth0 with the address the
// kernel's command line gives (tb.ip=A.B.C.D), then runs the steps of the
// plan /system/plan.NAME (tb.plan=NAME) one by one, each with its expected exit
// status, and prints one line per step and a last line the harness reads:
//   talkback-system: PASS 12 of 12
//   talkback-system: FAIL 2 of 12: flash_print mirror
// then powers the machine off. Every program runs with a time limit, so the
// run ends by itself.
//
// A plan line:   EXPECT SECONDS NAME [@rt] PROGRAM ARGS...
//   EXPECT   the exit status that passes (a number), * for any, "limit" for
//            a program that must still run at its time limit (a daemon), or
//            "bg": started and left running beside the next steps, stopped
//            when the plan ends
//   SECONDS  the program's time limit: past it SIGTERM, 5 s later SIGKILL;
//            a program ended so fails, unless EXPECT is "limit"
//   @rt      run it at SCHED_FIFO 50, as the board's init script does
// A step may end with ">> TEXT": it passes only when its standard output
// (echoed to the console) holds TEXT too. Lines starting with # are comments.
// PROGRAM "@node PATH MAJOR MINOR" is init's own check that PATH is that
// character device (status 0 when it is, 1 otherwise). PROGRAM "@reboot"
// restarts the machine through the given program (its ARGS) once: the plan
// goes on after the next boot, from the line after it, its results so far
// kept on the disk.
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sched.h>
#include <sys/reboot.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* statePath = "/persist/plan-state";

void say(const char* fmt, const std::string& a = "", const std::string& b = "")
{
    printf(fmt, a.c_str(), b.c_str());
    fflush(stdout);
}

void mountOrSay(const char* source, const char* target, const char* type, unsigned long flags, const char* data)
{
    mkdir(target, 0755);
    if (mount(source, target, type, flags, data) != 0 && errno != EBUSY)
        printf("init: mount %s on %s: %s\n", type, target, strerror(errno));
}

std::string readFile(const char* path)
{
    std::string text;
    FILE* f = fopen(path, "r");
    if (!f)
        return text;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    fclose(f);
    return text;
}

bool writeFileSynced(const char* path, const std::string& text)
{
    std::string tmp = std::string(path) + ".new";
    int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size()) && fsync(fd) == 0;
    ok = close(fd) == 0 && ok;
    ok = ok && rename(tmp.c_str(), path) == 0;
    sync();
    return ok;
}

// The value of NAME=... on the kernel's command line; empty when absent.
std::string kernelArg(const std::string& cmdline, const std::string& name)
{
    size_t at = 0;
    std::string key = name + "=";
    while ((at = cmdline.find(key, at)) != std::string::npos) {
        if (at == 0 || cmdline[at - 1] == ' ') {
            size_t end = cmdline.find_first_of(" \n", at);
            return cmdline.substr(at + key.size(),
                                  end == std::string::npos ? std::string::npos : end - at - key.size());
        }
        at += key.size();
    }
    return {};
}

// Brings an interface up; with an address, sets it (a /24) first.
void interfaceUp(const char* name, const std::string& address)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    if (s < 0)
        return;
    ifreq req{};
    strncpy(req.ifr_name, name, IFNAMSIZ - 1);
    if (!address.empty()) {
        auto* sin = reinterpret_cast<sockaddr_in*>(&req.ifr_addr);
        sin->sin_family = AF_INET;
        if (inet_pton(AF_INET, address.c_str(), &sin->sin_addr) != 1)
            printf("init: tb.ip=%s is no IPv4 address\n", address.c_str());
        else if (ioctl(s, SIOCSIFADDR, &req) != 0)
            printf("init: %s address %s: %s\n", name, address.c_str(), strerror(errno));
        inet_pton(AF_INET, "255.255.255.0", &sin->sin_addr);
        if (ioctl(s, SIOCSIFNETMASK, &req) != 0)
            printf("init: %s netmask: %s\n", name, strerror(errno));
    }
    if (ioctl(s, SIOCGIFFLAGS, &req) == 0) {
        req.ifr_flags |= IFF_UP | IFF_RUNNING;
        if (ioctl(s, SIOCSIFFLAGS, &req) != 0)
            printf("init: %s up: %s\n", name, strerror(errno));
    } else {
        printf("init: no interface %s: %s\n", name, strerror(errno));
    }
    close(s);
}

std::vector<std::string> words(const std::string& line)
{
    std::vector<std::string> out;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        size_t j = line.find(' ', i);
        if (j == std::string::npos)
            j = line.size();
        if (j > i)
            out.push_back(line.substr(i, j - i));
        i = j;
    }
    return out;
}

double now()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

// Moves what the pipe holds to the console and to `out`.
void drain(int fd, std::string* out)
{
    char buf[4096];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        out->append(buf, static_cast<size_t>(n));
        fwrite(buf, 1, static_cast<size_t>(n), stdout);
    }
    fflush(stdout);
}

// Runs argv with a time limit: its exit status, 128+N for a signal, -1 when
// it could not start, -2 when the limit ended it. Its standard output goes
// to the console and to `out`.
// @node PATH MAJOR MINOR: 0 when PATH is that character device.
int checkNode(const std::vector<std::string>& argv)
{
    struct stat st;
    if (argv.size() != 4 || stat(argv[1].c_str(), &st) != 0) {
        printf("%s: %s\n", argv.size() > 1 ? argv[1].c_str() : "@node",
               argv.size() == 4 ? strerror(errno) : "PATH MAJOR MINOR");
        return 1;
    }
    printf("%s: %s %u:%u mode %04o\n", argv[1].c_str(),
           S_ISCHR(st.st_mode) ? "character device" : "not a character device", major(st.st_rdev), minor(st.st_rdev),
           static_cast<unsigned>(st.st_mode & 07777));
    bool same =
        S_ISCHR(st.st_mode) && major(st.st_rdev) == std::stoul(argv[2]) && minor(st.st_rdev) == std::stoul(argv[3]);
    return same ? 0 : 1;
}

pid_t startStep(std::vector<std::string> argv, int outFd)
{
    bool realtime = !argv.empty() && argv[0] == "@rt";
    if (realtime)
        argv.erase(argv.begin());
    pid_t pid = fork();
    if (pid != 0)
        return pid;
    setsid();
    if (outFd >= 0)
        dup2(outFd, 1);
    sched_param p{};
    p.sched_priority = 50;
    if (realtime && sched_setscheduler(0, SCHED_FIFO, &p) != 0)
        printf("init: SCHED_FIFO 50 refused: %s\n", strerror(errno));
    else if (realtime)
        printf("init: running at SCHED_FIFO %d\n", sched_getscheduler(0) == SCHED_FIFO ? p.sched_priority : 0);
    fflush(stdout);
    if (argv[0] == "@node") {
        int status = checkNode(argv);
        fflush(stdout);
        _exit(status);
    }
    std::vector<char*> args;
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    printf("init: cannot run %s: %s\n", args[0], strerror(errno));
    _exit(127);
}

// Ends a step's session: SIGTERM, then SIGKILL when it has not ended in 5 s.
void endSession(pid_t pid)
{
    kill(-pid, SIGTERM);
    for (int i = 0; i < 250; ++i) {
        if (kill(-pid, 0) != 0 && errno == ESRCH)
            return;
        int status;
        while (waitpid(-1, &status, WNOHANG) > 0) {
        }
        usleep(20000);
    }
    kill(-pid, SIGKILL);
}

int runLimited(const std::vector<std::string>& argv, int seconds, std::string* out)
{
    int pipeFds[2];
    if (pipe2(pipeFds, O_CLOEXEC) != 0)
        return -1;
    fcntl(pipeFds[0], F_SETFL, O_NONBLOCK);
    pid_t pid = startStep(argv, pipeFds[1]);
    close(pipeFds[1]);
    if (pid < 0)
        return -1;
    double deadline = now() + seconds;
    for (;;) {
        int status;
        drain(pipeFds[0], out);
        pid_t got = waitpid(pid, &status, WNOHANG);
        if (got == pid) {
            // Whatever the step left running in its session ends with it.
            kill(-pid, SIGKILL);
            drain(pipeFds[0], out);
            close(pipeFds[0]);
            return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        }
        // Orphans reparented to init are reaped too.
        while (waitpid(-1, &status, WNOHANG) > 0) {
        }
        if (now() > deadline) {
            endSession(pid);
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            drain(pipeFds[0], out);
            close(pipeFds[0]);
            return -2;
        }
        usleep(20000);
    }
}

void powerOff()
{
    sync();
    reboot(RB_POWER_OFF);
    for (;;)
        pause();
}

}   // namespace

int main()
{
    setvbuf(stdout, nullptr, _IOLBF, 0);
    mountOrSay("proc", "/proc", "proc", 0, nullptr);
    mountOrSay("sysfs", "/sys", "sysfs", 0, nullptr);
    mountOrSay("devtmpfs", "/dev", "devtmpfs", 0, nullptr);
    // The console for the programs: init's own descriptors may be closed.
    int console = open("/dev/console", O_RDWR);
    if (console >= 0) {
        dup2(console, 0);
        dup2(console, 1);
        dup2(console, 2);
        if (console > 2)
            close(console);
    }
    mountOrSay("tmpfs", "/tmp", "tmpfs", 0, "mode=1777");
    mountOrSay("tmpfs", "/run", "tmpfs", 0, "mode=0755");
    mkdir("/var", 0755);
    if (symlink("/run", "/var/run") != 0)
        printf("init: /var/run: %s\n", strerror(errno));
    // The machine's disk (ext2): /etc of the board and the plan's state,
    // kept across a reboot.
    mountOrSay("/dev/sda", "/persist", "ext2", 0, nullptr);
    mkdir("/persist/etc", 0755);
    mountOrSay("/persist/etc", "/etc", nullptr, MS_BIND, nullptr);

    std::string cmdline = readFile("/proc/cmdline");
    interfaceUp("lo", "127.0.0.1");
    interfaceUp("eth0", kernelArg(cmdline, "tb.ip"));
    std::string planName = kernelArg(cmdline, "tb.plan");
    say("init: plan %s, kernel %s", planName, readFile("/proc/version"));

    std::string plan = readFile(("/system/plan." + planName).c_str());
    if (plan.empty()) {
        say("talkback-system: FAIL no plan /system/plan.%s\n", planName);
        powerOff();
    }

    // After a reboot step: where to go on, and the results so far.
    std::string state = readFile(statePath);
    size_t startLine = 0;
    int passed = 0, ran = 0;
    std::string failed;
    if (!state.empty()) {
        size_t nl = state.find('\n');
        sscanf(state.c_str(), "%zu %d %d", &startLine, &passed, &ran);
        failed = nl == std::string::npos ? "" : state.substr(nl + 1);
        say("init: back after the reboot: going on from line %s\n", std::to_string(startLine + 1));
        unlink(statePath);
        sync();
    }

    std::vector<pid_t> background;
    size_t lineNo = 0, at = 0;
    while (at < plan.size()) {
        size_t nl = plan.find('\n', at);
        std::string line = plan.substr(at, nl == std::string::npos ? std::string::npos : nl - at);
        at = nl == std::string::npos ? plan.size() : nl + 1;
        if (lineNo++ < startLine)
            continue;
        std::vector<std::string> w = words(line);
        if (w.empty() || w[0][0] == '#')
            continue;
        if (w.size() < 4) {
            say("init: plan line %s is short: %s\n", std::to_string(lineNo), line);
            continue;
        }
        std::string expect = w[0], name = w[2];
        int seconds = atoi(w[1].c_str());
        std::vector<std::string> argv(w.begin() + 3, w.end());
        std::string wanted;
        size_t mark = line.find(" >> ");
        if (mark != std::string::npos) {
            wanted = line.substr(mark + 4);
            argv = words(line.substr(0, mark));
            argv.erase(argv.begin(), argv.begin() + 3);
        }
        if (argv[0] == "@reboot") {
            argv.erase(argv.begin());
            std::string saved = std::to_string(lineNo) + " " + std::to_string(passed + 1) + " " +
                                std::to_string(ran + 1) + "\n" + failed;
            if (!writeFileSynced(statePath, saved)) {
                say("init: cannot keep the plan's state: %s\n", strerror(errno));
                powerOff();
            }
            say("== %s: restarting the machine through %s\n", name, argv[0]);
            std::string out;
            int status = runLimited(argv, seconds, &out);
            // Still here: the restart did not happen.
            unlink(statePath);
            sync();
            ++ran;
            failed += " " + name;
            say("== %s: FAIL (the machine did not restart; status %s)\n", name, std::to_string(status));
            continue;
        }
        if (expect == "bg") {
            pid_t pid = startStep(argv, -1);
            if (pid > 0)
                background.push_back(pid);
            say("== %s: started beside the next steps: %s\n", name, line.substr(line.find(argv[0])));
            continue;
        }
        say("== %s: %s\n", name, line.substr(line.find(argv[0])));
        double t0 = now();
        std::string out;
        int status = runLimited(argv, seconds, &out);
        bool ok = expect == "*" || (expect == "limit" ? status == -2 : status == atoi(expect.c_str()));
        bool saw = wanted.empty() || out.find(wanted) != std::string::npos;
        ++ran;
        char took[32];
        snprintf(took, sizeof took, "%.1f s", now() - t0);
        std::string how = status == -2 ? "still running at its time limit" : "status " + std::to_string(status);
        if (!saw)
            how += ", its output lacks \"" + wanted + "\"";
        ok = ok && saw;
        if (ok)
            ++passed;
        else
            failed += " " + name;
        say(ok ? "== %s: PASS (%s)\n" : "== %s: FAIL (%s)\n", name, how + ", " + took);
    }
    for (pid_t pid : background)
        endSession(pid);
    if (passed == ran)
        printf("talkback-system: PASS %d of %d\n", passed, ran);
    else
        printf("talkback-system: FAIL %d of %d:%s\n", ran - passed, ran, failed.c_str());
    fflush(stdout);
    powerOff();
}
