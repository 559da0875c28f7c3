#include "boardsim/demo.h"

#include "board/fpga_map.h"
#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "boardsim/audio_hw.h"
#include "boardsim/board_create.h"
#include "boardsim/daemon_launch.h"
#include "boardsim/demo_report.h"
#include "boardsim/demo_run.h"
#include "boardsim/netns.h"
#include "boardsim/temp_board.h"
#include "boardsim/test_signal.h"
#include "boardsim/wav.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr const char* multicastGroup = "227.2.2.8";
constexpr const char* decoderAddress = "192.168.0.162";
constexpr const char* encoderAddress = "192.168.0.161";

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

int joinGroup(const char* localAddress)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq m{};
    inet_pton(AF_INET, multicastGroup, &m.imr_multiaddr);
    inet_pton(AF_INET, localAddress, &m.imr_interface);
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
        return 1;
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
    simUnitStop(&d.encHw, SIGTERM);
    simUnitStop(&d.encDaemon, SIGTERM);
    simUnitStop(&d.member, SIGTERM);
    if (d.netMade)
        simNetRemove(d.decNet, d.encNet);
    d.netMade = false;
}

int run(SimDemoRun& d)
{
    const SimDemoOptions& o = d.options;
    if (simCreateBoard(d.decoder, {true, boardIdDecoder}) != 0 || simCreateBoard(d.encoder, {false, boardId2D54}) != 0)
        return 1;
    const char* decPeer = o.multicast ? multicastGroup : o.netns ? encoderAddress : "127.0.0.1";
    const char* encPeer = o.multicast ? multicastGroup : o.netns ? decoderAddress : "127.0.0.1";
    if (!provision(d.decoder, d.work + "/decoder-settings.log", decPeer, o.multicast) ||
        !provision(d.encoder, d.work + "/encoder-settings.log", encPeer, o.multicast))
        return 1;

    std::string decNs, encNs;
    if (o.netns) {
        std::string tag = std::to_string(getpid());
        d.decNet = {"tbdemo-" + tag + "-dec", decoderAddress};
        d.encNet = {"tbdemo-" + tag + "-enc", encoderAddress};
        if (!simNetCreate(d.decNet, d.encNet))
            return 1;
        d.netMade = true;
        decNs = d.decNet.netns;
        encNs = d.encNet.netns;
    }

    std::string encLog = d.work + "/encoder-daemon.log", decLog = d.work + "/decoder-daemon.log";
    std::string encHwLog = d.work + "/encoder-hw.log", decHwLog = d.work + "/decoder-hw.log";
    std::string memberLog = d.work + "/group-member.log";
    auto daemonOn = [](const std::string& dir) {
        return [dir] { return simAttachBoard(dir.c_str()) == 0 ? simRunDaemon() : 1; };
    };

    if (o.multicast) {
        simUnitSpawn("boardsim demo", &d.member, encNs, memberLog, [] { return joinGroup(encoderAddress); });
        if (!waitForLog(&d.member, memberLog, "group member joined", 10))
            return notUp(&d.member, memberLog);
    }
    simUnitSpawn("boardsim demo", &d.encDaemon, encNs, encLog, daemonOn(d.encoder));
    if (!waitForLog(&d.encDaemon, encLog, " Ip=", 15))
        return notUp(&d.encDaemon, encLog);
    SimAudioHwOptions play;
    play.outWav = o.outWav;
    std::string encoderDir = d.encoder;
    simUnitSpawn("boardsim demo", &d.encHw, "", encHwLog, [encoderDir, play] {
        return simAttachBoard(encoderDir.c_str()) == 0 ? simAudioHwRun(play) : 1;
    });

    simUnitSpawn("boardsim demo", &d.decDaemon, decNs, decLog, daemonOn(d.decoder));
    if (!waitForLog(&d.decDaemon, decLog, ">>407... ", 15))
        return notUp(&d.decDaemon, decLog);
    // Capture starts once the capture thread is draining, so no frame is stale.
    usleep(100000);
    SimAudioHwOptions capture;
    capture.source = d.source;
    capture.seconds = o.seconds;
    std::string decoderDir = d.decoder;
    auto started = std::chrono::steady_clock::now();
    simUnitSpawn("boardsim demo", &d.decHw, "", decHwLog, [decoderDir, capture] {
        return simAttachBoard(decoderDir.c_str()) == 0 ? simAudioHwRun(capture) : 1;
    });

    // Stream, then let the last frames reach the player.
    auto elapsed = [&] {
        return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    };
    double deadline = o.seconds + 5;
    const bool tty = isatty(1);
    double nextLine = 0;
    while (!interrupted && elapsed() < deadline) {
        auto dec = simDemoReadStats(d.decoder + simHwStatsPath);
        auto enc = simDemoReadStats(d.encoder + simHwStatsPath);
        if (o.progress && (tty || elapsed() >= nextLine)) {
            printf("%s  %5.1f s  captured %llu  sent %llu  played %llu  %s", tty ? "\r" : "",
                   std::min(elapsed(), o.seconds), dec["captured"], dec["handed_out"], enc["played"], tty ? "" : "\n");
            fflush(stdout);
            nextLine += 1;
        }
        bool captureDone = dec["capture_done"] == 1;
        if (captureDone && enc["played"] >= dec["captured"])
            break;
        if (simUnitReap(&d.encDaemon, false) || simUnitReap(&d.decDaemon, false) || simUnitReap(&d.encHw, false)) {
            for (SimUnitProcess* c : {&d.encDaemon, &d.decDaemon, &d.encHw})
                if (c->reaped) {
                    d.endedEarly.push_back(c->name + " (" + simUnitHowEnded(*c) + ")");
                    fprintf(stderr, "\nboardsim demo: the %s ended early (%s)\n", c->name.c_str(),
                            simUnitHowEnded(*c).c_str());
                }
            printLog("Encoder daemon", encLog);
            printLog("Decoder daemon", decLog);
            printLog("Encoder hardware", encHwLog);
            break;
        }
        usleep(200000);
    }
    double streamed = std::min(elapsed(), o.seconds);
    if (o.progress && tty)
        printf("\n");
    stopAll(d);
    if (interrupted)
        printf("interrupted: the report covers what streamed so far\n");
    return simDemoReport(d, streamed);
}

} // namespace

