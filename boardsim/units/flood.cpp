/*
 * Runs one simulated Encoder daemon on a temporary board and checks, by sequence number, that the
 * peer's real frames come out of its playback queue exactly once while junk datagrams arrive
 * around them. The entry point checks the options and owns the directory and the daemon, while
 * run() does the work and may return early at any step. A single thread sends both kinds of
 * traffic and drains the queue in the same loop, so nothing here needs locking. Sending starts
 * only after the daemon reports its receive loop running, and the verdict is reached after the
 * daemon has been reaped.
 */
#include "boardsim/units/flood.h"

#include "audio/audio_frame.h"
#include "audio/udp_endpoint.h"
#include "board/sim/board_files.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "fpga/fpga_window.h"
#include "boardsim/boards/board_create.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/units/realtime.h"
#include "boardsim/boards/temp_board.h"
#include "boardsim/units/unit_process.h"
#include "boardsim/units/unit_up.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

// Returns a non-blocking UDP socket whose source address is `address`, or -1 after a message. The
// port stays 0, so the kernel picks one; the source address is what tells the senders apart.
int boundSocket(const char* address)
{
    int s = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    inet_pton(AF_INET, address, &a.sin_addr);
    if (s < 0 || bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        fprintf(stderr, "boardsim flood: cannot bind a socket to %s: %s\n", address, strerror(errno));
        if (s >= 0)
            close(s);
        return -1;
    }
    // Never block the pacing: a full send buffer drops the datagram here.
    int flags = fcntl(s, F_GETFL);
    fcntl(s, F_SETFL, flags | O_NONBLOCK);
    return s;
}

// Kept outside run() so that its caller can stop the daemon and remove the files whichever return
// run() takes.
struct Flood {
    std::string work, board, log;
    SimUnitProcess daemon{"Encoder daemon"};
};

