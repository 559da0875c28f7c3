/*
 * Measures how soon each system gets its first audio frame through after both its processes start,
 * once per capture phase. A packet socket on lo times the first datagram, and the receiving end
 * gives the moment the first frame comes out; both are kept relative to an instant read just
 * before the first spawn. The talkbackd run builds two boards once and reuses them for each phase,
 * while the GStreamer run takes a port and pipes afresh each time. One tap serves all phases of a
 * run, so each phase drains it and clears the result before it starts its processes. The first
 * phase to fail ends the run, and the figures of earlier phases stay.
 */
#include "bench/peer_startup.h"

#include "bench/peer_gstreamer.h"
#include "bench/peer_process.h"
#include "bench/peer_talkbackd.h"
#include "board/audio_frame_device.h"
#include "board/fpga_map.h"
#include "boardsim/boards/board_create.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_report.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/hw/hw_stats.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/units/realtime.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <netinet/in.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps the largest value over all phases. Both processes must still be running when this is
// called, so the phases call it before done() stops them.
void notePeaks(PeerStartup* s, pid_t send, pid_t receive)
{
    s->sendPeakRssKb = std::max(s->sendPeakRssKb, peerSampleProcess(send).peakRssKb);
    s->receivePeakRssKb = std::max(s->receivePeakRssKb, peerSampleProcess(receive).peakRssKb);
}

constexpr double frameSeconds = static_cast<double>(simFrameNanos) / 1e9;
constexpr size_t frameBytes = audioFrameSamples * sizeof(int16_t);
// A phase whose first frame has not come out of the receiver by then failed.
constexpr double phaseGiveUpSeconds = 5;

// Every IPv4 packet on lo, stamped by the kernel as it passes: the moment a
// datagram is sent, whichever program sends it. -1 without the right to open it.
int openLoopbackTap()
{
    // SOCK_DGRAM strips the link-level header, so readTap finds the IPv4 header at byte 0.
    // SOCK_NONBLOCK is what lets readTap's endless loop end once the queue is empty.
    int fd = socket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, htons(ETH_P_IP));
    if (fd < 0)
        return -1;
    sockaddr_ll at{};
    at.sll_family = AF_PACKET;
    at.sll_protocol = htons(ETH_P_IP);
    at.sll_ifindex = static_cast<int>(if_nametoindex("lo"));
    int on = 1;
    // Index 0 means no interface is named lo, and binding to 0 would listen on every interface.
    // Until the bind, packets of other interfaces can already be queued; the drain at the start of
    // a phase removes them.
    if (at.sll_ifindex == 0 || bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 ||
        setsockopt(fd, SOL_SOCKET, SO_TIMESTAMPNS, &on, sizeof on) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Takes what the tap holds; the first UDP datagram to `port` sets *at
// (peerNow's clock), once.
void readTap(int fd, uint16_t port, double* at)
{
    for (;;) {
        // 64 bytes are enough: the longest IPv4 header is 60, and the UDP destination port is in
        // the two bytes that end 4 further on. The rest of a datagram is cut off.
        uint8_t packet[64];
        alignas(cmsghdr) char control[128];
        iovec iov{packet, sizeof packet};
        msghdr m{};
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        ssize_t n = recvmsg(fd, &m, 0);
        if (n < 0)
            return;
        size_t ihl = (packet[0] & 0x0f) * 4u;
        // Once *at is set the loop still goes on reading, so the queue is emptied but the first
        // time stands. Callers must pass a negative *at to look for a new datagram. The header
        // length comes from the packet itself, so IP options do not shift the port.
        if (*at >= 0 || static_cast<size_t>(n) < ihl + 4 || packet[9] != IPPROTO_UDP ||
            ((packet[ihl + 2] << 8) | packet[ihl + 3]) != port)
            continue;
        for (cmsghdr* c = CMSG_FIRSTHDR(&m); c; c = CMSG_NXTHDR(&m, c)) {
            if (c->cmsg_level != SOL_SOCKET || c->cmsg_type != SCM_TIMESTAMPNS)
                continue;
            // The kernel stamps in wall-clock time, while the phases count on peerNow's clock.
            // Only the packet's age is carried over: stamped at 100.9 s and read at 101.1 s, it is
            // 1 - 0.8 = 0.2 s old, and that is taken from peerNow().
            timespec stamp, real;
            memcpy(&stamp, CMSG_DATA(c), sizeof stamp);
            clock_gettime(CLOCK_REALTIME, &real);
            double ago = static_cast<double>(real.tv_sec - stamp.tv_sec) + (real.tv_nsec - stamp.tv_nsec) / 1e9;
            *at = peerNow() - ago;
        }
    }
}

// Takes an absolute time on the monotonic clock, so a sleep resumed after a signal still ends at
// the same moment. An interrupt of the benchmark ends it early.
void sleepUntil(double at)
{
    timespec ts;
    ts.tv_sec = static_cast<time_t>(at);
    ts.tv_nsec = static_cast<long>((at - static_cast<double>(ts.tv_sec)) * 1e9);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR && !peerInterrupted) {
    }
}

