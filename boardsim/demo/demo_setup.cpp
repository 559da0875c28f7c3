/*
 * Prepares a demo run and starts its processes. simDemoPlanEncoders comes first, because
 * simDemoStartUnits and makeNetwork work from the d.encoders it fills, and the two-unit network
 * takes encoders[0] unchecked. simDemoStartUnits then creates and provisions the boards, builds
 * the namespaces if asked, and spawns the units from the receiving end back to the source: network
 * model, group members, Encoders, Decoder daemon and, last, the Decoder's hardware model that
 * feeds the stream. Readiness is mostly read from a unit's log, so the awaited texts are part of
 * the contract between processes. A failed start leaves the units already spawned recorded in
 * SimDemoRun, where simDemoStopAll finds them.
 */
#include "boardsim/demo/demo_run.h"

#include "board/fpga_map.h"
#include "board/monotonic_clock.h"
#include "board/sim/board_files.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/alsa_hw.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/hw/sim_stop.h"
#include "boardsim/units/realtime.h"
#include "boardsim/boards/board_create.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/demo/demo_report.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/net/net_forward.h"
#include "boardsim/units/netns.h"
#include "boardsim/boards/temp_board.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/units/unit_up.h"
#include "audio/capture_send.h"
#include "audio/udp_endpoint.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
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

// A group member on the Encoder's eth0: the receiving endpoint joins no group.
int joinGroup(const std::string& localAddress)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    ip_mreq m{};
    inet_pton(AF_INET, multicastGroup, &m.imr_multiaddr);
    inet_pton(AF_INET, localAddress.c_str(), &m.imr_interface);
    // The descriptor is tested first, so a failed socket never reaches setsockopt.
    if (s < 0 || setsockopt(s, IPPROTO_IP, IP_ADD_MEMBERSHIP, &m, sizeof m) != 0) {
        perror("group member: IP_ADD_MEMBERSHIP");
        return 1;
    }
    // simDemoStartUnits waits for this exact text in the member's log, so the two strings must
    // change together.
    puts("group member joined");
    // The membership lasts only while the socket is open, so the process has to stay alive. The
    // loop is needed because pause returns after a handled signal.
    for (;;)
        pause();
}

// A unit that is not up: the demo was interrupted, or the unit failed.
int notUp(SimUnitProcess* c, const std::string& logPath)
{
    // The stop signal is tested first because an interrupted wait fails just as a wait on a dead
    // unit does. The status then comes from the signal instead of being a plain 1.
    if (simStopSignal) {
        fprintf(stderr, "boardsim demo: interrupted before the units were up\n");
        return simDemoInterruptedStatus(simStopSignal);
    }
    // Tells a unit that has exited, whose end can be described, from one still there that did not
    // show its sign of being up in time.
    if (simUnitReap(c, false))
        fprintf(stderr, "boardsim demo: the %s ended at start-up (%s)\n", c->name.c_str(), simUnitHowEnded(*c).c_str());
    else
        fprintf(stderr, "boardsim demo: the %s did not start\n", c->name.c_str());
    simDemoPrintLog(c->name.c_str(), logPath);
    return 1;
}

// The stop signal is passed along so that an interrupt can end the wait early. False therefore
// does not by itself mean that the unit failed, and callers leave it to notUp to find the cause.
bool waitForLog(SimUnitProcess* c, const std::string& logPath, const std::string& text, double seconds)
{
    return simUnitWaitForLog(c, logPath, text, seconds, &simStopSignal);
}

bool provision(const std::string& dir, const std::string& logPath, const char* peer, bool multicast,
               uint64_t playMarginNanos = 0)
{
    if (simStorePeer("boardsim demo", dir, logPath, peer, multicast, playMarginNanos))
        return true;
    fprintf(stderr, "boardsim demo: cannot store PEER_IP on %s\n", dir.c_str());
    return false;
}

