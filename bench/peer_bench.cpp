// make bench-peer: the same audio through the talkback daemons (`boardsim
// demo` on loopback) and through a GStreamer A-law RTP pipeline on loopback,
// one after the other, and one table of what each costs: latency from
// capture to output, CPU of the sending and the receiving process, and
// whether the output is the A-law round trip of the input. With --network
// both cross the same modelled network at the same play-out margin, and the
// table is of the glitches each had (peer_glitches.h).
#include "bench/peer_format.h"
#include "bench/peer_glitch_table.h"
#include "bench/peer_gstreamer.h"
#include "bench/peer_idle.h"
#include "bench/peer_input.h"
#include "bench/peer_network.h"
#include "bench/peer_process.h"
#include "bench/peer_run.h"
#include "bench/peer_startup.h"
#include "bench/peer_tables.h"
#include "bench/peer_talkbackd.h"
#include "boardsim/boards/temp_board.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/demo/wake_probe.h"
#include "boardsim/net/net_model.h"
#include "boardsim/units/realtime.h"
#include "tools/tool_args.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Printed on stdout with status 0 for --help, and on stderr with status 2 when the flags do not
// parse. The ranges and defaults quoted here are enforced separately in main, by the limits handed
// to parseNumber and the initial values there, so a change to one needs the same change to the
// other.
constexpr const char* usage =
    "usage: peer_bench [--in IN.wav] [--seconds N] [--idle-seconds N] [--timer-slack-ms N] [--no-realtime] [--boardsim "
    "PATH] [--keep DIR]\n"
    "                  [--network PROFILE [--seed N]] [--margin-ms N] [--player queue|drop] [--only "
    "talkbackd|gstreamer]\n"
    "  --in IN.wav      16-bit PCM, mono, 8000 Hz, repeated to fill the run (default: the built-in test signal)\n"
    "  --seconds N      seconds of audio, 1 to 600 (default 10), in whole 192-ms frames\n"
    "  --idle-seconds N then each system with no audio this long, 0 to 600 (default 10; 0: not), on loopback\n"
    "  --timer-slack-ms N  run both systems with a timer slack of N ms, 1 to 100, as on a kernel\n"
    "                   without high-resolution timers (default: the system's own)\n"
    "  --no-realtime    the daemons at normal priority (real-time threads have no timer slack)\n"
    "  --boardsim PATH  the simulator (default: boardsim in the build directory above this program)\n"
    "  --keep DIR       keep the boards, the outputs and every log in DIR\n"
    "  --network PROFILE  each system across network namespaces (root) with the demo's network model between\n"
    "                   sender and receiver: lan, wifi, bad-wifi or items as boardsim demo --network takes them;\n"
    "                   the table is then of glitches: frames lost, underruns, dropped as late, repeated\n"
    "  --seed N         the network model's random draws, 0 to 4294967295 (default 1), the same for both\n"
    "  --margin-ms N    the play-out margin, 1 to 2000 ms: the daemons' device margin and GStreamer's jitter buffer\n"
    "                   latency (with drop-on-latency); glitches are counted (default: 40 over a network; else\n"
    "                   GStreamer keeps its default 200 ms and the daemons their 40 ms)\n"
    "  --player P       the Encoder's player when glitches are counted: queue (default) or drop\n"
    "  --only SYSTEM    run talkbackd or gstreamer alone (with --network or --margin-ms)\n";

// boardsim of the same build: this program is BUILD/bench/peer_bench.
std::string defaultBoardsim()
{
    // Without /proc, or when the link cannot be read, the bare name is returned. main tests it
    // with access(), which does not search PATH, so it then means a file in the current directory.
    char self[PATH_MAX];
    // readlink writes no terminating NUL, so the string below is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0)
        return "boardsim";
    std::string path(self, static_cast<size_t>(n));
    // Two cuts at the last slash, the program's name and then its directory:
    // /x/build/bench/peer_bench becomes /x/build/bench, then /x/build, and the result is
    // /x/build/boardsim.
    path = path.substr(0, path.rfind('/'));
    return path.substr(0, path.rfind('/')) + "/boardsim";
}

}   // namespace

