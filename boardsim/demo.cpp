#include "boardsim/demo.h"

#include "app/talkback.h"
#include "audio/companding.h"
#include "board/board_paths.h"
#include "board/sim/board_files.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "settings/env_locked.h"
#include "boardsim/audio_hw.h"
#include "boardsim/board_create.h"
#include "boardsim/daemon_launch.h"
#include "boardsim/netns.h"
#include "boardsim/test_signal.h"
#include "boardsim/wav.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <functional>
#include <map>
#include <netinet/in.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr const char* multicastGroup = "227.2.2.8";
constexpr const char* decoderAddress = "192.168.0.162";
constexpr const char* encoderAddress = "192.168.0.161";

volatile sig_atomic_t interrupted = 0;
void onInterrupt(int) { interrupted = 1; }

struct Child {
    std::string name;
    pid_t pid = -1;
    bool reaped = false;
    int status = 0;
    rusage usage{};
};

// A unit's process: its own process group (Ctrl-C reaches only the demo,
// which stops everything in order), ended with the demo whatever happens.
bool spawn(Child* child, const std::string& netns, const std::string& logPath, const std::function<int()>& body)
{
    pid_t parent = getpid();
    fflush(nullptr);
    pid_t pid = fork();
    if (pid < 0) {
        perror("boardsim demo: fork");
        return false;
    }
    if (pid == 0) {
        setpgid(0, 0);
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(126);
        signal(SIGINT, SIG_DFL);
        signal(SIGTERM, SIG_DFL);
        int log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (log >= 0) {
            dup2(log, 1);
            dup2(log, 2);
            close(log);
        }
        setvbuf(stdout, nullptr, _IOLBF, 0);
        if (!netns.empty() && !simNetEnter(netns)) {
            fprintf(stderr, "cannot enter network namespace %s: %s\n", netns.c_str(), strerror(errno));
            _exit(125);
        }
        int status = body();
        fflush(nullptr);
        _exit(status);
    }
    child->pid = pid;
    return true;
}

bool reap(Child* c, bool wait)
{
    if (c->pid < 0 || c->reaped)
        return c->reaped;
    pid_t r = wait4(c->pid, &c->status, wait ? 0 : WNOHANG, &c->usage);
    if (r == c->pid)
        c->reaped = true;
    return c->reaped;
}

void stop(Child* c, int sig)
{
    if (c->pid < 0 || reap(c, false))
        return;
    kill(c->pid, sig);
    for (int i = 0; i < 200 && !reap(c, false); ++i)
        usleep(10000);
    if (!c->reaped) {
        kill(c->pid, SIGKILL);
        reap(c, true);
    }
}

// Waits until the log holds `text`; false when the child ended first or time ran out.
bool waitForLog(Child* c, const std::string& logPath, const std::string& text, double seconds)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    while (std::chrono::steady_clock::now() < end && !interrupted) {
        if (simReadFile(logPath).find(text) != std::string::npos)
            return true;
        if (reap(c, false))
            return false;
        usleep(20000);
    }
    return false;
}

std::map<std::string, unsigned long long> readStats(const std::string& path)
{
    std::map<std::string, unsigned long long> stats;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return stats;
    char key[64];
    unsigned long long value;
    while (fscanf(f, "%63s %llu", key, &value) == 2)
        stats[key] = value;
    fclose(f);
    return stats;
}

int removeEntry(const char* path, const struct stat*, int, struct FTW*) { return ::remove(path); }

struct Played {
    uint32_t tick;
    uint32_t sequence;
    uint64_t written;
    uint64_t played;
};

std::vector<Played> readPlayed(const std::string& path)
{
    std::vector<Played> out;
    FILE* f = fopen(path.c_str(), "r");
    if (!f)
        return out;
    unsigned tick, seq;
    unsigned long long w, p;
    while (fscanf(f, "%u %u %llu %llu", &tick, &seq, &w, &p) == 4)
        out.push_back({tick, seq, w, p});
    fclose(f);
    return out;
}

double percentile(std::vector<double> v, double p)
{
    if (v.empty())
        return 0;
    std::sort(v.begin(), v.end());
    // The smallest value with at least p of all values at or below it.
    size_t rank = static_cast<size_t>(p * static_cast<double>(v.size()) + 0.999999);
    return v[std::min(rank > 0 ? rank - 1 : 0, v.size() - 1)];
}