// Returns 0 for a passed run and 1 for a set-up failure or a failed verdict. Early returns leave
// the daemon and the directory to the caller.
int run(Flood& f, const SimFloodOptions& o)
{
    if (simCreateBoard(f.board, {false, boardId2D54}) != 0)
        return 1;
    std::string board = f.board;
    // The daemon runs as a board's init runs it, at real-time priority, where
    // the machine allows it.
    std::string why;
    const bool realtime = simRealtimeAllowed(&why);
    if (!realtime)
        printf("boardsim flood: the Encoder runs at normal priority: %s\n", why.c_str());
    if (!simUnitSpawn("boardsim flood", &f.daemon, "", f.log, [board, realtime] {
            if (realtime)
                simRealtimeEnter(simDaemonPriority);
            return simAttachBoard(board.c_str()) == 0 ? simRunDaemon() : 1;
        }))
        return 1;
    // The unit is up once its receive loop has begun, which is after the bind.
    static const volatile sig_atomic_t never = 0;
    // `never` stays 0, so no stop request can cut this wait short; it ends with the unit up, the
    // port taken, the daemon gone or 15 s passed.
    switch (simEncoderWaitUp(&f.daemon, f.board, f.log, 15, &never)) {
    case SimUnitUp::up:
        break;
    case SimUnitUp::portTaken:
        fputs(simPortTakenMessage("boardsim flood", talkbackPortUnicast,
                                  "run the flood as root inside \"unshare -n\" to keep it apart")
                  .c_str(),
              stderr);
        return 1;
    case SimUnitUp::timedOut:
        fprintf(stderr, "boardsim flood: the Encoder did not begin receiving within 15 s:\n%s",
                simReadFile(f.log).c_str());
        return 1;
    default:
        fprintf(stderr, "boardsim flood: the Encoder ended at start-up:\n%s", simReadFile(f.log).c_str());
        return 1;
    }
    // The attach made for the daemon was in its own process; this process attaches too, to map the
    // same board's queue and take frames from it.
    AudioRing queue;
    if (simAttachBoard(f.board.c_str()) != 0 || !simAudioRingMap(simPlaybackQueuePath, &queue)) {
        fprintf(stderr, "boardsim flood: the Encoder's playback queue cannot be mapped\n");
        return 1;
    }

    int peer = boundSocket("127.0.0.1"), stranger = boundSocket("127.0.0.2"), far = boundSocket("127.0.0.3");
    if (peer < 0 || stranger < 0 || far < 0)
        return 1;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(talkbackPortUnicast);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // True only when the whole datagram was accepted. A full buffer gives false at once, as the
    // sockets do not block.
    auto send = [&](int s, const std::vector<uint8_t>& d) {
        return sendto(s, d.data(), d.size(), 0, reinterpret_cast<const sockaddr*>(&to), sizeof to) ==
               static_cast<ssize_t>(d.size());
    };
    // Strangers send whole frames, the peer's own address sends runts, a
    // third address sends datagrams larger than a frame.
    std::vector<uint8_t> strangerFrame(compressedFrameBytes, 0x55), runt(8, 0xD5), oversize(4000, 0x2A);
    std::vector<uint8_t> real(compressedFrameBytes, 0xD5);

    // The first real frame is due at the start itself, so even a very short run sends one. At the
    // default rate the gap is 192 ms.
    const uint64_t start = monotonicNanos();
    const uint64_t end = start + static_cast<uint64_t>(o.seconds * 1e9);
    const uint64_t frameGap = static_cast<uint64_t>(1e9 / o.framesPerSecond);
    uint64_t nextFrame = start, floodDue = 0, floodSent = 0, floodRefusedBySender = 0;
    uint32_t realSent = 0, realPlayed = 0, duplicates = 0;
    // One count per real frame, indexed by its sequence number: 0 means not played so far.
    std::vector<uint8_t> seen;
    auto drainQueue = [&] {
        AudioFrame played;
        while (simPlaybackQueueTake(queue, &played)) {
            // The header holds a 0xF1 mark and a 24-bit big-endian number: F1 00 01 02 is frame
            // 258. At most 1000 frames a second for 120 s makes about 120,000, far below the
            // 24-bit limit.
            uint32_t seq = (static_cast<uint32_t>(played.header[0]) << 24) | (played.header[1] << 16) |
                           (played.header[2] << 8) | played.header[3];
            if (played.header[0] != 0xF1 || (seq & 0xFFFFFF) >= seen.size())
                continue;   // not a real frame (an oversize datagram cut to a frame is not one)
            if (seen[seq & 0xFFFFFF]++ == 0)
                ++realPlayed;
            else
                ++duplicates;
        }
    };
    for (uint64_t now = start; now < end; now = monotonicNanos()) {
        if (now >= nextFrame) {
            uint32_t seq = realSent;
            real[0] = 0xF1;
            real[1] = static_cast<uint8_t>(seq >> 16);
            real[2] = static_cast<uint8_t>(seq >> 8);
            real[3] = static_cast<uint8_t>(seq);
            // The entry must exist before the queue is drained, or the frame would be taken for a
            // foreign one. A frame whose send fails keeps its number and so counts as lost.
            seen.push_back(0);
            if (!send(peer, real))
                fprintf(stderr, "boardsim flood: real frame %u not sent: %s\n", seq, strerror(errno));
            ++realSent;
            // Stepped from the due time, not from `now`, so a late pass does not lower the average
            // rate; missed frames follow one per pass.
            nextFrame += frameGap;
        }
        // Paced by the clock; after a stall at most 10 ms worth is sent at once.
        uint64_t target = static_cast<uint64_t>(static_cast<double>(now - start) * o.rate / 1e9);
        uint64_t burst = static_cast<uint64_t>(o.rate / 100) + 1;
        // At 50,000 a second `burst` is 501. If a stall leaves `target` at 50,000 and `floodDue`
        // at 0, it jumps to 49,499 and 501 are sent; the skipped ones enter neither count.
        if (target > floodDue + burst)
            floodDue = target - burst;
        // `floodDue` advances even when a send is refused, so a refused datagram is counted and
        // not retried, and the three kinds keep their turns.
        for (; floodDue < target; ++floodDue) {
            int kind = static_cast<int>(floodDue % 3);
            bool ok = kind == 0 ? send(stranger, strangerFrame) : kind == 1 ? send(peer, runt) : send(far, oversize);
            ok ? ++floodSent : ++floodRefusedBySender;
        }
        drainQueue();
        usleep(200);
    }
    // The last frames reach the queue.
    for (int i = 0; i < 100 && realPlayed < realSent; ++i) {
        usleep(10000);
        drainQueue();
    }
    double elapsed = static_cast<double>(monotonicNanos() - start) / 1e9;

    kill(f.daemon.pid, SIGTERM);
    simUnitReap(&f.daemon, true);
    // Death by this SIGTERM is taken as the proof that the daemon was still running; an exit
    // status or another signal counts as having ended by itself.
    bool ended = !WIFSIGNALED(f.daemon.status) || WTERMSIG(f.daemon.status) != SIGTERM;
    close(peer);
    close(stranger);
    close(far);

    // Read after the reap, so the daemon can add nothing more to it.
    std::string log = simReadFile(f.log);
    size_t lines = 0;
    for (char c : log)
        lines += c == '\n';
    double cpu = simUnitCpuSeconds(f.daemon);
    uint32_t lost = realSent - realPlayed;
    printf("talkback flood: %.1f s on loopback, %llu flood datagrams (%.0f a second; strangers, runts, oversize)",
           elapsed, static_cast<unsigned long long>(floodSent), static_cast<double>(floodSent) / o.seconds);
    if (floodRefusedBySender > 0)
        printf(", %llu more not sent (the sender's buffer was full)",
               static_cast<unsigned long long>(floodRefusedBySender));
    printf("\n  real frames  sent %u, played %u, lost %u, repeated %u\n", realSent, realPlayed, lost, duplicates);
    if (lost > 0) {
        printf("  lost frames ");
        for (size_t i = 0, shown = 0; i < seen.size() && shown < 20; ++i)
            if (seen[i] == 0) {
                printf(" %zu", i);
                ++shown;
            }
        printf("\n");
    }
    printf("  log          %zu bytes, %zu lines (%.0f bytes a second)\n", log.size(), lines,
           static_cast<double>(log.size()) / elapsed);
    printf("  cpu          Encoder daemon %.2f s (%.0f %% of a core)\n", cpu, 100 * cpu / elapsed);
    if (ended)
        printf("  the Encoder daemon ended by itself during the run\n");
    // Flood datagrams refused by the sender's own buffer do not affect the verdict.
    bool ok = lost == 0 && duplicates == 0 && realSent > 0 && !ended;
    printf("  result       %s\n", ok ? "ok" : "FAILED");
    return ok ? 0 : 1;
}

}   // namespace

