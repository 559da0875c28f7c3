#include "bench/peer_talkbackd.h"

#include "bench/peer_process.h"
#include "board/audio_frame_device.h"
#include "board/sim/audio_ring.h"
#include "board/sim/board_processes.h"
#include "board/sim/board_files.h"
#include "board/sim/board_root.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/demo/demo_frames.h"
#include "boardsim/demo/demo_report.h"
#include "boardsim/hw/wav.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The process id of the daemon running on the board in `dir`; -1 while there
// is none yet. A board process keeps its file DIR/sim/processes/PID-NAME
// write-locked while it lives. Read only: a listing through the board's own
// pidof also removes the files of ended processes, which must not race with
// a daemon that is registering.
pid_t boardDaemon(const std::string& dir)
{
    const std::string processes = dir + simProcessesPath;
    DIR* d = opendir(processes.c_str());
    if (!d)
        return -1;
    pid_t found = -1;
    while (dirent* e = readdir(d)) {
        char* end = nullptr;
        long pid = strtol(e->d_name, &end, 10);
        if (end == e->d_name || pid <= 0 || strcmp(end, "-talkbackd") != 0)
            continue;
        int fd = open((processes + "/" + e->d_name).c_str(), O_RDONLY | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        if (fd >= 0 && fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK && lock.l_pid == pid)
            found = static_cast<pid_t>(pid);
        if (fd >= 0)
            close(fd);
    }
    closedir(d);
    return found;
}

}   // namespace

std::vector<std::string> peerDaemonCommand(const std::string& boardsim, const std::string& board)
{
    std::string alone = boardsim.substr(0, boardsim.rfind('/') + 1) + "talkbackd-sim";
    if (access(alone.c_str(), X_OK) == 0)
        return {alone, board};
    return {boardsim, "daemon", board};
}

