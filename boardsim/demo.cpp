#include "boardsim/demo.h"

#include "board/fpga_map.h"
#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "boardsim/audio_hw.h"
#include "boardsim/realtime.h"
#include "boardsim/board_create.h"
#include "boardsim/daemon_launch.h"
#include "boardsim/demo_report.h"
#include "boardsim/demo_run.h"
#include "boardsim/netns.h"
#include "boardsim/temp_board.h"
#include "boardsim/test_signal.h"
#include "boardsim/unit_up.h"
#include "audio/udp_endpoint.h"
#include "boardsim/wav.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* multicastGroup = "227.2.2.8";
constexpr const char* decoderAddress = "192.168.0.162";
constexpr const char* encoderAddress = "192.168.0.161";

// The signal that interrupted the run (SIGINT, SIGTERM), or 0.
volatile sig_atomic_t interrupted = 0;
void onInterrupt(int sig) { interrupted = sig; }

// Where the boards go: their audio rings, mapped by every unit and written
// at every frame, and the hardware models' files are in the real-time path,
// and on a disk that other work keeps busy a write to them can wait for
// seconds (the journal, the writeback of the mapped pages). Memory-backed
// files never wait so.
std::string workBase()
{
    return access("/dev/shm", W_OK | X_OK) == 0 ? "/dev/shm" : "/tmp";
}

// A run ended by SIGKILL (or by the kernel's out-of-memory killer) cannot
// clean up after itself: its working directory, in memory on /dev/shm, and
// its network namespaces would stay for good. A run holds a lock on its
// directory's owner file for as long as it (or a unit it forked) lives;
// the next run removes the directories whose lock nobody holds, and the
// namespaces whose run's process is gone.
constexpr const char* demoDirPrefix = "boardsim-demo";
constexpr const char* ownerFile = "/owner";
constexpr const char* netnsPrefix = "tbdemo-";

// Locks the owner file before it takes its name, so a run looking for
// leftovers never finds it unlocked; the descriptor, or -1.
int holdWorkDir(const std::string& work)
{
    std::string pending = work + "/.owner-new";
    int fd = open(pending.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0)
        return -1;
    if (flock(fd, LOCK_EX) != 0 || rename(pending.c_str(), (work + ownerFile).c_str()) != 0) {
        close(fd);
        unlink(pending.c_str());
        return -1;
    }
    return fd;
}

void removeLeftoverDirs(const std::string& base)
{
    DIR* dir = opendir(base.c_str());
    if (!dir)
        return;
    std::vector<std::string> ended;
    const std::string prefix = std::string(demoDirPrefix) + "-";
    while (const dirent* e = readdir(dir)) {
        std::string name = e->d_name;
        if (name.compare(0, prefix.size(), prefix) != 0)
            continue;
        // No owner file: made by an older simulator, or a run still setting up.
        int fd = open((base + "/" + name + ownerFile).c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        if (fd < 0)
            continue;
        if (flock(fd, LOCK_EX | LOCK_NB) == 0)
            ended.push_back(base + "/" + name);
        close(fd);
    }
    closedir(dir);
    for (const std::string& d : ended) {
        removeTree(d);
        fprintf(stderr, "boardsim demo: removed %s, left by a run that was killed\n", d.c_str());
    }
}

int joinGroup(const std::string& localAddress)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq m{};
    inet_pton(AF_INET, multicastGroup, &m.imr_multiaddr);
    inet_pton(AF_INET, localAddress.c_str(), &m.imr_interface);
    if (s < 0 || setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        perror("group member: IP_ADD_MEMBERSHIP");
        return 1;
    }
    puts("group member joined");
    for (;;)
        pause();
}

void printLog(const char* title, const std::string& path)
{
    fprintf(stderr, "---- %s (%s)\n%s", title, path.c_str(), simReadFile(path).c_str());
}

// A unit that is not up: the demo was interrupted, or the unit failed.
int notUp(SimUnitProcess* c, const std::string& logPath)
{
    if (interrupted) {
        fprintf(stderr, "boardsim demo: interrupted before the units were up\n");
        return simDemoInterruptedStatus(interrupted);
    }
    if (simUnitReap(c, false))
        fprintf(stderr, "boardsim demo: the %s ended at start-up (%s)\n", c->name.c_str(), simUnitHowEnded(*c).c_str());
    else
        fprintf(stderr, "boardsim demo: the %s did not start\n", c->name.c_str());
    printLog(c->name.c_str(), logPath);
    return 1;
}