int simRunDemo(const SimDemoOptions& options)
{
    SimDemoRun d;
    d.options = options;
    if (options.multicast && !options.netns) {
        fprintf(stderr, "boardsim demo: --multicast needs --netns: a multicast peer is not a loopback address\n");
        return 2;
    }
    if (options.netns && geteuid() != 0) {
        fprintf(stderr, "boardsim demo: --netns makes network namespaces, which needs root\n");
        return 2;
    }
    if (options.seconds <= 0 || options.seconds > 3600) {
        fprintf(stderr, "boardsim demo: --seconds takes a number of seconds from 1 to 3600\n");
        return 2;
    }
    std::string why;
    if (options.inWav.empty())
        d.source = simTestSignal();
    else if (!wavRead(options.inWav, &d.source, &why)) {
        fprintf(stderr, "boardsim demo: %s\n", why.c_str());
        return 2;
    }

    if (options.keepDir.empty()) {
        d.work = makeTempDir("/tmp", "boardsim-demo");
        if (d.work.empty()) {
            perror("boardsim demo: mkdtemp");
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
    d.encoder = d.work + "/encoder";

    struct sigaction sa {};
    sa.sa_handler = onInterrupt;
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);

    int status = run(d);
    stopAll(d);
    if (options.keepDir.empty())
        removeTree(d.work);
    else
        printf("boards and logs kept in %s\n", d.work.c_str());
    return status;
}
