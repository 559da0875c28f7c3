#include "bench/peer_gstreamer.h"

#include "bench/peer_glitches.h"
#include "bench/peer_network.h"
#include "bench/peer_process.h"
#include "board/audio_frame_device.h"
#include "boardsim/units/realtime.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <arpa/inet.h>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

struct GstElement {
    const char* name;
    const char* package;
};

// Every element of the two pipelines and where Debian has it.
constexpr GstElement gstElements[] = {
    {"fdsrc", "libgstreamer1.0-0 (with gstreamer1.0-tools)"},
    {"rawaudioparse", "gstreamer1.0-plugins-base"},
    {"alawenc", "gstreamer1.0-plugins-good"},
    {"rtppcmapay", "gstreamer1.0-plugins-good"},
    {"udpsink", "gstreamer1.0-plugins-good"},
    {"udpsrc", "gstreamer1.0-plugins-good"},
    {"rtpjitterbuffer", "gstreamer1.0-plugins-good"},
    {"rtppcmadepay", "gstreamer1.0-plugins-good"},
    {"alawdec", "gstreamer1.0-plugins-good"},
    {"fdsink", "libgstreamer1.0-0 (with gstreamer1.0-tools)"},
};

constexpr size_t frameBytes = audioFrameSamples * sizeof(int16_t);
constexpr double frameSeconds = static_cast<double>(audioFrameSamples) / 8000;
// One RTP packet per 192-ms frame, as the daemon sends one datagram per frame.
constexpr const char* framePtimeNs = "192000000";

// gst-launch-1.0 prints this (without -q) once it sets the pipeline going.
constexpr const char* playingLine = "Setting pipeline to PLAYING";

// A port of 127.0.0.1 that nothing has bound: the kernel's pick, released at once.
int freeUdpPort()
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof a;
    int port = -1;
    if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
        getsockname(s, reinterpret_cast<sockaddr*>(&a), &size) == 0)
        port = ntohs(a.sin_port);
    if (s >= 0)
        close(s);
    return port;
}

std::vector<std::string> launchArgs(const std::string& pipeline)
{
    // gst-launch-1.0 takes the pipeline as words; none of ours holds a blank.
    std::vector<std::string> argv{"gst-launch-1.0"};
    size_t at = 0;
    while (at < pipeline.size()) {
        size_t end = pipeline.find(' ', at);
        if (end == std::string::npos)
            end = pipeline.size();
        if (end > at)
            argv.push_back(pipeline.substr(at, end - at));
        at = end + 1;
    }
    return argv;
}

bool writeAll(int fd, const uint8_t* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

timespec secondsToTimespec(double s)
{
    if (s < 0)
        s = 0;
    timespec ts;
    ts.tv_sec = static_cast<time_t>(s);
    ts.tv_nsec = static_cast<long>((s - static_cast<double>(ts.tv_sec)) * 1e9);
    return ts;
}

}   // namespace

std::string peerGstreamerSender(const std::string& host, const std::string& port)
{
    // The driver hands over samples in the machine's byte order.
    const char* format = std::endian::native == std::endian::little ? "s16le" : "s16be";
    return std::string("fdsrc fd=3 blocksize=") + std::to_string(frameBytes) +
           " ! rawaudioparse use-sink-caps=false format=pcm pcm-format=" + format +
           " sample-rate=8000 num-channels=1 ! alawenc ! rtppcmapay mtu=1600 min-ptime=" + framePtimeNs +
           " max-ptime=" + framePtimeNs + " ! udpsink host=" + host + " port=" + port + " sync=false async=false";
}

std::string peerGstreamerReceiver(const std::string& host, const std::string& port, unsigned latencyMs,
                                  bool dropOnLatency)
{
    // The sink plays each buffer at its time plus the pipeline's latency, as
    // an audio sink would: the jitter buffer's latency is then the delay.
    return "udpsrc address=" + host + " port=" + port +
           " caps=application/x-rtp,media=audio,clock-rate=8000,encoding-name=PCMA,payload=8"
           " ! rtpjitterbuffer latency=" +
           std::to_string(latencyMs) + (dropOnLatency ? " drop-on-latency=true" : "") +
           " ! rtppcmadepay ! alawdec ! fdsink fd=3 sync=true";
}