// Builds one of three layouts: a direct pair, a modelled network or a bridge. d.hub stays empty
// for the direct pair only, and simDemoStopAll picks the matching removal by that, so hub must not
// be set on that path.
bool makeNetwork(SimDemoRun& d)
{
    if (int removed = simNetRemoveLeftovers(simDemoNetnsPrefix); removed > 0)
        fprintf(stderr, "boardsim demo: removed %d network namespace%s left by a run that was killed\n", removed,
                removed == 1 ? "" : "s");
    // The process id keeps the names of two runs apart: with id 4321 the prefix is followed by
    // "4321-dec", "4321-enc" or, in a fan-out, "4321-enc1".
    std::string tag = simDemoNetnsPrefix + std::to_string(getpid());
    d.decNet = {tag + "-dec", decoderAddress};
    for (SimDemoEncoder& e : d.encoders)
        e.net.netns = d.options.encoders == 0 ? tag + "-enc" : tag + "-enc" + std::to_string(e.number);
    if (d.options.encoders == 0 && d.options.network.empty()) {
        d.netMade = simNetCreate(d.decNet, d.encoders[0].net);
        return d.netMade;
    }
    d.hub = tag + "-hub";
    std::vector<SimNetUnit> encoders;
    for (const SimDemoEncoder& e : d.encoders)
        encoders.push_back(e.net);
    // Tested before the bridge, so a fan-out with a network model gets the modelled layout too.
    if (!d.options.network.empty()) {
        d.netMade = simNetCreateModelled(d.hub, d.decNet, encoders);
        return d.netMade;
    }
    // The Decoder must stay first in this list, since the call for "port0" below relies on its
    // position.
    std::vector<SimNetUnit> units = {d.decNet};
    units.insert(units.end(), encoders.begin(), encoders.end());
    d.netMade = simNetCreateBridged(d.hub, units);
    // The Decoder is the bridge's first port.
    std::string why;
    // The reason in `why` is dropped here because simDemoStartUnits prints it for the whole run.
    // Without real-time priority the port's thread is given 0.
    int priority = d.options.realtime && simRealtimeAllowed(&why) ? simDaemonPriority : 0;
    // A negative pid does not fail the run. It only changes whose CPU time the copying is charged
    // to, and simDemoStream measures the bridge only when its pid is above 0.
    if (d.netMade && (d.bridge.pid = simNetThreadPort(d.hub, "port0", d.decNet, priority)) < 0)
        printf("boardsim demo: the bridge copies the multicast in the Decoder's sends (no threaded NAPI here): "
               "the Decoder daemon's CPU includes a copy for each Encoder\n");
    return d.netMade;
}

}   // namespace

void simDemoPrintLog(const char* title, const std::string& path)
{
    fprintf(stderr, "---- %s (%s)\n%s", title, path.c_str(), simReadFile(path).c_str());
}

// The Encoders' boards, logs and outputs: one in the two-unit demo, at the
// Encoder's factory address; a fan-out's first at that address too, the
// others from 192.168.0.163 on (the Decoder has .162).
void simDemoPlanEncoders(SimDemoRun& d)
{
    // Zero encoders selects the two-unit demo, which still has one Encoder, so the list is never
    // empty. Asking for 1 is a fan-out of one, with numbered names such as "encoder1" instead of
    // "encoder".
    const int count = std::max(d.options.encoders, 1);
    for (int k = 1; k <= count; ++k) {
        SimDemoEncoder e;
        e.number = k;
        std::string name = d.options.encoders == 0 ? "encoder" : "encoder" + std::to_string(k);
        e.board = d.work + "/" + name;
        e.outWav = simDemoOutputFor(d.options.outWav, k, count);
        e.daemonLog = d.work + "/" + name + "-daemon.log";
        e.hwLog = d.work + "/" + name + "-hw.log";
        e.memberLog =
            d.options.encoders == 0 ? d.work + "/group-member.log" : d.work + "/" + name + "-group-member.log";
        // Here k is at least 2, so the sum passes over the Decoder's address: k = 2 gives 163 and
        // k = 3 gives 164.
        e.net.address = k == 1 ? encoderAddress : "192.168.0." + std::to_string(161 + k);
        if (d.options.encoders > 0) {
            std::string prefix = "Encoder " + std::to_string(k) + " ";
            e.daemon.name = prefix + "daemon";
            e.hw.name = prefix + "hardware";
            e.member.name = prefix + "group member";
        }
        // Entries are appended, so planning the same run twice would double them. The list must
        // not grow once units are spawned, because simDemoStream keeps pointers into its elements.
        d.encoders.push_back(e);
    }
}

