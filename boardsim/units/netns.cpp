#include "boardsim/units/netns.h"

#include "audio/udp_endpoint.h"

#include <algorithm>
#include <functional>
#include <arpa/inet.h>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <cstring>
#include <string>
#include <fcntl.h>
#include <linux/ethtool.h>
#include <linux/sockios.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Runs `ip` with fixed arguments, no shell; its output is kept quiet.
bool runIp(std::vector<std::string> args, bool reportFailure = true)
{
    args.insert(args.begin(), "ip");
    pid_t pid = fork();
    if (pid < 0)
        return false;
    if (pid == 0) {
        int null = open("/dev/null", O_WRONLY);
        if (null >= 0 && !reportFailure)
            dup2(null, 2);
        if (null >= 0)
            dup2(null, 1);
        std::vector<char*> argv;
        for (std::string& a : args)
            argv.push_back(a.data());
        argv.push_back(nullptr);
        execvp("ip", argv.data());
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    bool ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!ok && reportFailure) {
        std::string line;
        for (const std::string& a : args)
            line += (line.empty() ? "" : " ") + a;
        fprintf(stderr, "boardsim: \"%s\" failed%s\n", line.c_str(),
                WIFEXITED(status) && WEXITSTATUS(status) == 127 ? " (is iproute2 installed?)" : "");
    }
    return ok;
}

bool setUpSide(const SimNetUnit& u)
{
    return runIp({"-n", u.netns, "link", "set", "lo", "up"}) &&
           runIp({"-n", u.netns, "addr", "add", u.address + "/24", "dev", "eth0"}) &&
           runIp({"-n", u.netns, "link", "set", "eth0", "up"});
}

}   // namespace

bool simNetCreate(const SimNetUnit& a, const SimNetUnit& b)
{
    if (!runIp({"netns", "add", a.netns}))
        return false;
    if (!runIp({"netns", "add", b.netns})) {
        runIp({"netns", "del", a.netns}, false);
        return false;
    }
    bool ok = runIp({"-n", a.netns, "link", "add", "eth0", "type", "veth", "peer", "name", "eth0", "netns", b.netns}) &&
              setUpSide(a) && setUpSide(b);
    if (!ok)
        simNetRemove(a, b);
    return ok;
}

void simNetRemove(const SimNetUnit& a, const SimNetUnit& b)
{
    // Deleting a namespace takes its end of the veth pair, and so the pair, with it.
    runIp({"netns", "del", a.netns}, false);
    runIp({"netns", "del", b.netns}, false);
}

bool simNetCreateBridged(const std::string& hub, const std::vector<SimNetUnit>& units)
{
    if (!runIp({"netns", "add", hub}))
        return false;
    bool ok = runIp({"-n", hub, "link", "add", "br0", "type", "bridge", "mcast_snooping", "0"}) &&
              runIp({"-n", hub, "link", "set", "br0", "up"});
    size_t made = 0;   // unit namespaces made here: a name taken already is not ours to remove
    while (ok && made < units.size()) {
        const SimNetUnit& u = units[made];
        std::string port = "port" + std::to_string(made);
        if (!runIp({"netns", "add", u.netns})) {
            ok = false;
            break;
        }
        ++made;
        ok = runIp({"-n", u.netns, "link", "add", "eth0", "type", "veth", "peer", "name", port, "netns", hub}) &&
             runIp({"-n", hub, "link", "set", port, "master", "br0"}) &&
             runIp({"-n", hub, "link", "set", port, "up"}) && setUpSide(u);
    }
    if (!ok)
        simNetRemoveBridged(hub,
                            std::vector<SimNetUnit>(units.begin(), units.begin() + static_cast<std::ptrdiff_t>(made)));
    return ok;
}

