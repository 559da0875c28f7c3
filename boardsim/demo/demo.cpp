/*
 * Turns the options into one complete demo run: it refuses combinations that cannot work, loads
 * the source audio, prepares a work directory, then starts the units, follows the stream and tears
 * everything down. One SimDemoRun carries the state from step to step, so its source and paths are
 * filled in before the units start. Refusals return 2 and come before any work directory or unit
 * exists. Once the run has begun, stopping and tidying happen in one place, whatever the outcome.
 */
#include "boardsim/demo/demo.h"

#include "boardsim/hw/alsa_hw.h"
#include "boardsim/hw/sim_stop.h"
#include "boardsim/demo/demo_run.h"
#include "boardsim/boards/temp_board.h"
#include "boardsim/hw/test_signal.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The run's phases: the units started and the capture begun, the stream
// followed until every captured frame is done with, then the units stopped
// and the report.
int run(SimDemoRun& d)
{
    // A failed start returns at once without undoing anything, because simRunDemo calls
    // simDemoStopAll after either result.
    uint64_t started = 0;
    if (int status = simDemoStartUnits(d, &started); status != 0)
        return status;
    return simDemoStream(d, started);
}

}   // namespace

std::string simDemoOutputFor(const std::string& outWav, int number, int count)
{
    if (count <= 1)
        return outWav;
    std::string suffix = "-" + std::to_string(number);
    const std::string wav = ".wav";
    // The strict size comparison treats a bare ".wav" as a name without an ending. For Encoder 2
    // of 3, "talk.wav" becomes "talk-2.wav" and "talk" becomes "talk-2".
    if (outWav.size() > wav.size() && outWav.compare(outWav.size() - wav.size(), wav.size(), wav) == 0)
        return outWav.substr(0, outWav.size() - wav.size()) + suffix + wav;
    return outWav + suffix;
}

int simRunDemo(const SimDemoOptions& options)
{
    SimDemoRun d;
    d.options = options;
    if (!options.network.empty() && !options.netns) {
        fprintf(stderr, "boardsim demo: --network needs --netns: the network model runs between the units' network "
                        "namespaces, which needs root\n");
        return 2;
    }
    if (options.multicast && !options.netns) {
        fprintf(stderr, "boardsim demo: --multicast needs --netns: a multicast peer is not a loopback address\n");
        return 2;
    }
    if (options.encoders > 0 && !(options.netns && options.multicast)) {
        fprintf(stderr, "boardsim demo: --encoders needs --netns --multicast: the Encoders all listen to the "
                        "Decoder's multicast group, each in a network namespace of its own\n");
        return 2;
    }
    if (!options.alsaDevice.empty() && options.encoders > 1) {
        fprintf(stderr, "boardsim demo: --alsa plays one Encoder to the sound card, not %d\n", options.encoders);
        return 2;
    }
    if (!options.alsaDevice.empty() && !simAlsaAvailable())
        return simAlsaHwRun({});   // says why
    if (options.netns && geteuid() != 0) {
        fprintf(stderr, "boardsim demo: --netns makes network namespaces, which needs root\n");
        return 2;
    }
    // Several Encoders write OUT-1.wav to OUT-N.wav beside OUT: beside a
    // device such as /dev/null those would be new files in /dev.
    struct stat out;
    // A path that does not exist yet passes, since stat fails on it; only an existing non-file is
    // refused.
    if (options.encoders > 1 && stat(options.outWav.c_str(), &out) == 0 && !S_ISREG(out.st_mode)) {
        fprintf(stderr,
                "boardsim demo: --out %s is not a file: with --encoders %d the outputs are named after it "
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
        // The two-unit demo has encoders at 0, so the count is raised to 1 to check its single
        // output as well.
        for (int k = 1; k <= std::max(options.encoders, 1); ++k) {
            std::string output = simDemoOutputFor(options.outWav, k, std::max(options.encoders, 1));
            struct stat a, b;
            // Equal names catch an output that does not exist yet; device and inode numbers catch
            // one existing file reached by two spellings or a link. This has to come before the
            // fopen below, whose "w" mode would empty the file.
            bool same =
                output == options.csvPath || (stat(output.c_str(), &a) == 0 && stat(options.csvPath.c_str(), &b) == 0 &&
                                              a.st_dev == b.st_dev && a.st_ino == b.st_ino);
            if (same) {
                fprintf(stderr,
                        "boardsim demo: --csv %s is the output WAV file too: give the table a name of its own\n",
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
        simDemoRemoveLeftoverDirs(simDemoWorkBase());
        d.work = makeTempDir(simDemoWorkBase().c_str(), simDemoDirPrefix);
        if (d.work.empty()) {
            perror("boardsim demo: mkdtemp");
            return 1;
        }
        // The descriptor stays open for the whole run and is closed only after the directory has
        // been removed.
        ownerFd = simDemoHoldWorkDir(d.work);
        if (ownerFd < 0) {
            perror(("boardsim demo: " + d.work + simDemoOwnerFile).c_str());
            removeTree(d.work);
            return 1;
        }
    } else {
        d.work = options.keepDir;
        // An existing path is accepted, so repeated runs can use the same directory. Only the last
        // path component is created; a missing parent ends the run with 1.
        if (mkdir(d.work.c_str(), 0755) != 0 && errno != EEXIST) {
            perror(("boardsim demo: " + d.work).c_str());
            return 1;
        }
    }
    d.decoder = d.work + "/decoder";
    d.networkLog = d.work + "/network.log";
    d.networkCounts = d.work + "/network-counts";
    simDemoPlanEncoders(d);

    // A closed terminal or ssh session too: stopped and reported like
    // Ctrl-C, never left with its namespaces and boards behind.
    simCatchStop(true);

    int status = run(d);
    // Stopping comes before removal because the Decoder's board and the network log are under
    // d.work. The status is already held, so teardown does not change what is returned.
    simDemoStopAll(d);
    if (options.keepDir.empty()) {
        removeTree(d.work);
        close(ownerFd);
    } else
        printf("boards and logs kept in %s\n", d.work.c_str());
    return status;
}
