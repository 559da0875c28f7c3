/*
 * Judges an Encoder daemon's start from outside by polling files: the board's request log shows
 * the receive loop begun, and after an early end the daemon's own log shows whether the bind
 * failed. For a taken port, socket inodes from /proc/net are matched against the open descriptors
 * of the processes in /proc, and the holders found go into the message.
 */
#include "boardsim/units/unit_up.h"

#include "board/sim/audio_ring.h"
#include "board/sim/board_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <set>
#include <unistd.h>

SimUnitUp simEncoderWaitUp(SimUnitProcess* daemon, const std::string& board, const std::string& daemonLog,
                           double seconds, const volatile sig_atomic_t* interrupted)
{
    const std::string requests = board + simAudioRequestsPath;
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        if (*interrupted)
            return SimUnitUp::interrupted;
        // Looked at before the daemon is reaped: one that began its loop and ended straight after
        // is reported as up, and its end is left for the caller to notice.
        if (simReadFile(requests).find(simReceiveLoopBegun) != std::string::npos)
            return SimUnitUp::up;
        if (simUnitReap(daemon, false))
            return simReadFile(daemonLog).find("Server-bind()") != std::string::npos ? SimUnitUp::portTaken
                                                                                     : SimUnitUp::ended;
        // The time is checked last, so even a wait of 0 seconds looks once at the requests and the
        // daemon.
        if (std::chrono::steady_clock::now() >= end)
            return SimUnitUp::timedOut;
        usleep(20000);
    }
}

namespace {

// The socket inodes bound to local UDP `port`, from /proc/net/udp and udp6
// (this network namespace's).
std::set<std::string> boundInodes(uint16_t port)
{
    std::set<std::string> inodes;
    for (const char* table : {"/proc/net/udp", "/proc/net/udp6"}) {
        FILE* f = fopen(table, "r");
        if (!f)
            continue;
        char line[512];
        if (!fgets(line, sizeof line, f)) {   // the header
            fclose(f);
            continue;
        }
        while (fgets(line, sizeof line, f)) {
            char local[64];
            unsigned long inode = 0;
            // sl local_address rem_address st tx_queue:rx_queue tr:tm->when retrnsmt uid timeout inode
            if (sscanf(line, " %*s %63s %*s %*s %*s %*s %*s %*s %*s %lu", local, &inode) != 2)
                continue;
            const char* colon = strrchr(local, ':');
            if (colon && strtoul(colon + 1, nullptr, 16) == port && inode != 0)
                inodes.insert("socket:[" + std::to_string(inode) + "]");
        }
        fclose(f);
    }
    return inodes;
}

}   // namespace

std::string simUdpPortHolders(uint16_t port)
{
    std::set<std::string> inodes = boundInodes(port);
    std::string holders;
    DIR* proc = inodes.empty() ? nullptr : opendir("/proc");
    if (!proc)
        return holders;
    while (const dirent* p = readdir(proc)) {
        std::string pid = p->d_name;
        if (pid.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::string fdDir = "/proc/" + pid + "/fd";
        DIR* fds = opendir(fdDir.c_str());
        // A process that has just ended, or whose descriptors this user may not list, is passed
        // over; the holders can therefore come out empty although the port is taken.
        if (!fds)
            continue;
        bool holds = false;
        while (const dirent* fd = readdir(fds)) {
            char target[64];
            ssize_t n = readlink((fdDir + "/" + fd->d_name).c_str(), target, sizeof target - 1);
            // readlink adds no terminating zero, so the length it returns bounds the text. It
            // fails on "." and "..", which are no links, and they drop out here.
            if (n > 0 && inodes.count(std::string(target, static_cast<size_t>(n)))) {
                holds = true;
                break;
            }
        }
        closedir(fds);
        if (!holds)
            continue;
        std::string name = simReadFile("/proc/" + pid + "/comm");
        while (!name.empty() && name.back() == '\n')
            name.pop_back();
        holders += (holders.empty() ? "" : ", ") + pid + " (" + name + ")";
    }
    closedir(proc);
    return holders;
}

std::string simPortTakenMessage(const char* program, uint16_t port, const char* besideIt)
{
    std::string holders = simUdpPortHolders(port);
    return std::string(program) + ": the Encoder cannot bind UDP port " + std::to_string(port) + ": it is taken" +
           (holders.empty() ? " by another program" : " by process " + holders) + "; " + besideIt + "\n";
}