// Waits on the tap (and `also`, when >= 0) until `until` or 10 ms.
void waitOn(int tap, int also, double until)
{
    // A time already past gives a wait of zero, so the call only polls. The 10 ms ceiling keeps
    // the callers checking their deadline and the interrupt flag, and keeps tv_nsec below one
    // second.
    pollfd p[2] = {{tap, POLLIN, 0}, {also, POLLIN, 0}};
    double wait = std::max(0.0, std::min(until - peerNow(), 0.01));
    timespec ts{0, static_cast<long>(wait * 1e9)};
    ppoll(p, also >= 0 ? 2 : 1, &ts, nullptr);
}

// Runs one phase on boards that already exist. Appends one figure to each of the three lists only
// when both the datagram and the play-out were seen; otherwise it sets the failure and returns
// false.
bool talkbackdPhase(const PeerInput& input, const std::string& boardsim, const std::string& decoder,
                    const std::string& encoder, const std::string& work, double phaseMs, int priority, int tap,
                    PeerStartup* s)
{
    const std::string tag = work + "/startup-" + std::to_string(static_cast<int>(phaseMs));
    PeerChild decHw = peerChild("start-up Decoder hardware", tag + "-decoder-hw.log");
    PeerChild encHw = peerChild("start-up Encoder hardware", tag + "-encoder-hw.log");
    PeerChild decD = peerChild("start-up Decoder daemon", tag + "-decoder.log");
    PeerChild encD = peerChild("start-up Encoder daemon", tag + "-encoder.log");
    // Every way out goes through here, so no child outlives its phase. The daemons stop before the
    // hardware models they run on, and children never started are skipped by their pid.
    auto done = [&](const std::string& why) {
        for (PeerChild* c : {&decD, &encD, &decHw, &encHw})
            if (c->process.pid > 0)
                simUnitStop(&c->process, SIGTERM, 5);
        if (!why.empty())
            s->failure = why;
        return why.empty();
    };
    // The hardware first, the capture running: its ticks place the phase.
    unlink((decoder + simHwStatsPath).c_str());
    // The boards are reused, so the statistics file of the phase before must be gone by now: its
    // old capture start would end the wait below at once and place this phase on the wrong ticks.
    if (!peerSpawn(&decHw, {boardsim, "hw", decoder, "--in", input.wavPath}, -1, "", priority) ||
        !peerSpawn(&encHw, {boardsim, "hw", encoder}, -1, "", priority))
        return done("the start-up run's hardware models could not be started");
    double t0 = -1;
    for (double end = peerNow() + 10; t0 <= 0 && peerNow() < end && !peerInterrupted; usleep(5000))
        t0 = static_cast<double>(simReadHwStats(decoder + simHwStatsPath).captureT0Nanos) / 1e9;
    if (t0 <= 0)
        return done("the start-up run's capture did not start\n" + peerLogTail(decHw));
    // Time for the Encoder's model to come up, then the start on the phase.
    double earliest = peerNow() + 0.3 + phaseMs / 1000;
    double tick = t0 + std::ceil((earliest - t0) / frameSeconds) * frameSeconds;
    sleepUntil(tick - phaseMs / 1000);
    double tapAt = -1;
    readTap(tap, 49500, &tapAt);   // what came before the start is not the daemons'
    // readTap leaves a time it has already set alone, so without this a datagram from before the
    // start would count as the first.
    tapAt = -1;
    // Read before the first spawn, so creating both processes is part of what is measured.
    const double start = peerNow();
    if (!peerSpawn(&encD, peerDaemonCommand(boardsim, encoder), -1, "", priority) ||
        !peerSpawn(&decD, peerDaemonCommand(boardsim, decoder), -1, "", priority))
        return done("a start-up daemon could not be started");
    double outAt = -1, playedAt = -1;
    for (double end = start + phaseGiveUpSeconds; !peerInterrupted && peerNow() < end && (tapAt < 0 || playedAt < 0);) {
        waitOn(tap, -1, end);
        readTap(tap, 49500, &tapAt);
        // The times come from the device's own record, so how often this loop looks does not
        // affect them. Only the first frame played counts.
        std::vector<SimPlayedFrame> played = simDemoReadPlayed(encoder + simHwPlayedPath);
        if (!played.empty()) {
            outAt = static_cast<double>(played[0].writtenNs) / 1e9;
            playedAt = static_cast<double>(played[0].playedNs) / 1e9;
        }
    }
    if (tapAt < 0 || playedAt < 0)
        return done(std::string("talkbackd started at ") + std::to_string(static_cast<int>(phaseMs)) +
                    " ms before a tick played nothing within 5 s\n" + peerLogTail(decD) + peerLogTail(encD));
    s->sentMs.push_back((tapAt - start) * 1000);
    s->outMs.push_back((outAt - start) * 1000);
    s->playedMs.push_back((playedAt - start) * 1000);
    notePeaks(s, decD.process.pid, encD.process.pid);
    return done("");
}