int simRunFlood(const SimFloodOptions& options)
{
    // Written as negated ranges so that a NaN, which fails every comparison, is refused too. A
    // rate of 0 is allowed and sends real frames alone; the frame rate must be above 0 because it
    // is a divisor.
    if (!(options.rate >= 0 && options.rate <= simFloodMaxRate) ||
        !(options.seconds > 0 && options.seconds <= simFloodMaxSeconds) ||
        !(options.framesPerSecond > 0 && options.framesPerSecond <= 1000)) {
        fprintf(stderr,
                "boardsim flood: --rate takes 0 to %.0f datagrams a second, --seconds more than 0 up to %.0f, "
                "--frames 1 to 1000 a second\n",
                simFloodMaxRate, simFloodMaxSeconds);
        return 2;
    }
    Flood f;
    f.work = makeTempDir("/tmp", "boardsim-flood");
    if (f.work.empty()) {
        perror("boardsim flood: mkdtemp");
        return 1;
    }
    f.board = f.work + "/encoder";
    f.log = f.work + "/encoder-daemon.log";
    int status = run(f, options);
    // The daemon is stopped before its board and log are deleted, since after an early return from
    // run() it may still be using them.
    simUnitStop(&f.daemon, SIGKILL);
    removeTree(f.work);
    return status;
}