bool simNetCreateModelled(const std::string& hub, const SimNetUnit& decoder, const std::vector<SimNetUnit>& encoders)
{
    if (!simNetCreateBridged(hub, encoders))
        return false;
    std::vector<SimNetUnit> all = {decoder};
    all.insert(all.end(), encoders.begin(), encoders.end());
    if (!runIp({"netns", "add", decoder.netns})) {
        simNetRemoveBridged(hub, encoders);
        return false;
    }
    bool ok = runIp({"-n", decoder.netns, "link", "add", "eth0", "type", "veth", "peer", "name", simNetHubDecoderSide,
                     "netns", hub}) &&
              runIp({"-n", hub, "link", "set", simNetHubDecoderSide, "up"}) &&
              runIp({"-n", hub, "link", "add", "fwd0", "type", "veth", "peer", "name", simNetHubEncoderSide}) &&
              runIp({"-n", hub, "link", "set", "fwd0", "master", "br0"}) &&
              runIp({"-n", hub, "link", "set", "fwd0", "up"}) &&
              runIp({"-n", hub, "link", "set", simNetHubEncoderSide, "up"}) && setUpSide(decoder);
    if (!ok)
        simNetRemoveBridged(hub, all);
    return ok;
}

void simNetRemoveBridged(const std::string& hub, const std::vector<SimNetUnit>& units)
{
    // A unit's namespace takes its veth pair with it; the hub takes the bridge.
    for (const SimNetUnit& u : units)
        runIp({"netns", "del", u.netns}, false);
    runIp({"netns", "del", hub}, false);
}

namespace {

// The pids of the kernel threads whose name begins with `prefix`.
std::vector<pid_t> kernelThreads(const std::string& prefix)
{
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (!proc)
        return found;
    while (const dirent* e = readdir(proc)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (pid <= 0 || *end != '\0')
            continue;
        char comm[64] = "";
        std::string path = std::string("/proc/") + e->d_name + "/comm";
        if (FILE* f = fopen(path.c_str(), "r")) {
            if (!fgets(comm, sizeof comm, f))
                comm[0] = '\0';
            fclose(f);
        }
        if (std::string(comm).compare(0, prefix.size(), prefix) == 0)
            found.push_back(static_cast<pid_t>(pid));
    }
    closedir(proc);
    return found;
}

bool setFeature(const std::string& dev, uint32_t cmd, uint32_t on)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0)
        return false;
    ifreq ifr{};
    snprintf(ifr.ifr_name, sizeof ifr.ifr_name, "%s", dev.c_str());
    ethtool_value value{cmd, on};
    ifr.ifr_data = reinterpret_cast<char*>(&value);
    bool ok = ioctl(s, SIOCETHTOOL, &ifr) == 0;
    close(s);
    return ok;
}

// In a child inside the sender's namespace: a veth hands its peer's NAPI
// only what it did not segment offload (TSO off).
int noOffloadInside(const std::string& netns, const std::string& dev)
{
    return simNetEnter(netns) && setFeature(dev, ETHTOOL_STSO, 0) ? 0 : 1;
}

// In a child inside the hub: its own /sys (as "ip netns exec" does), GRO on
// the port (which gives a veth its NAPI), then the threaded NAPI.
int threadPortInside(const std::string& hub, const std::string& port)
{
    if (!simNetEnter(hub) || unshare(CLONE_NEWNS) != 0 || mount(nullptr, "/", nullptr, MS_SLAVE | MS_REC, nullptr) != 0)
        return 1;
    umount2("/sys", MNT_DETACH);
    if (mount("sysfs", "/sys", "sysfs", 0, nullptr) != 0)
        return 1;
    bool ok = setFeature(port, ETHTOOL_SGRO, 1);
    int fd = open(("/sys/class/net/" + port + "/threaded").c_str(), O_WRONLY | O_CLOEXEC);
    ok = ok && fd >= 0 && write(fd, "1", 1) == 1;
    if (fd >= 0)
        ok = close(fd) == 0 && ok;
    return ok ? 0 : 1;
}

}   // namespace