// Here the driver plays the capture device: it writes frames into the sender's pipe on the ticks
// and reads the receiver's pipe for the first frame out. playedMs is left empty, as there is no
// simulated device behind the sink.
bool gstreamerPhase(const PeerInput& input, const std::string& work, double phaseMs, int priority, int tap,
                    PeerStartup* s)
{
    const std::string tag = work + "/startup-" + std::to_string(static_cast<int>(phaseMs));
    PeerChild receiver = peerChild("start-up GStreamer receiver", tag + "-gst-receiver.log");
    PeerChild sender = peerChild("start-up GStreamer sender", tag + "-gst-sender.log");
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    // Closes whichever pipe ends are still open, then interrupts the pipelines that were started,
    // the sender first.
    auto done = [&](const std::string& why) {
        for (int fd : {out[0], out[1], in[0], in[1]})
            if (fd >= 0)
                close(fd);
        for (PeerChild* c : {&sender, &receiver})
            if (c->process.pid > 0)
                simUnitStop(&c->process, SIGINT, 5);
        if (!why.empty())
            s->failure = why;
        return why.empty();
    };
    const int port = peerFreeUdpPort();
    // Close-on-exec keeps each pipeline from inheriting the pipe ends meant for the other or for
    // the driver.
    if (port < 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return done(std::string("the start-up run's port or pipes: ") + strerror(errno));
    double tapAt = -1;
    readTap(tap, static_cast<uint16_t>(port), &tapAt);
    tapAt = -1;
    const double start = peerNow();
    if (!peerSpawn(&receiver,
                   peerGstreamerLaunch(
                       peerGstreamerReceiver("127.0.0.1", std::to_string(port), peerJitterLatencyMs, false)),
                   out[1], "", priority) ||
        !peerSpawn(&sender, peerGstreamerLaunch(peerGstreamerSender("127.0.0.1", std::to_string(port))), in[0], "",
                   priority))
        return done("a start-up pipeline could not be started");
    // With the driver's copies closed, a sender that dies leaves its pipe without a reader,
    // instead of one that goes on filling. The -1 afterwards keeps done() from closing a number
    // that may by then belong to another file.
    close(out[1]);
    close(in[0]);
    out[1] = in[0] = -1;
    fcntl(out[0], F_SETFL, O_NONBLOCK);
    double outAt = -1;
    size_t written = 0, received = 0;
    for (double end = start + phaseGiveUpSeconds; !peerInterrupted && peerNow() < end && (tapAt < 0 || outAt < 0);) {
        // Each tick is counted from the start, so a late wake-up does not shift later ones: a
        // phase of 24 ms gives 24, 216, 408 ms and so on. Overdue frames are written one after
        // another before the loop waits again.
        double tick = start + phaseMs / 1000 + static_cast<double>(written) * frameSeconds;
        if (peerNow() >= tick) {
            // An empty pipe holds a frame many times over: the write does not wait.
            const int16_t* frame = input.samples.data() + (written % input.frames) * audioFrameSamples;
            if (write(in[1], frame, frameBytes) != static_cast<ssize_t>(frameBytes))
                return done("the start-up GStreamer sender did not take a frame\n" + peerLogTail(sender));
            ++written;
            continue;
        }
        // Also wakes on the receiver's output: its time is read here rather than stamped by a
        // device, so a late wake-up would add to the figure.
        waitOn(tap, out[0], std::min(tick, end));
        readTap(tap, static_cast<uint16_t>(port), &tapAt);
        uint8_t buf[65536];
        ssize_t n;
        while ((n = read(out[0], buf, sizeof buf)) > 0) {
            received += static_cast<size_t>(n);
            // Output can arrive in pieces, so the frame counts as out only when all its bytes
            // have. Reading continues after that, which keeps the receiver from blocking on a full
            // pipe while the tap is still awaited.
            if (outAt < 0 && received >= frameBytes)
                outAt = peerNow();
        }
    }
    if (tapAt < 0 || outAt < 0)
        return done(std::string("GStreamer started at ") + std::to_string(static_cast<int>(phaseMs)) +
                    " ms before a tick handed nothing out within 5 s\n" + peerLogTail(sender) + peerLogTail(receiver));
    s->sentMs.push_back((tapAt - start) * 1000);
    s->outMs.push_back((outAt - start) * 1000);
    notePeaks(s, sender.process.pid, receiver.process.pid);
    return done("");
}

}   // namespace