bool waitForLog(SimUnitProcess* c, const std::string& logPath, const std::string& text, double seconds)
{
    return simUnitWaitForLog(c, logPath, text, seconds, &interrupted);
}

// Stores a unit's peer through the board's guarded settings access, in a
// child that maps the board's FPGA window as every process on a board does.
bool provision(const std::string& dir, const std::string& logPath, const char* peer, bool multicast)
{
    SimUnitProcess c{"settings"};
    std::string peerText = peer;
    if (!simUnitSpawn("boardsim demo", &c, "", logPath, [dir, peerText, multicast] {
            if (simAttachBoard(dir.c_str()) != 0)
                return 1;
            mapFpgaBanks();
            env_locked_set("PEER_IP", peerText.c_str());
            if (multicast)
                env_locked_set("MULTICAST_TTL", "1");
            char check[32] = "";
            env_locked_get("PEER_IP", check, sizeof check, nullptr);
            return peerText == check ? 0 : 1;
        }))
        return false;
    simUnitReap(&c, true);
    if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) {
        fprintf(stderr, "boardsim demo: cannot store PEER_IP on %s\n", dir.c_str());
        return false;
    }
    return true;
}

void stopAll(SimDemoRun& d)
{
    simUnitStop(&d.decHw, SIGTERM);
    simUnitStop(&d.decDaemon, SIGTERM);
    for (SimDemoEncoder& e : d.encoders) {
        simUnitStop(&e.hw, SIGTERM);
        simUnitStop(&e.daemon, SIGTERM);
        simUnitStop(&e.member, SIGTERM);
    }
    if (d.netMade) {
        if (d.options.encoders == 0)
            simNetRemove(d.decNet, d.encoders[0].net);
        else {
            std::vector<SimNetUnit> units = {d.decNet};
            for (const SimDemoEncoder& e : d.encoders)
                units.push_back(e.net);
            simNetRemoveBridged(d.hub, units);
        }
    }
    d.netMade = false;
}

// The Encoders' boards, logs and outputs: one in the two-unit demo, at the
// Encoder's factory address; a fan-out's first at that address too, the
// others from 192.168.0.163 on (the Decoder has .162).
void planEncoders(SimDemoRun& d)
{
    const int count = std::max(d.options.encoders, 1);
    for (int k = 1; k <= count; ++k) {
        SimDemoEncoder e;
        e.number = k;
        std::string name = d.options.encoders == 0 ? "encoder" : "encoder" + std::to_string(k);
        e.board = d.work + "/" + name;
        e.outWav = simDemoOutputFor(d.options.outWav, k, count);
        e.daemonLog = d.work + "/" + name + "-daemon.log";
        e.hwLog = d.work + "/" + name + "-hw.log";
        e.memberLog = d.options.encoders == 0 ? d.work + "/group-member.log" : d.work + "/" + name + "-group-member.log";
        e.net.address = k == 1 ? encoderAddress : "192.168.0." + std::to_string(161 + k);
        if (d.options.encoders > 0) {
            std::string prefix = "Encoder " + std::to_string(k) + " ";
            e.daemon.name = prefix + "daemon";
            e.hw.name = prefix + "hardware";
            e.member.name = prefix + "group member";
        }
        d.encoders.push_back(e);
    }
}

bool makeNetwork(SimDemoRun& d)
{
    if (int removed = simNetRemoveLeftovers(netnsPrefix); removed > 0)
        fprintf(stderr, "boardsim demo: removed %d network namespace%s left by a run that was killed\n", removed,
                removed == 1 ? "" : "s");
    std::string tag = netnsPrefix + std::to_string(getpid());
    d.decNet = {tag + "-dec", decoderAddress};
    for (SimDemoEncoder& e : d.encoders)
        e.net.netns = d.options.encoders == 0 ? tag + "-enc" : tag + "-enc" + std::to_string(e.number);
    if (d.options.encoders == 0) {
        d.netMade = simNetCreate(d.decNet, d.encoders[0].net);
        return d.netMade;
    }
    d.hub = tag + "-hub";
    std::vector<SimNetUnit> units = {d.decNet};
    for (const SimDemoEncoder& e : d.encoders)
        units.push_back(e.net);
    d.netMade = simNetCreateBridged(d.hub, units);
    return d.netMade;
}