namespace {

bool inChild(const std::function<int()>& body)
{
    pid_t child = fork();
    if (child < 0)
        return false;
    if (child == 0)
        _exit(body());
    int status = 0;
    return waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}   // namespace

pid_t simNetThreadPort(const std::string& hub, const std::string& port, const SimNetUnit& sender, int priority)
{
    const std::string name = "napi/" + port + "-";
    std::vector<pid_t> before = kernelThreads(name);
    if (!inChild([&] { return noOffloadInside(sender.netns, "eth0"); }) ||
        !inChild([&] { return threadPortInside(hub, port); }))
        return -1;
    // The new thread of that name: another run's bridge may have one too.
    pid_t thread = -1;
    for (pid_t pid : kernelThreads(name))
        if (std::find(before.begin(), before.end(), pid) == before.end())
            thread = pid;
    cpu_set_t mine;
    if (thread > 0 && sched_getaffinity(0, sizeof mine, &mine) == 0)
        sched_setaffinity(thread, sizeof mine, &mine);
    // A switch forwards as it receives: at the units' real-time priority
    // when they have one, else the units would starve it.
    if (thread > 0 && priority > 0) {
        sched_param p{};
        p.sched_priority = priority;
        sched_setscheduler(thread, SCHED_FIFO, &p);
    }
    return thread;
}

int simNetRemoveLeftovers(const std::string& prefix)
{
    DIR* dir = opendir("/var/run/netns");
    if (!dir)
        return 0;
    std::vector<std::string> ended;
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t digits = name.find_first_not_of("0123456789", prefix.size());
        if (digits == prefix.size() || digits == std::string::npos || name[digits] != '-')
            continue;
        long pid = strtol(name.c_str() + prefix.size(), nullptr, 10);
        // Only a process that is gone: a live one, or one we may not signal, keeps its namespaces.
        if (pid > 0 && pid <= INT_MAX && kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH)
            ended.push_back(name);
    }
    closedir(dir);
    for (const std::string& name : ended)
        runIp({"netns", "del", name}, false);
    return static_cast<int>(ended.size());
}

bool simNetEnter(const std::string& netns)
{
    int fd = open(("/var/run/netns/" + netns).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    bool ok = setns(fd, CLONE_NEWNET) == 0;
    close(fd);
    return ok;
}

namespace {

bool netnsOf(const std::string& pid, struct stat* st) { return stat(("/proc/" + pid + "/ns/net").c_str(), st) == 0; }

pid_t parentOf(pid_t pid)
{
    FILE* f = fopen(("/proc/" + std::to_string(pid) + "/stat").c_str(), "r");
    if (!f)
        return 0;
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    char buf[512];
    size_t n = fread(buf, 1, sizeof buf - 1, f);
    fclose(f);
    buf[n] = '\0';
    const char* close = strrchr(buf, ')');
    int ppid = 0;
    if (!close || sscanf(close + 1, " %*c %d", &ppid) != 1)
        return 0;
    return ppid;
}

}   // namespace

// The machine's network is that of the outermost ancestor whose namespace
// can be read (pid 1's may be hidden from a sandboxed root).
bool simInMachineNetwork()
{
    struct stat self, outer;
    if (!netnsOf("self", &self))
        return true;   // cannot tell: take the careful answer
    outer = self;
    for (pid_t pid = getppid(); pid > 0;) {
        struct stat st;
        if (!netnsOf(std::to_string(pid), &st))
            break;
        outer = st;
        if (pid == 1)
            break;
        pid = parentOf(pid);
    }
    return self.st_ino == outer.st_ino && self.st_dev == outer.st_dev;
}

bool simIsLoopbackText(const char* address)
{
    // Read as the daemon reads a peer address ("127.000.000.001" is one, "127.1" none).
    in_addr_t a;
    return dottedQuadAddress(address, &a) && (ntohl(a) >> 24) == 127;
}