PeerStartup peerStartupTalkbackd(const PeerInput& input, const std::string& boardsim, const std::string& work,
                                 bool realtime)
{
    PeerStartup s;
    const std::string decoder = work + "/startup-decoder", encoder = work + "/startup-encoder";
    if (simCreateBoard(decoder, {true, boardIdDecoder}) != 0 || simCreateBoard(encoder, {false, boardId2D54}) != 0 ||
        !simStorePeer("peer_bench", decoder, work + "/startup-decoder-settings.log", "127.0.0.1", false) ||
        !simStorePeer("peer_bench", encoder, work + "/startup-encoder-settings.log", "127.0.0.1", false)) {
        s.failure = "the start-up boards could not be made";
        return s;
    }
    int tap = openLoopbackTap();
    if (tap < 0) {
        s.failure = std::string("no packet socket on lo (root needed): ") + strerror(errno);
        return s;
    }
    for (double phase : peerStartupPhasesMs)
        if (!talkbackdPhase(input, boardsim, decoder, encoder, work, phase, realtime ? simDaemonPriority : 0, tap, &s))
            break;
    close(tap);
    return s;
}

// Needs no boards, only the tap, and tries the same phases in the same order as the talkbackd run,
// so entries with the same index in sentMs and outMs compare like with like.
PeerStartup peerStartupGstreamer(const PeerInput& input, const std::string& work, bool realtime)
{
    PeerStartup s;
    int tap = openLoopbackTap();
    if (tap < 0) {
        s.failure = std::string("no packet socket on lo (root needed): ") + strerror(errno);
        return s;
    }
    for (double phase : peerStartupPhasesMs)
        if (!gstreamerPhase(input, work, phase, realtime ? simDaemonPriority : 0, tap, &s))
            break;
    close(tap);
    return s;
}