bool peerGstreamerReady(const std::string& work)
{
    for (const GstElement& e : gstElements) {
        PeerChild inspect = peerChild("gst-inspect-1.0", work + "/gst-inspect.log");
        if (!peerSpawn(&inspect, {"gst-inspect-1.0", "--exists", e.name}))
            return false;
        simUnitReap(&inspect.process, true);
        if (WIFEXITED(inspect.process.status) && WEXITSTATUS(inspect.process.status) == 127) {
            fprintf(stderr, "peer_bench: gst-inspect-1.0 cannot be run: it is not installed or not in PATH (it comes "
                            "with gstreamer1.0-tools, which make bench-peer installs)\n");
            return false;
        }
        if (!WIFEXITED(inspect.process.status) || WEXITSTATUS(inspect.process.status) != 0) {
            fprintf(stderr,
                    "peer_bench: the GStreamer element %s is missing (gst-inspect-1.0 --exists %s: %s); it "
                    "comes with %s, which make bench-peer installs\n",
                    e.name, e.name, simUnitHowEnded(inspect.process).c_str(), e.package);
            return false;
        }
    }
    return true;
}

PeerRun peerRunGstreamer(const PeerInput& input, const std::string& work, const PeerNetOptions* over, bool realtime)
{
    PeerRun run;
    PeerChild receiver = peerChild("GStreamer receiver", work + "/gst-receiver.log");
    PeerChild sender = peerChild("GStreamer sender", work + "/gst-sender.log");
    PeerNetwork net;
    const bool modelled = over && !over->profileText.empty();
    // At a margin given, the jitter buffer waits that long and drops what comes later.
    const bool counted = over != nullptr;
    const unsigned latencyMs = counted ? over->marginMs : peerJitterLatencyMs;
    // Over the network each pipeline has a namespace of its own, whose port is free.
    int port = modelled ? peerNetworkPort : freeUdpPort();
    const std::string host = modelled ? peerReceiverAddress : "127.0.0.1";
    // In the namespaces at the daemons' priority, as the demo runs its units.
    const int priority = counted && realtime ? simDaemonPriority : 0;
    int out[2] = {-1, -1}, in[2] = {-1, -1};
    auto fail = [&](const std::string& why, PeerChild* show) {
        run.failure = why;
        if (show) {
            run.failure += '\n';
            run.failure += peerLogTail(*show);
        }
        for (int fd : {out[0], out[1], in[0], in[1]})
            if (fd >= 0)
                close(fd);
        simUnitStop(&sender.process, SIGINT, 5);
        simUnitStop(&receiver.process, SIGINT, 5);
        peerNetworkDown(&net, nullptr);
        return run;
    };
    if (port < 0)
        return fail(std::string("no free UDP port on 127.0.0.1: ") + strerror(errno), nullptr);
    // The forwarder first: a fork that runs on without exec would hold the
    // pipes' ends open, and the sender would never see the end of its input.
    if (modelled && !peerNetworkUp(*over, work, &net))
        return fail("the network between the pipelines could not be made", nullptr);
    if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0)
        return fail(std::string("pipe: ") + strerror(errno), nullptr);

    // The receiver first, so that the first packet finds it playing.
    if (!peerSpawn(&receiver, launchArgs(peerGstreamerReceiver(host, std::to_string(port), latencyMs, counted)), out[1],
                   net.receiver.netns, priority))
        return fail("the receiver could not be started", nullptr);
    close(out[1]);
    out[1] = -1;
    if (!simUnitWaitForLog(&receiver.process, receiver.log, playingLine, 20, &peerInterrupted))
        return fail("the receiving pipeline did not start playing within 20 s", &receiver);
    if (!peerSpawn(&sender, launchArgs(peerGstreamerSender(host, std::to_string(port))), in[0], net.sender.netns,
                   priority))
        return fail("the sender could not be started", nullptr);
    close(in[0]);
    in[0] = -1;
    if (!simUnitWaitForLog(&sender.process, sender.log, playingLine, 20, &peerInterrupted))
        return fail("the sending pipeline did not start playing within 20 s", &sender);
    usleep(300000);

    // Frame k is captured whole at t0 + (k + 1) * 192 ms and written to the
    // sender at once; it is handed out when its last byte leaves the receiver.
    std::vector<uint8_t> received;
    std::vector<double> ticks;
    std::vector<PeerHandOut> handOuts;
    size_t written = 0, handedOut = 0, silent = 0;
    const double t0 = peerNow();
    const PeerProcessSample send0 = peerSampleProcess(sender.process.pid),
                            receive0 = peerSampleProcess(receiver.process.pid);
    const double lastTick = t0 + static_cast<double>(input.frames) * frameSeconds;
    // Over the network frames may never come: the wait for them ends 2 s
    // after the last one was due, and what came by then is what was played.
    const double giveUp = lastTick + latencyMs / 1000.0 + (counted ? 2 : 5);
    PeerProcessSample send1, receive1, sendMid, receiveMid;
    const bool settles = input.seconds() >= 2 * peerSettleSeconds;
    while (!peerInterrupted && handedOut < input.frames) {
        double now = peerNow();
        if (settles && sendMid.at < 0 && now >= t0 + peerSettleSeconds) {
            sendMid = peerSampleProcess(sender.process.pid);
            receiveMid = peerSampleProcess(receiver.process.pid);
        }
        double tick = t0 + static_cast<double>(written + 1) * frameSeconds;
        if (written < input.frames && now >= tick) {
            const auto* frame = reinterpret_cast<const uint8_t*>(input.samples.data() + written * audioFrameSamples);
            if (!writeAll(in[1], frame, frameBytes))
                return fail("the sender stopped reading at frame " + std::to_string(written) + ": " + strerror(errno),
                            &sender);
            ticks.push_back(tick);
            ++written;
            continue;
        }
        if (now > giveUp) {
            if (counted)
                break;
            return fail("the receiver handed out " + std::to_string(handedOut) + " of " + std::to_string(input.frames) +
                            " frames by 5 s after the jitter buffer's latency",
                        &receiver);
        }
        if (simUnitReap(&sender.process, false) || simUnitReap(&receiver.process, false)) {
            PeerChild* ended = sender.process.reaped ? &sender : &receiver;
            return fail("the " + ended->process.name + " ended while streaming (" + simUnitHowEnded(ended->process) +
                            ")",
                        ended);
        }
        double wake = written < input.frames ? tick : giveUp;
        // Wake at least every 100 ms to see a pipeline that ended.
        timespec wait = secondsToTimespec(std::min(wake, now + 0.1) - now);
        pollfd p{out[0], POLLIN, 0};
        int ready = ppoll(&p, 1, &wait, nullptr);
        if (ready <= 0 || !(p.revents & (POLLIN | POLLHUP)))
            continue;
        uint8_t buf[65536];
        ssize_t n = read(out[0], buf, sizeof buf);
        double at = peerNow();
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return fail("the receiver's output ended after " + std::to_string(handedOut) + " frames", &receiver);
        received.insert(received.end(), buf, buf + n);
        while (received.size() >= (handedOut + silent + 1) * frameBytes) {
            const size_t at0 = (handedOut + silent) * frameBytes;
            if (counted) {
                // Which frame it is, from its mark: frames go missing over the network.
                int16_t frame[peerMarkSamples];
                memcpy(frame, received.data() + at0, sizeof frame);
                std::optional<uint32_t> k = peerReadMark(frame);
                if (!k) {
                    // Silence a decoder made up for a gap is not a frame; anything else is a fault.
                    if (std::any_of(received.begin() + static_cast<std::ptrdiff_t>(at0),
                                    received.begin() + static_cast<std::ptrdiff_t>(at0 + frameBytes),
                                    [](uint8_t b) { return b != 0; }))
                        return fail("the receiver handed out a frame without its mark after " +
                                        std::to_string(handedOut) + " frames",
                                    &receiver);
                    ++silent;
                    continue;
                }
                handOuts.push_back({*k, at * 1000});
                ++handedOut;
                continue;
            }
            if (handedOut >= ticks.size())
                return fail("the receiver handed out more audio than was sent", &receiver);
            run.latencyMs.push_back((at - ticks[handedOut]) * 1000);
            ++handedOut;
        }
        if (handedOut == input.frames) {
            send1 = peerSampleProcess(sender.process.pid);
            receive1 = peerSampleProcess(receiver.process.pid);
        }
    }
    if (peerInterrupted)
        return fail("interrupted", nullptr);
    if (handedOut < input.frames) {
        send1 = peerSampleProcess(sender.process.pid);
        receive1 = peerSampleProcess(receiver.process.pid);
    }

    // End of input: the sender ends at its end of stream; the receiver, which
    // has no end of stream from the network, is stopped.
    close(in[1]);
    in[1] = -1;
    double end = peerNow() + 10;
    while (!simUnitReap(&sender.process, false) && peerNow() < end)
        usleep(10000);
    if (!sender.process.reaped)
        return fail("the sender did not end within 10 s of its end of input", &sender);
    if (!WIFEXITED(sender.process.status) || WEXITSTATUS(sender.process.status) != 0)
        return fail("the sender ended with " + simUnitHowEnded(sender.process), &sender);
    simUnitStop(&receiver.process, SIGINT, 5);
    // Whatever the receiver handed out after the last frame counts against it.
    uint8_t buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0)
        received.insert(received.end(), buf, buf + n);
    close(out[0]);
    out[0] = -1;
    NetForwardCounts counts;
    if (modelled) {
        if (!peerNetworkDown(&net, &counts))
            return fail("the network model left no counts in " + net.countsPath, nullptr);
        if (counts.sendErrors + counts.unreadable > 0)
            return fail("the network model could not pass on " + std::to_string(counts.sendErrors + counts.unreadable) +
                            " frames",
                        nullptr);
    }
    if (counted) {
        // Frames read after the wait ended came too late to be played: not counted as played.
        std::vector<double> tickMs;
        for (double t : ticks)
            tickMs.push_back(t * 1000);
        tickMs.resize(input.frames, tickMs.empty() ? 0 : tickMs.back());
        PeerGlitches g = peerCountGlitches(handOuts, tickMs, frameSeconds * 1000, peerLateAllowanceMs);
        PeerGlitchCounts& c = run.glitches;
        c.measured = true;
        c.networkPackets = counts.model.packets;
        c.networkLost = counts.model.lost;
        c.neverPlayed = g.neverPlayed;
        c.underruns = g.underruns;
        c.droppedLate = g.neverPlayed > c.networkLost ? g.neverPlayed - c.networkLost : 0;
        c.repeated = g.repeated;
        run.latencyMs = g.handOutMs;
        run.playoutMs = g.delayMs;
        run.underruns = g.underruns;
    }

    run.output.resize(received.size() / sizeof(int16_t));
    memcpy(run.output.data(), received.data(), run.output.size() * sizeof(int16_t));
    // Kept beside the daemons' output, to listen to or compare.
    WavWriter wav;
    if (wavCreate(work + "/gstreamer-out.wav", &wav)) {
        wavAppend(&wav, run.output.data(), run.output.size());
        wavClose(&wav);
    }
    run.send = peerFigures(send0, send1, input.seconds());
    run.receive = peerFigures(receive0, receive1, input.seconds());
    peerSettled(&run.send, sendMid, send1);
    peerSettled(&run.receive, receiveMid, receive1);
    if (run.send.cpu < 0 || run.receive.cpu < 0) {
        run.failure = "the pipelines' CPU time could not be read";
    }
    return run;
}

std::vector<std::string> peerGstreamerLaunch(const std::string& pipeline) { return launchArgs(pipeline); }

int peerFreeUdpPort() { return freeUdpPort(); }