// Reports the units that ended before the demo stopped them; true when any did.
bool unitsEnded(SimDemoRun& d)
{
    std::vector<SimUnitProcess*> units = {&d.encoders[0].daemon, &d.decDaemon, &d.encoders[0].hw};
    for (size_t k = 1; k < d.encoders.size(); ++k) {
        units.push_back(&d.encoders[k].daemon);
        units.push_back(&d.encoders[k].hw);
    }
    bool any = false;
    for (SimUnitProcess* c : units)
        any = simUnitReap(c, false) || any;
    if (!any)
        return false;
    for (SimUnitProcess* c : units)
        if (c->reaped) {
            d.endedEarly.push_back(c->name + " (" + simUnitHowEnded(*c) + ")");
            fprintf(stderr, "\nboardsim demo: the %s ended early (%s)\n", c->name.c_str(), simUnitHowEnded(*c).c_str());
        }
    for (const SimDemoEncoder& e : d.encoders) {
        printLog(e.daemon.name.c_str(), e.daemonLog);
        if (&e == &d.encoders[0])
            printLog("Decoder daemon", d.work + "/decoder-daemon.log");
        printLog(e.hw.name.c_str(), e.hwLog);
    }
    return true;
}

int run(SimDemoRun& d)
{
    const SimDemoOptions& o = d.options;
    if (simCreateBoard(d.decoder, {true, boardIdDecoder}) != 0)
        return 1;
    for (const SimDemoEncoder& e : d.encoders)
        if (simCreateBoard(e.board, {false, boardId2D54}) != 0)
            return 1;
    const char* decPeer = o.multicast ? multicastGroup : o.netns ? encoderAddress : "127.0.0.1";
    const char* encPeer = o.multicast ? multicastGroup : o.netns ? decoderAddress : "127.0.0.1";
    if (!provision(d.decoder, d.work + "/decoder-settings.log", decPeer, o.multicast))
        return 1;
    for (const SimDemoEncoder& e : d.encoders) {
        std::string log = o.encoders == 0 ? d.work + "/encoder-settings.log"
                                          : d.work + "/encoder" + std::to_string(e.number) + "-settings.log";
        if (!provision(e.board, log, encPeer, o.multicast))
            return 1;
    }

    if (o.netns && !makeNetwork(d))
        return 1;
    std::string decNs = o.netns ? d.decNet.netns : "";
    auto encNs = [&](const SimDemoEncoder& e) { return o.netns ? e.net.netns : std::string(); };

    // The units run as a board's init runs them: at real-time priority,
    // where the machine allows it.
    bool realtime = false;
    if (o.realtime) {
        std::string why;
        realtime = simRealtimeAllowed(&why);
        if (!realtime)
            printf("boardsim demo: the units run at normal priority: %s\n", why.c_str());
    }
    d.unitPriority = realtime ? "SCHED_FIFO " + std::to_string(simDaemonPriority) + " (hardware models " +
                                    std::to_string(simHardwarePriority) + ")"
                              : "normal priority";
    auto atPriority = [realtime](int priority) {
        if (realtime)
            simRealtimeEnter(priority);
    };

    std::string decLog = d.work + "/decoder-daemon.log", decHwLog = d.work + "/decoder-hw.log";
    auto daemonOn = [atPriority](const std::string& dir) {
        return [dir, atPriority] {
            atPriority(simDaemonPriority);
            return simAttachBoard(dir.c_str()) == 0 ? simRunDaemon() : 1;
        };
    };

    if (o.multicast) {
        for (SimDemoEncoder& e : d.encoders) {
            std::string address = e.net.address;
            simUnitSpawn("boardsim demo", &e.member, encNs(e), e.memberLog, [address] { return joinGroup(address); });
        }
        for (SimDemoEncoder& e : d.encoders)
            if (!waitForLog(&e.member, e.memberLog, "group member joined", 10))
                return notUp(&e.member, e.memberLog);
    }
    // Started together, waited for in turn: each start-up takes a while.
    for (SimDemoEncoder& e : d.encoders)
        simUnitSpawn("boardsim demo", &e.daemon, encNs(e), e.daemonLog, daemonOn(e.board));
    // Up once its receive loop has begun, which is after the bind.
    for (SimDemoEncoder& e : d.encoders)
        switch (simEncoderWaitUp(&e.daemon, e.board, e.daemonLog, 15, &interrupted)) {
        case SimUnitUp::up:
            break;
        case SimUnitUp::portTaken:
            fputs(simPortTakenMessage("boardsim demo", talkbackPortUnicast,
                                      "run the demo beside it with --netns (root), each unit in a network "
                                      "namespace of its own")
                      .c_str(),
                  stderr);
            return 1;
        default:
            return notUp(&e.daemon, e.daemonLog);
        }
    for (SimDemoEncoder& e : d.encoders) {
        SimAudioHwOptions play;
        play.outWav = e.outWav;
        play.playDelayNanos = o.playMarginNanos;
        std::string encoderDir = e.board;
        simUnitSpawn("boardsim demo", &e.hw, "", e.hwLog, [encoderDir, play, atPriority] {
            atPriority(simHardwarePriority);
            return simAttachBoard(encoderDir.c_str()) == 0 ? simAudioHwRun(play) : 1;
        });
    }

    simUnitSpawn("boardsim demo", &d.decDaemon, decNs, decLog, daemonOn(d.decoder));
    if (!waitForLog(&d.decDaemon, decLog, ">>407... ", 15))
        return notUp(&d.decDaemon, decLog);
    // Capture starts once the capture thread is draining, so no frame is stale.
    usleep(100000);
    SimAudioHwOptions capture;
    capture.source = d.source;
    capture.seconds = o.seconds;
    std::string decoderDir = d.decoder;
    // The machine's own punctuality, at the daemons' priority, over the stream.
    simWakeProbeStart(realtime ? simDaemonPriority : 0);
    auto started = std::chrono::steady_clock::now();
    simUnitSpawn("boardsim demo", &d.decHw, "", decHwLog, [decoderDir, capture, atPriority] {
        atPriority(simHardwarePriority);
        return simAttachBoard(decoderDir.c_str()) == 0 ? simAudioHwRun(capture) : 1;
    });

    // Stream, then let the last frames reach the players.
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    // Each process's CPU while streaming, without its start-up and the wait for the others.
    std::vector<SimUnitProcess*> all = {&d.decDaemon, &d.decHw};
    for (SimDemoEncoder& e : d.encoders)
        for (SimUnitProcess* c : {&e.daemon, &e.hw, &e.member})
            if (c->pid > 0)
                all.push_back(c);
    std::vector<SimCpuTimes> cpuAtStart(all.size());
    for (size_t i = 0; i < all.size(); ++i)
        simUnitCpu(*all[i], &cpuAtStart[i]);
    double deadline = o.seconds + 5 + static_cast<double>(o.playMarginNanos) / 1e9;
    const bool tty = isatty(1);
    double nextLine = 0;
    while (!interrupted && elapsed() < deadline) {
        auto dec = simDemoReadStats(d.decoder + simHwStatsPath);
        const std::vector<uint32_t> captured =
            simDemoCapturedSequences(dec["captured"], simDemoReadOverruns(d.decoder + simHwOverrunsPath));
        // By the Encoder that is furthest behind, of the captured frames
        // only: a frame its player dropped is done with too, and one played
        // that was never captured (a stranger's) stands for none.
        size_t done = SIZE_MAX;
        for (const SimDemoEncoder& e : d.encoders)
            done = std::min(done, simDemoFramesDone(e.board, captured));
        if (o.progress && (tty || elapsed() >= nextLine)) {
            printf("%s  %5.1f s  captured %llu  sent %llu  played or dropped %zu of them  %s", tty ? "\r" : "",
                   std::min(elapsed(), o.seconds), dec["captured"], dec["handed_out"], done, tty ? "" : "\n");
            fflush(stdout);
            nextLine += 1;
        }
        bool captureDone = dec["capture_done"] == 1;
        if (captureDone && done >= captured.size())
            break;
        if (unitsEnded(d))
            break;
        usleep(200000);
    }
    d.streamWall = elapsed();
    d.machine = simWakeProbeStop();
    for (size_t i = 0; i < all.size(); ++i) {
        SimCpuTimes now;
        if (simUnitCpu(*all[i], &now))
            all[i]->streamCpu = {now.user - cpuAtStart[i].user, now.system - cpuAtStart[i].system};
    }
    double streamed = std::min(elapsed(), o.seconds);
    if (o.progress && tty)
        printf("\n");
    stopAll(d);
    d.interruptedBy = interrupted;
    if (interrupted)
        printf("interrupted: the report covers what streamed so far\n");
    return simDemoReport(d, streamed);
}

} // namespace