PeerRun peerRunTalkbackd(const PeerInput& input, const std::string& boardsim, const std::string& work, bool realtime,
                         const PeerNetOptions* over)
{
    const bool modelled = over && !over->profileText.empty(), counted = over != nullptr;
    PeerRun run;
    const std::string boards = work + "/boards", outWav = work + "/talkbackd-out.wav";
    const std::string decoder = boards + "/decoder", encoder = boards + "/encoder";
    PeerChild demo = peerChild("boardsim demo", work + "/demo.log");
    // Half a frame more than the input: the demo captures whole frames only.
    char seconds[32];
    snprintf(seconds, sizeof seconds, "%.3f", input.seconds() + 0.096);
    std::vector<std::string> argv = {boardsim,    "demo",  "--in",    input.wavPath, "--out", outWav,
                                     "--seconds", seconds, "--quiet", "--keep",      boards};
    if (!realtime)
        argv.push_back("--no-realtime");
    if (counted)
        argv.insert(argv.end(),
                    {"--margin-ms", std::to_string(over->marginMs), "--player", over->queuePlayer ? "queue" : "drop"});
    if (modelled)
        argv.insert(argv.end(), {"--netns", "--network", over->profileText, "--seed", std::to_string(over->seed)});
    if (!peerSpawn(&demo, argv)) {
        run.failure = "boardsim demo could not be started";
        return run;
    }

    // The daemons are found once they registered on their boards; the audio
    // streams from the Decoder's first capture until the Encoder's device has
    // taken every frame.
    pid_t sending = -1, receiving = -1;
    AudioRing playback;
    bool playbackMapped = false, started = false, finished = false;
    PeerProcessSample send0, receive0, send1, receive1, sendMid, receiveMid;
    double startedAt = -1;
    const bool settles = input.seconds() >= 2 * peerSettleSeconds;
    const double giveUp = peerNow() + input.seconds() + 60;
    while (!peerInterrupted && !finished && peerNow() < giveUp && !simUnitReap(&demo.process, false)) {
        if (sending < 0)
            sending = boardDaemon(decoder);
        if (receiving < 0 && (receiving = boardDaemon(encoder)) > 0)
            playbackMapped = simAttachBoard(encoder.c_str()) == 0 && simAudioRingMap(simPlaybackQueuePath, &playback);
        if (!started && sending > 0 && receiving > 0 && simReadHwStats(decoder + simHwStatsPath).captureT0Nanos > 0) {
            send0 = peerSampleProcess(sending);
            receive0 = peerSampleProcess(receiving);
            started = true;
            startedAt = peerNow();
        }
        if (started && settles && sendMid.at < 0 && peerNow() >= startedAt + peerSettleSeconds) {
            sendMid = peerSampleProcess(sending);
            receiveMid = peerSampleProcess(receiving);
        }
        if (started && playbackMapped && simPlaybackQueueWritten(playback) >= input.frames) {
            send1 = peerSampleProcess(sending);
            receive1 = peerSampleProcess(receiving);
            finished = true;
        }
        usleep(10000);
    }

    // The demo stops by itself once the last frame is played.
    double end = peerNow() + 30;
    while (!peerInterrupted && !simUnitReap(&demo.process, false) && peerNow() < end)
        usleep(20000);
    if (!demo.process.reaped) {
        simUnitStop(&demo.process, SIGINT, 20);
        run.failure = peerInterrupted ? "interrupted" : "boardsim demo did not end by itself";
        return run;
    }
    // A failed demo (a frame lost, an underrun, an output that differs)
    // fails the run; what it measured is still read and shown. Over a
    // modelled network those are what is measured: only a report without
    // its counts, or a demo that did not end by itself, fails the run.
    const std::string report = simReadFile(demo.log);
    if (counted) {
        PeerDemoCounts counts;
        if (!WIFEXITED(demo.process.status) || WEXITSTATUS(demo.process.status) > 1)
            run.failure = "boardsim demo failed (" + simUnitHowEnded(demo.process) + ")\n" + peerLogTail(demo, 30);
        else if (!peerParseDemoReport(report, &counts) || (modelled && !counts.network))
            run.failure = "the demo's report lacks the frames' or the network's counts\n" + peerLogTail(demo, 30);
        else {
            PeerGlitchCounts& c = run.glitches;
            c.measured = true;
            c.networkPackets = counts.networkDatagrams;
            c.networkLost = counts.networkLost;
            c.neverPlayed = counts.lost;
            c.underruns = counts.underruns;
            c.droppedLate = counts.droppedLate + counts.droppedByPlayer;
            c.repeated = counts.repeated;
            c.stoodIn = counts.stoodIn;
            c.machine = counts.machine;
        }
    } else if (!WIFEXITED(demo.process.status) || WEXITSTATUS(demo.process.status) != 0)
        run.failure = "boardsim demo failed (" + simUnitHowEnded(demo.process) + ")\n" + peerLogTail(demo, 30);
    run.send = peerFigures(send0, send1, input.seconds());
    run.receive = peerFigures(receive0, receive1, input.seconds());
    peerSettled(&run.send, sendMid, send1);
    peerSettled(&run.receive, receiveMid, receive1);
    // Over the network the Encoder may never write the last frames: its CPU is then not measured.
    if (!counted && (!finished || run.send.cpu < 0 || run.receive.cpu < 0)) {
        if (run.failure.empty())
            run.failure = std::string("the daemons' CPU time could not be read while the audio streamed (") +
                          (sending < 0 || receiving < 0 ? "a daemon was not found on its board" : "no end seen") + ")";
    }

    // Latency from the capture tick of each frame (from its sequence number)
    // to its write-frame on the Encoder, and to its play-out.
    const unsigned long long t0 = simReadHwStats(decoder + simHwStatsPath).captureT0Nanos;
    std::vector<bool> seen;
    for (const SimPlayedFrame& p : simDemoReadPlayed(encoder + simHwPlayedPath)) {
        // Counted, a frame's delay is that of its first play, as for GStreamer.
        if (counted && p.sequence < 1000000) {
            if (p.sequence >= seen.size())
                seen.resize(p.sequence + 1, false);
            if (seen[p.sequence])
                continue;
            seen[p.sequence] = true;
        }
        double tick = static_cast<double>(simDemoCaptureTick(t0, p.sequence));
        run.latencyMs.push_back((static_cast<double>(p.writtenNs) - tick) / 1e6);
        run.playoutMs.push_back((static_cast<double>(p.playedNs) - tick) / 1e6);
    }
    run.underruns = simReadHwStats(encoder + simHwStatsPath).underruns;
    std::string why;
    if (!wavRead(outWav, &run.output, &why, input.samples.size() + 60 * wavRate) && run.failure.empty())
        run.failure = "the demo's output cannot be read: " + why;
    if (run.latencyMs.empty() && run.failure.empty())
        run.failure = "the demo played no frame";
    return run;
}
