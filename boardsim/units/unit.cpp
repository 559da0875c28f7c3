#include "boardsim/units/unit.h"

#include "board/fpga_map.h"
#include "board/sim/audio_ring.h"
#include "board/sim/sim_board.h"
#include "boardsim/hw/alsa_hw.h"
#include "boardsim/hw/audio_hw.h"
#include "boardsim/hw/hw_stats.h"
#include "boardsim/hw/sim_stop.h"
#include "boardsim/units/daemon_launch.h"
#include "boardsim/units/netns.h"
#include "boardsim/boards/temp_board.h"
#include "boardsim/units/unit_process.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <string>
#include <unistd.h>

std::string simLevelMeter(unsigned long long peak)
{
    if (peak == 0)
        return "level silent     [..........]";
    const double db = std::round(20 * std::log10(std::min(peak, 32768ull) / 32768.0)) + 0.0;   // never "-0"
    // Ten cells, one each 6 dB from -60 dBFS up to -6: a cell lights once the
    // peak reaches it.
    const int lit = std::clamp(static_cast<int>(std::floor((db + 60) / 6)) + 1, 0, 10);
    char text[64];
    snprintf(text, sizeof text, "level %4.0f dBFS [%s%s]", db, std::string(static_cast<size_t>(lit), '#').c_str(),
             std::string(static_cast<size_t>(10 - lit), '.').c_str());
    return text;
}

namespace {

// The line of a second: what the unit moved, how loud its last frame was,
// what the card did and the delay it adds.
void printFigures(const SimUnitOptions& options, const std::string& dir, const AudioRing* ring, double elapsed,
                  const char* lead)
{
    const SimHwStats s = simReadHwStats(dir + simHwStatsPath);
    using ull = unsigned long long;
    // Frames sent, from the board's device itself when it is mapped: the
    // stats file is written at the capture, before the daemon takes that
    // frame.
    const ull sent = std::min<ull>(ring ? simCaptureRingHandedOut(*ring) : s.handedOut, s.captured);
    if (options.decoder)
        printf("%s%.0f s: %llu frames sent of %llu captured, %llu lost in the ring, %llu card overruns, %s, card "
               "capture delay %llu ms\n",
               lead, elapsed, sent, ull{s.captured}, ull{s.overruns}, ull{s.cardOverruns},
               simLevelMeter(s.capturePeak).c_str(), ull{s.cardCaptureDelayNanos / 1000000});
    else
        printf("%s%.0f s: %llu frames played, %llu underruns, %llu dropped as stale, %llu card underruns, %s, "
               "from arrival to sound %llu ms (at most %llu), card delay %llu ms\n",
               lead, elapsed, ull{s.played}, ull{s.underruns}, ull{s.playerDropped + s.dropped}, ull{s.cardUnderruns},
               simLevelMeter(s.playPeak).c_str(), ull{s.playLatencyNanos / 1000000},
               ull{s.playLatencyMaxNanos / 1000000}, ull{s.cardPlayDelayNanos / 1000000});
}

}   // namespace

int simRunUnit(const SimUnitOptions& options)
{
    if (!simAlsaAvailable())
        return simAlsaHwRun({});   // says why
    if (!options.realNetwork && !simIsLoopbackText(options.peer.c_str()) && simInMachineNetwork()) {
        fprintf(stderr,
                "boardsim unit: %s is not a loopback address; to send the board's audio to it over this "
                "machine's own network, give --real-network\n",
                options.peer.c_str());
        return 2;
    }
    std::string dir = options.board;
    bool temporary = dir.empty();
    if (temporary) {
        SimBoardSpec kind = options.decoder ? SimBoardSpec{true, boardIdDecoder} : SimBoardSpec{false, boardId2D54};
        dir = makeTempBoard(kind);
        if (dir.empty()) {
            fprintf(stderr, "boardsim unit: cannot make a board\n");
            return 1;
        }
    } else if (simAttachBoard(dir.c_str()) != 0) {
        return 1;
    }
    const std::string logPath = dir + "/tmp/boardsim-unit.log";
    // A temporary board goes when the unit ends, its log with it: a failure
    // then prints the log rather than name a file that will be gone.
    const std::string whereLog = temporary
                                     ? "its log follows (removed with the temporary board; --board DIR keeps both)"
                                     : "its log: " + logPath;
    int status = 0;
    SimUnitProcess hw{"audio hardware"}, daemon{"talkbackd"};
    simCatchStop();
    if (!simStorePeer("boardsim unit", dir, logPath, options.peer, false,
                      options.decoder ? 0 : options.playMarginNanos)) {
        fprintf(stderr, "boardsim unit: cannot store PEER_IP on %s\n", dir.c_str());
        status = 1;
    } else {
        printf("boardsim unit: %s board %s, peer %s, ALSA device %s; its log: %s\n",
               options.decoder ? "decoder" : "encoder", dir.c_str(), options.peer.c_str(), options.alsaDevice.c_str(),
               logPath.c_str());
        const bool real = options.realNetwork;
        SimAudioHwOptions hwOptions;
        hwOptions.alsaDevice = options.alsaDevice;
        hwOptions.playDelayNanos = options.playMarginNanos;
        // A Decoder only captures, an Encoder only plays.
        hwOptions.alsaUse = options.decoder ? SimAlsaUse::capture : SimAlsaUse::play;
        bool started = simUnitSpawn("boardsim unit", &hw, "", logPath, [dir, hwOptions] {
            return simAttachBoard(dir.c_str()) == 0 ? simAlsaHwRun(hwOptions) : 1;
        });
        started = started && simUnitWaitForLog(&hw, logPath, simAlsaStartedLine(hwOptions).c_str(), 30, &simStopSignal);
        started = started && simUnitSpawn("boardsim unit", &daemon, "", logPath, [dir, real] {
                      return simAttachBoard(dir.c_str()) == 0 ? simRunDaemon(real) : 1;
                  });
        AudioRing ring;
        const AudioRing* sentRing = simHwMapBoardRing(dir, simCaptureRingPath, &ring) ? &ring : nullptr;
        const double limit = options.seconds > 0 ? options.seconds : 1e12;
        double elapsed = 0;
        while (started && !simStopRequested() && elapsed < limit) {
            sleep(1);
            elapsed += 1;
            if (simUnitReap(&hw, false) || simUnitReap(&daemon, false)) {
                SimUnitProcess& ended = hw.reaped ? hw : daemon;
                fprintf(stderr, "boardsim unit: the %s ended (%s); %s\n", ended.name.c_str(),
                        simUnitHowEnded(ended).c_str(), whereLog.c_str());
                status = 1;
                break;
            }
            printFigures(options, dir, sentRing, elapsed, "");
        }
        if (!started) {
            fprintf(stderr, "boardsim unit: the unit did not start; %s\n", whereLog.c_str());
            status = 1;
        }
        // The daemon first, so that the hardware's figures are final.
        simUnitStop(&daemon, SIGTERM);
        simUnitStop(&hw, SIGTERM);
        if (started)
            printFigures(options, dir, sentRing, elapsed, "boardsim unit: stopped after ");
    }
    if (temporary) {
        // The log goes with the board: what went wrong is shown first.
        if (FILE* log = status != 0 ? fopen(logPath.c_str(), "r") : nullptr) {
            char line[512];
            while (fgets(line, sizeof line, log))
                fputs(line, stderr);
            fclose(log);
        }
        removeTree(dir);
    }
    return status;
}