std::string simDemoOutputFor(const std::string& outWav, int number, int count)
{
    if (count <= 1)
        return outWav;
    std::string suffix = "-" + std::to_string(number);
    const std::string wav = ".wav";
    if (outWav.size() > wav.size() && outWav.compare(outWav.size() - wav.size(), wav.size(), wav) == 0)
        return outWav.substr(0, outWav.size() - wav.size()) + suffix + wav;
    return outWav + suffix;
}

int simRunDemo(const SimDemoOptions& options)
{
    SimDemoRun d;
    d.options = options;
    if (options.multicast && !options.netns) {
        fprintf(stderr, "boardsim demo: --multicast needs --netns: a multicast peer is not a loopback address\n");
        return 2;
    }
    if (options.encoders < 0 || options.encoders > simDemoMaxEncoders) {
        fprintf(stderr, "boardsim demo: --encoders takes a number of Encoders from 1 to %d, not %d\n",
                simDemoMaxEncoders, options.encoders);
        return 2;
    }
    if (options.encoders > 0 && !(options.netns && options.multicast)) {
        fprintf(stderr, "boardsim demo: --encoders needs --netns --multicast: the Encoders all listen to the "
                        "Decoder's multicast group, each in a network namespace of its own\n");
        return 2;
    }
    if (options.netns && geteuid() != 0) {
        fprintf(stderr, "boardsim demo: --netns makes network namespaces, which needs root\n");
        return 2;
    }
    if (!(options.seconds >= 1 && options.seconds <= 3600)) {
        fprintf(stderr, "boardsim demo: --seconds takes a number of seconds from 1 to 3600\n");
        return 2;
    }
    // Several Encoders write OUT-1.wav to OUT-N.wav beside OUT: beside a
    // device such as /dev/null those would be new files in /dev.
    struct stat out;
    if (options.encoders > 1 && stat(options.outWav.c_str(), &out) == 0 && !S_ISREG(out.st_mode)) {
        fprintf(stderr, "boardsim demo: --out %s is not a file: with --encoders %d the outputs are named after it "
                        "(%s to %s)\n",
                options.outWav.c_str(), options.encoders, simDemoOutputFor(options.outWav, 1, options.encoders).c_str(),
                simDemoOutputFor(options.outWav, options.encoders, options.encoders).c_str());
        return 2;
    }
    std::string why;
    if (options.inWav.empty())
        d.source = simTestSignal();
    else if (!wavRead(options.inWav, &d.source, &why)) {
        fprintf(stderr, "boardsim demo: %s\n", why.c_str());
        return 2;
    }
    // A table that cannot be written is better told now than after the run.
    if (!options.csvPath.empty()) {
        for (int k = 1; k <= std::max(options.encoders, 1); ++k) {
            std::string output = simDemoOutputFor(options.outWav, k, std::max(options.encoders, 1));
            struct stat a, b;
            bool same = output == options.csvPath || (stat(output.c_str(), &a) == 0 &&
                                                      stat(options.csvPath.c_str(), &b) == 0 &&
                                                      a.st_dev == b.st_dev && a.st_ino == b.st_ino);
            if (same) {
                fprintf(stderr, "boardsim demo: --csv %s is the output WAV file too: give the table a name of its own\n",
                        options.csvPath.c_str());
                return 2;
            }
        }
        FILE* csv = fopen(options.csvPath.c_str(), "w");
        if (!csv || fclose(csv) != 0) {
            fprintf(stderr, "boardsim demo: --csv %s: %s\n", options.csvPath.c_str(), strerror(errno));
            return 2;
        }
    }

    int ownerFd = -1;
    if (options.keepDir.empty()) {
        removeLeftoverDirs(workBase());
        d.work = makeTempDir(workBase().c_str(), demoDirPrefix);
        if (d.work.empty()) {
            perror("boardsim demo: mkdtemp");
            return 1;
        }
        ownerFd = holdWorkDir(d.work);
        if (ownerFd < 0) {
            perror(("boardsim demo: " + d.work + ownerFile).c_str());
            removeTree(d.work);
            return 1;
        }
    } else {
        d.work = options.keepDir;
        if (mkdir(d.work.c_str(), 0755) != 0 && errno != EEXIST) {
            perror(("boardsim demo: " + d.work).c_str());
            return 1;
        }
    }
    d.decoder = d.work + "/decoder";
    planEncoders(d);

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int status = run(d);
    stopAll(d);
    if (options.keepDir.empty()) {
        removeTree(d.work);
        close(ownerFd);
    } else
        printf("boards and logs kept in %s\n", d.work.c_str());
    return status;
}