// Returns 2 for arguments it refuses, 1 when a run cannot be set up or fails, and 0 when each
// system asked for ran without a failure. The arguments are all checked before the work directory
// is made, so those early returns have nothing to remove. Once the runs begin, control falls
// through to the end, where the directory is kept or removed.
int main(int argc, char** argv)
{
    // Null stays the mark of a flag that was not given. Later checks need that, not just a default
    // value: --seed without --network is refused, even when it names the default seed.
    const char* inWav = nullptr;
    const char* secondsText = nullptr;
    const char* idleText = nullptr;
    const char* boardsimPath = nullptr;
    const char* keep = nullptr;
    const char* slackText = nullptr;
    const char* networkText = nullptr;
    const char* seedText = nullptr;
    const char* marginText = nullptr;
    const char* playerText = nullptr;
    const char* onlyText = nullptr;
    bool help = false, normalPriority = false;
    // An entry has either a place for the flag's text or a bool to set, and null for the other.
    const ToolFlag flags[] = {{"--in", &inWav, nullptr},
                              {"--seconds", &secondsText, nullptr},
                              {"--idle-seconds", &idleText, nullptr},
                              {"--timer-slack-ms", &slackText, nullptr},
                              {"--no-realtime", nullptr, &normalPriority},
                              {"--boardsim", &boardsimPath, nullptr},
                              {"--keep", &keep, nullptr},
                              {"--network", &networkText, nullptr},
                              {"--seed", &seedText, nullptr},
                              {"--margin-ms", &marginText, nullptr},
                              {"--player", &playerText, nullptr},
                              {"--only", &onlyText, nullptr},
                              {"--help", nullptr, &help}};
    if (!toolParseFlags("peer_bench", flags, argc, argv, 1)) {
        fputs(usage, stderr);
        return 2;
    }
    if (help) {
        fputs(usage, stdout);
        return 0;
    }
    unsigned long seconds = 10;
    unsigned long idleSeconds = 10;
    // Zero is accepted here, unlike for --seconds: it skips the idle measurement further down.
    if (idleText && !parseNumber(idleText, 600, &idleSeconds)) {
        fprintf(stderr, "peer_bench: --idle-seconds takes a whole number of seconds from 0 to 600, not %s\n", idleText);
        return 2;
    }
    // parseNumber is given only the upper limit, so the lower one is tested on the parsed value,
    // and only after the parse succeeded.
    if (secondsText && (!parseNumber(secondsText, 600, &seconds) || seconds < 1)) {
        fprintf(stderr, "peer_bench: --seconds takes a whole number of seconds from 1 to 600, not %s\n", secondsText);
        return 2;
    }
    // Zero means that the timer slack is left as it is. The prctl call below takes nanoseconds, so
    // 5 ms is passed as 5,000,000.
    unsigned long slackMs = 0;
    if (slackText && (!parseNumber(slackText, 100, &slackMs) || slackMs < 1)) {
        fprintf(stderr, "peer_bench: --timer-slack-ms takes a whole number of milliseconds from 1 to 100, not %s\n",
                slackText);
        return 2;
    }
    PeerNetOptions over;
    // Either flag turns the run from a comparison of costs into a count of glitches. That selects
    // the table, permits --player and --only, and leaves out the idle and start-up measurements.
    const bool counted = networkText || marginText;
    if (networkText) {
        std::string why;
        if (!netParseProfile(networkText, &over.profile, &why)) {
            fprintf(stderr, "peer_bench: --network %s\n", why.c_str());
            return 2;
        }
        over.profileText = networkText;
    }
    // Shared by --seed and --margin-ms; each copies it into `over` straight after its own parse,
    // before the other can overwrite it.
    unsigned long number = 0;
    if (seedText && !networkText) {
        fprintf(stderr, "peer_bench: --seed is for the network model: give --network too\n");
        return 2;
    }
    if (seedText) {
        if (!parseNumber(seedText, 4294967295ul, &number)) {
            fprintf(stderr, "peer_bench: --seed takes a whole number from 0 to 4294967295, not %s\n", seedText);
            return 2;
        }
        over.seed = number;
    }
    if (marginText) {
        if (!parseNumber(marginText, 2000, &number) || number < 1) {
            fprintf(stderr, "peer_bench: --margin-ms takes a whole number of milliseconds from 1 to 2000, not %s\n",
                    marginText);
            return 2;
        }
        over.marginMs = static_cast<unsigned>(number);
    }
    // --margin-ms alone is enough: glitches are then counted on loopback, without the network
    // model.
    if ((playerText || onlyText) && !counted) {
        fprintf(stderr, "peer_bench: --player and --only are for counting glitches: give --network or --margin-ms\n");
        return 2;
    }
    if (playerText && strcmp(playerText, "queue") != 0 && strcmp(playerText, "drop") != 0) {
        fprintf(stderr, "peer_bench: --player takes queue or drop, not %s\n", playerText);
        return 2;
    }
    // No flag means queue. Any other text is refused just above, so false can only stand for drop.
    over.queuePlayer = !playerText || strcmp(playerText, "queue") == 0;
    if (onlyText && strcmp(onlyText, "talkbackd") != 0 && strcmp(onlyText, "gstreamer") != 0) {
        fprintf(stderr, "peer_bench: --only takes talkbackd or gstreamer, not %s\n", onlyText);
        return 2;
    }
    // Both are true without --only. As --only is refused unless glitches are counted, a run that
    // compares costs always has both systems.
    const bool runOurs = !onlyText || strcmp(onlyText, "talkbackd") == 0;
    const bool runPeer = !onlyText || strcmp(onlyText, "gstreamer") == 0;
    // The namespaces and the forwarder's packet sockets need root.
    if (networkText && geteuid() != 0) {
        fprintf(stderr, "peer_bench: --network makes network namespaces, which needs root\n");
        return 2;
    }
    // Inherited by every process started from here on, the daemons included.
    if (slackMs > 0 && prctl(PR_SET_TIMERSLACK, slackMs * 1000000ul, 0, 0, 0) != 0) {
        fprintf(stderr, "peer_bench: cannot set the timer slack: %s\n", strerror(errno));
        return 1;
    }
    std::string boardsim = boardsimPath ? boardsimPath : defaultBoardsim();
    // Tested before any directory or input is made, so that a simulator not yet built is reported
    // at once.
    if (access(boardsim.c_str(), X_OK) != 0) {
        fprintf(stderr, "peer_bench: the simulator %s cannot be run: %s (build it, or name it with --boardsim)\n",
                boardsim.c_str(), strerror(errno));
        return 1;
    }

    std::string work;
    if (keep) {
        work = keep;
        // A directory left by an earlier run is used again. mkdir makes the last part of the path
        // only, so its parent must exist.
        if (mkdir(keep, 0755) != 0 && errno != EEXIST) {
            fprintf(stderr, "peer_bench: %s: %s\n", keep, strerror(errno));
            return 1;
        }
    } else {
        // In memory where the machine has it, as the demo keeps its own: the
        // simulated devices' files are the boards' hardware, and on a disk
        // other work keeps busy a write to them can wait for tens of ms.
        work = makeTempDir(simDemoWorkBase().c_str(), "peer-bench");
        if (work.empty()) {
            fprintf(stderr, "peer_bench: mkdtemp: %s\n", strerror(errno));
            return 1;
        }
    }
    // From here on peerInterrupted is tested between the steps: an interrupt skips what has not
    // started, yet still reaches the clean-up at the end.
    peerCatchInterrupt();
    // The machine's own punctuality, beside the link's: a thread waking
    // every millisecond at the daemons' real-time priority, over both runs.
    std::string refused;
    // A refusal of real-time priority does not stop the benchmark; its reason is printed with the
    // machine's figures.
    simWakeProbeStart(simDaemonPriority, &refused);

    // Stays 1 when the input cannot be made or GStreamer is not ready, because only the end of the
    // block below sets it.
    int status = 1;
    PeerInput input;
    // The order matters: GStreamer is asked about only if it is to run, and before the daemons'
    // run, which would otherwise be spent on a comparison that cannot be finished.
    if (peerMakeInput(inWav, seconds, work, counted, &input) && (!runPeer || peerGstreamerReady(work))) {
        // The machine's load matters to the latency tails: it goes with the table.
        std::string loadAtStart = peerOneMinuteLoad();
        // Null selects the plain loopback comparison. Otherwise both systems get the same options,
        // so they meet the same profile, seed and margin.
        const PeerNetOptions* with = counted ? &over : nullptr;
        const std::string where =
            networkText ? "across network namespaces, network " + over.profileText : std::string("on loopback");
        // A system left out by --only keeps its empty run, whose empty failure text counts as
        // success in the status below.
        PeerRun ours, peer;
        if (runOurs) {
            printf("peer_bench: %.1f s through talkbackd (boardsim demo %s) ...\n", input.seconds(), where.c_str());
            fflush(stdout);
            ours = peerRunTalkbackd(input, boardsim, work, !normalPriority, with);
        }
        if (runPeer && !peerInterrupted) {
            printf("peer_bench: %.1f s through GStreamer (RTP %s) ...\n", input.seconds(),
                   networkText ? where.c_str() : "on 127.0.0.1");
            fflush(stdout);
            peer = peerRunGstreamer(input, work, with, !normalPriority);
        } else if (runPeer) {
            // Reached only when an interrupt came before GStreamer started. The text makes the
            // status 1, so half a comparison does not pass for a whole one.
            peer.failure = "interrupted";
        }
        // Stopped before the idle and start-up measurements, so the figures cover the audio runs
        // alone.
        SimWakeFigures machine = simWakeProbeStop();
        // A run that failed still shows what it measured, beside its message.
        if (counted && !peerInterrupted)
            peerPrintGlitchTable(input, over, runOurs ? &ours : nullptr, runPeer ? &peer : nullptr, loadAtStart);
        else if (!peerInterrupted && !ours.latencyMs.empty() && !peer.latencyMs.empty())
            peerPrintTable(input, ours, peer, loadAtStart, !normalPriority);
        if (!counted && runOurs && runPeer && !peerInterrupted && idleSeconds > 0) {
            printf("peer_bench: %.0f s of each with no audio ...\n", static_cast<double>(idleSeconds));
            fflush(stdout);
            PeerIdle idleOurs = peerIdleTalkbackd(boardsim, work, static_cast<double>(idleSeconds), !normalPriority);
            PeerIdle idlePeer = peerIdleGstreamer(work, static_cast<double>(idleSeconds), !normalPriority);
            // Beside the simulator's own directory: /x/build/boardsim gives
            // /x/build/../ppc/talkbackd. With no slash in the name, rfind returns npos, npos + 1
            // wraps to 0, and the path is relative to the current directory. The file is optional:
            // when its size cannot be had, an empty name is passed on.
            std::string board = boardsim.substr(0, boardsim.rfind('/') + 1) + "../ppc/talkbackd";
            peerPrintCosts(ours, peer, idleOurs, idlePeer, static_cast<double>(idleSeconds),
                           peerFileSize(board) >= 0 ? board : std::string(), peerDaemonCommand(boardsim, "")[0]);
        }
        // Tested anew, since the interrupt may have come during the idle measurement.
        if (!counted && runOurs && runPeer && !peerInterrupted) {
            printf("peer_bench: each system's start-up, %zu times ...\n", std::size(peerStartupPhasesMs));
            fflush(stdout);
            PeerStartup startOurs = peerStartupTalkbackd(input, boardsim, work, !normalPriority);
            PeerStartup startPeer = peerStartupGstreamer(input, work, !normalPriority);
            peerPrintStartup(startOurs, startPeer);
        }
        // Without a single wake there is no median or percentile to print.
        if (machine.wakes > 0)
            printf("machine: a thread waking every 1 ms (%s%s) woke late by median %.0f us, p99 %.0f us, max %.1f ms "
                   "over %s\n",
                   machine.priority.c_str(), refused.empty() ? "" : (", real-time refused: " + refused).c_str(),
                   machine.medianUs, machine.p99Us, machine.maxUs / 1000, runOurs && runPeer ? "both runs" : "the run");
        // The pairs hold pointers, so the runs are not copied into the list.
        for (const auto& [name, run] : {std::pair{"talkbackd", &ours}, std::pair{"GStreamer", &peer}})
            if (!run->failure.empty())
                fprintf(stderr, "peer_bench: the %s run failed: %s\n", name, run->failure.c_str());
        // Only the audio runs decide the status; the idle and start-up measurements do not change
        // it.
        status = ours.failure.empty() && peer.failure.empty() ? 0 : 1;
        if (status != 0)
            fprintf(stderr, "peer_bench: FAILED%s\n", keep ? "" : " (--keep DIR keeps the logs named above)");
    }
    // A failed or interrupted run loses its logs here too, unless --keep was given.
    if (keep)
        printf("boards, outputs and logs kept in %s\n", work.c_str());
    else
        removeTree(work);
    return status;
}