double cpuSeconds(const rusage& u)
{
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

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

struct Demo {
    SimDemoOptions options;
    std::string work;
    std::string decoder, encoder;
    SimNetUnit decNet, encNet;
    bool netMade = false;
    Child encDaemon{"Encoder daemon"}, decDaemon{"Decoder daemon"}, encHw{"Encoder hardware"},
        decHw{"Decoder hardware"}, member{"group member"};
    std::vector<int16_t> source;
    std::vector<std::string> endedEarly;   // "NAME (how it ended)" of each unit that ended before the demo stopped it
};

// How a reaped child ended, in words.
std::string howEnded(const Child& c)
{
    if (WIFEXITED(c.status))
        return "exit status " + std::to_string(WEXITSTATUS(c.status));
    if (WIFSIGNALED(c.status))
        return std::string("signal ") + strsignal(WTERMSIG(c.status));
    return "unknown";
}

// A unit that is not up: the demo was interrupted, or the unit failed.
int notUp(Child* c, const std::string& logPath)
{
    if (interrupted) {
        fprintf(stderr, "boardsim demo: interrupted before the units were up\n");
        return 1;
    }
    if (reap(c, false))
        fprintf(stderr, "boardsim demo: the %s ended at start-up (%s)\n", c->name.c_str(), howEnded(*c).c_str());
    else
        fprintf(stderr, "boardsim demo: the %s did not start\n", c->name.c_str());
    printLog(c->name.c_str(), logPath);
    return 1;
}

// Stores a unit's peer through the board's guarded settings access, in a
// child that maps the board's FPGA window as every process on a board does.
bool provision(const std::string& dir, const std::string& logPath, const char* peer, bool multicast)
{
    Child c{"settings"};
    std::string peerText = peer;
    if (!spawn(&c, "", logPath, [dir, peerText, multicast] {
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
    reap(&c, true);
    if (!WIFEXITED(c.status) || WEXITSTATUS(c.status) != 0) {
        fprintf(stderr, "boardsim demo: cannot store PEER_IP on %s\n", dir.c_str());
        return false;
    }
    return true;
}


unsigned long long deviceCounter(const std::string& board, const char* file, uint32_t (*counter)(const AudioRing&))
{
    AudioRing ring;
    if (simAttachBoard(board.c_str()) != 0 || !simAudioRingMap(file, &ring))
        return 0;
    return counter(ring);
}

int report(Demo& d, double streamedSeconds)
{
    auto dec = readStats(d.decoder + simHwStatsPath);
    auto enc = readStats(d.encoder + simHwStatsPath);
    std::vector<Played> played = readPlayed(d.encoder + simHwPlayedPath);
    std::string encLog = simReadFile(d.work + "/encoder-daemon.log");
    size_t refused = 0;
    for (size_t p = 0; (p = encLog.find("audio recevied from unknown device(", p)) != std::string::npos; ++p)
        ++refused;

    // Read from the devices' own files once every unit has stopped: the
    // hardware models' figures may predate the daemons' last frame.
    unsigned long long captured = dec["captured"];
    unsigned long long sent = deviceCounter(d.decoder, simCaptureRingPath, simCaptureRingHandedOut);
    unsigned long long written = deviceCounter(d.encoder, simPlaybackQueuePath, simPlaybackQueueWritten);
    const uint64_t t0 = dec["capture_t0_ns"], frame = simFrameNanos;

    std::vector<double> e2e, link;
    std::vector<uint32_t> sequences;
    for (const Played& p : played) {
        sequences.push_back(p.sequence);
        double tick = static_cast<double>(t0 + (static_cast<uint64_t>(p.sequence) + 1) * frame);
        e2e.push_back((static_cast<double>(p.played) - tick) / 1e6);
        link.push_back((static_cast<double>(p.written) - tick) / 1e6);
    }
    SimDemoTally tally = simDemoTally(captured, sequences, enc["underruns"]);

    // Compare each played frame with the A-law round trip of its input frame.
    bool exact = !played.empty();
    double signal = 0, noise = 0;
    std::vector<int16_t> out;
    std::string why;
    // The play-out runs a little past the capture: allow a minute more.
    if (!wavRead(d.options.outWav, &out, &why, wavMaxSamples + 60 * wavRate))
        exact = false;
    for (const Played& p : played) {
        size_t at = static_cast<size_t>(p.tick) * audioFrameSamples;
        if (at + audioFrameSamples > out.size()) {
            exact = false;
            break;
        }
        for (size_t j = 0; j < audioFrameSamples; ++j) {
            int16_t in = d.source[(static_cast<size_t>(p.sequence) * audioFrameSamples + j) % d.source.size()];
            int16_t o = out[at + j];
            if (o != alaw2linear(linear2alaw(in)))
                exact = false;
            signal += static_cast<double>(in) * in;
            noise += (static_cast<double>(o) - in) * (static_cast<double>(o) - in);
        }
    }
    double snr = noise > 0 ? 10 * std::log10(signal / noise) : INFINITY;
    double audio = static_cast<double>(captured) * static_cast<double>(frame) / 1e9;

    printf("\ntalkback demo: %s%s, %.1f s of %s\n", d.options.netns ? "two network namespaces" : "loopback",
           d.options.multicast ? ", multicast 227.2.2.8" : "", streamedSeconds,
           d.options.inWav.empty() ? "the built-in test signal" : d.options.inWav.c_str());
    printf("  frames   captured %llu, sent %llu, received %llu, refused %zu, played %zu\n", captured, sent,
           written + refused, refused, played.size());
    printf("           lost %zu, injected %zu, repeated %zu, overruns %llu, underruns %llu, dropped by the player %llu\n",
           tally.lost, tally.injected, tally.repeated, dec["overruns"], enc["underruns"], enc["dropped"]);
    printf("  latency  capture tick to play-out: median %.1f ms, p99 %.1f ms, max %.1f ms\n", percentile(e2e, 0.5),
           percentile(e2e, 0.99), percentile(e2e, 1.0));
    printf("           capture tick to write-frame on the Encoder: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
           percentile(link, 0.5), percentile(link, 0.99), percentile(link, 1.0));
    printf("  output   %s: %s the A-law round trip of the input, sample for sample; SNR %.1f dB\n",
           d.options.outWav.c_str(), exact ? "equals" : "DIFFERS FROM", snr);
    if (audio > 0)
        printf("  cpu      Decoder daemon %.3f s, Encoder daemon %.3f s per second of audio\n",
               cpuSeconds(d.decDaemon.usage) / audio, cpuSeconds(d.encDaemon.usage) / audio);
    for (const std::string& e : d.endedEarly)
        printf("  ended    %s before the demo stopped it\n", e.c_str());
    bool ok = exact && tally.ok && d.endedEarly.empty();
    printf("  result   %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

void stopAll(Demo& d)
{
    stop(&d.decHw, SIGTERM);
    stop(&d.decDaemon, SIGTERM);
    stop(&d.encHw, SIGTERM);
    stop(&d.encDaemon, SIGTERM);
    stop(&d.member, SIGTERM);
    if (d.netMade)
        simNetRemove(d.decNet, d.encNet);
    d.netMade = false;
}

int run(Demo& d)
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
        spawn(&d.member, encNs, memberLog, [] { return joinGroup(encoderAddress); });
        if (!waitForLog(&d.member, memberLog, "group member joined", 10))
            return notUp(&d.member, memberLog);
    }
    spawn(&d.encDaemon, encNs, encLog, daemonOn(d.encoder));
    if (!waitForLog(&d.encDaemon, encLog, " Ip=", 15))
        return notUp(&d.encDaemon, encLog);
    SimAudioHwOptions play;
    play.outWav = o.outWav;
    std::string encoderDir = d.encoder;
    spawn(&d.encHw, "", encHwLog, [encoderDir, play] {
        return simAttachBoard(encoderDir.c_str()) == 0 ? simAudioHwRun(play) : 1;
    });

    spawn(&d.decDaemon, decNs, decLog, daemonOn(d.decoder));
    if (!waitForLog(&d.decDaemon, decLog, ">>407... ", 15))
        return notUp(&d.decDaemon, decLog);
    // Capture starts once the capture thread is draining, so no frame is stale.
    usleep(100000);
    SimAudioHwOptions capture;
    capture.source = d.source;
    capture.seconds = o.seconds;
    std::string decoderDir = d.decoder;
    auto started = std::chrono::steady_clock::now();
    spawn(&d.decHw, "", decHwLog, [decoderDir, capture] {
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
        auto dec = readStats(d.decoder + simHwStatsPath);
        auto enc = readStats(d.encoder + simHwStatsPath);
        if (o.progress && (tty || elapsed() >= nextLine)) {
            printf("%s  %5.1f s  captured %llu  sent %llu  played %llu  %s", tty ? "\r" : "",
                   std::min(elapsed(), o.seconds), dec["captured"], dec["handed_out"], enc["played"], tty ? "" : "\n");
            fflush(stdout);
            nextLine += 1;
        }
        bool captureDone = dec["capture_done"] == 1;
        if (captureDone && enc["played"] >= dec["captured"])
            break;
        if (reap(&d.encDaemon, false) || reap(&d.decDaemon, false) || reap(&d.encHw, false)) {
            for (Child* c : {&d.encDaemon, &d.decDaemon, &d.encHw})
                if (c->reaped) {
                    d.endedEarly.push_back(c->name + " (" + howEnded(*c) + ")");
                    fprintf(stderr, "\nboardsim demo: the %s ended early (%s)\n", c->name.c_str(),
                            howEnded(*c).c_str());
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
    return report(d, streamed);
}

} // namespace

SimDemoTally simDemoTally(uint64_t captured, const std::vector<uint32_t>& played, uint64_t underruns)
{
    SimDemoTally t;
    std::map<uint32_t, int> seen;
    for (uint32_t s : played) {
        if (seen[s]++ > 0)
            ++t.repeated;
        else if (s >= captured)
            ++t.injected;
    }
    // Counted by sequence number, so a frame played but never captured
    // cannot stand in for one that was lost.
    for (uint64_t s = 0; s < captured; ++s)
        if (seen.find(static_cast<uint32_t>(s)) == seen.end())
            ++t.lost;
    // Each underrun is 192 ms of silence and a lasting extra delay.
    t.ok = captured > 0 && t.lost == 0 && t.injected == 0 && t.repeated == 0 && underruns == 0;
    return t;
}

int simRunDemo(const SimDemoOptions& options)
{
    Demo d;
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
        char dir[] = "/tmp/boardsim-demo-XXXXXX";
        if (!mkdtemp(dir)) {
            perror("boardsim demo: mkdtemp");
            return 1;
        }
        d.work = dir;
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
        nftw(d.work.c_str(), removeEntry, 16, FTW_DEPTH | FTW_PHYS);
    else
        printf("boards and logs kept in %s\n", d.work.c_str());
    return status;
}