// Returns 0 with *started set once everything is spawned. Otherwise it returns 1 or the
// interrupted status, leaves *started untouched and stops nothing itself.
int simDemoStartUnits(SimDemoRun& d, uint64_t* started)
{
    const SimDemoOptions& o = d.options;
    if (simCreateBoard(d.decoder, {true, boardIdDecoder}) != 0)
        return 1;
    for (const SimDemoEncoder& e : d.encoders)
        if (simCreateBoard(e.board, {false, boardId2D54}) != 0)
            return 1;
    // Multicast wins over the namespaces, and both ends then name the group. In unicast with
    // namespaces each end names the other, the Decoder naming the first Encoder only; on loopback
    // both use 127.0.0.1.
    const char* decPeer = o.multicast ? multicastGroup : o.netns ? encoderAddress : "127.0.0.1";
    const char* encPeer = o.multicast ? multicastGroup : o.netns ? decoderAddress : "127.0.0.1";
    if (!provision(d.decoder, d.work + "/decoder-settings.log", decPeer, o.multicast))
        return 1;
    for (const SimDemoEncoder& e : d.encoders) {
        std::string log = o.encoders == 0 ? d.work + "/encoder-settings.log"
                                          : d.work + "/encoder" + std::to_string(e.number) + "-settings.log";
        if (!provision(e.board, log, encPeer, o.multicast, o.playMarginNanos))
            return 1;
    }

    // The namespaces must exist before the first spawn that names one.
    if (o.netns && !makeNetwork(d))
        return 1;
    // An empty string stands for no namespace. The sound hardware models are spawned with an empty
    // one even when the daemons have their own.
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
    // Called inside each unit's body, so the unit changes its own priority and the demo process
    // keeps its normal one.
    auto atPriority = [realtime](int priority) {
        if (realtime)
            simRealtimeEnter(priority);
    };

    std::string decLog = d.work + "/decoder-daemon.log", decHwLog = d.work + "/decoder-hw.log";
    // The directory is captured by value, so the body does not depend on the caller's string. A
    // board that cannot be attached ends the unit with status 1 before the daemon runs.
    auto daemonOn = [atPriority](const std::string& dir) {
        return [dir, atPriority] {
            atPriority(simDaemonPriority);
            return simAttachBoard(dir.c_str()) == 0 ? simRunDaemon() : 1;
        };
    };

    // The network between the units, before them: their first frame meets it.
    if (!o.network.empty()) {
        // The model runs in d.hub, which makeNetwork fills, so a named network needs the
        // namespaces option as well.
        NetForwardOptions net;
        net.decoderSide = simNetHubDecoderSide;
        net.encoderSide = simNetHubEncoderSide;
        net.name = o.network;
        net.profile = o.networkProfile;
        net.seed = o.networkSeed;
        net.countsPath = d.networkCounts;
        simUnitSpawn("boardsim demo", &d.network, d.hub, d.networkLog, [net, atPriority] {
            atPriority(simHardwarePriority);
            return netForwardRun(net);
        });
        if (!waitForLog(&d.network, d.networkLog, netForwardUpLine, 10)) {
            // Kept quiet after an interrupt, for which notUp has its own message.
            if (!simStopSignal)
                fprintf(stderr, "boardsim demo: the network model could not start\n");
            return notUp(&d.network, d.networkLog);
        }
    }
    // All members have joined before any daemon starts, so the group has its receivers before the
    // Decoder can send.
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
        switch (simEncoderWaitUp(&e.daemon, e.board, e.daemonLog, 15, &simStopSignal)) {
        case SimUnitUp::up:
            break;
        // Kept apart from other failures because the remedy is known: the message gives it, and
        // the log is not printed.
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
        // The same margin that provision stored on this Encoder's board, so the daemon and the
        // player work to one figure.
        play.playDelayNanos = o.playMarginNanos;
        play.alsaDevice = o.alsaDevice;
        play.alsaUse = SimAlsaUse::play;
        play.player = o.queuePlayer ? SimPlayer::queue : SimPlayer::drop;
        std::string encoderDir = e.board;
        simUnitSpawn("boardsim demo", &e.hw, "", e.hwLog, [encoderDir, play, atPriority] {
            atPriority(simHardwarePriority);
            if (simAttachBoard(encoderDir.c_str()) != 0)
                return 1;
            return play.alsaDevice.empty() ? simAudioHwRun(play) : simAlsaHwRun(play);
        });
        // The card must be open before the stream starts: a device that
        // cannot be opened ends the run before it begins.
        if (!o.alsaDevice.empty() && !waitForLog(&e.hw, e.hwLog, simAlsaStartedLine(play), 15))
            return notUp(&e.hw, e.hwLog);
    }

    // Started after the Encoder daemons are up, so that what it sends finds them receiving.
    simUnitSpawn("boardsim demo", &d.decDaemon, decNs, decLog, daemonOn(d.decoder));
    if (!waitForLog(&d.decDaemon, decLog, captureStartedLine, 15))
        return notUp(&d.decDaemon, decLog);
    // Capture starts once the capture thread is draining, so no frame is stale.
    monotonicSleepUntil(monotonicNanos() + 100000000, &simStopSignal);
    SimAudioHwOptions capture;
    capture.source = d.source;
    capture.seconds = o.seconds;
    capture.driftPpm = o.driftPpm;
    std::string decoderDir = d.decoder;
    // The machine's own punctuality, at the daemons' priority, over the stream.
    simWakeProbeStart(realtime ? simDaemonPriority : 0);
    *started = monotonicNanos();
    // Not waited for: its start-up counts in the time measured from *started, and an early end is
    // noticed by unitsEnded while streaming.
    simUnitSpawn("boardsim demo", &d.decHw, "", decHwLog, [decoderDir, capture, atPriority] {
        atPriority(simHardwarePriority);
        return simAttachBoard(decoderDir.c_str()) == 0 ? simAudioHwRun(capture) : 1;
    });
    return 0;
}
