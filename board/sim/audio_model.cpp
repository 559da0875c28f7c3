// The simulated audio frame device /dev/codec_audioB.
//
// read-frame hands out the oldest waiting captured frame and advances the
// FIFO read pointer; with nothing waiting it fails with EAGAIN at once and
// leaves the frame as it was. write-frame queues a frame for playback; a
// full queue refuses it with EAGAIN. The fault switch refuse-read (or
// refuse-write) on the node makes every read-frame (write-frame) fail with
// EIO, refuse-ioctl every request. The set-up requests (11, 12, 13) map the
// rings and are recorded, like every request, in the board's request log.
#include "board/audio_frame_device.h"
#include "board/board_paths.h"
#include "board/sim/audio_ring.h"
#include "board/sim/board_files.h"
#include "board/sim/device_models.h"
#include "board/sim/sim_board.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <unistd.h>

namespace {

// The log is for tests and people; a long run stops adding to it.
SimLineCap requestLogCap{100000};

void logRequest(unsigned long request)
{
    simAppendLine(simHostPath(simAudioRequestsPath), std::to_string(request), {.cap = &requestLogCap});
}

struct AudioModelState {
    std::mutex lock;
    bool mapped = false;
    std::string root;   // the board the mappings belong to
    AudioRing capture;
    AudioRing playback;
    volatile uint8_t* bank2 = nullptr;
};
AudioModelState audio;

bool mapAudio()
{
    std::lock_guard<std::mutex> hold(audio.lock);
    if (audio.root != simBoardRoot()) {
        audio.mapped = false;
        audio.root = simBoardRoot();
    }
    if (!audio.mapped) {
        audio.bank2 = simFpgaBank2();
        audio.mapped = audio.bank2 && simAudioRingMap(simCaptureRingPath, &audio.capture) &&
                       simAudioRingMap(simPlaybackQueuePath, &audio.playback);
    }
    return audio.mapped;
}

}   // namespace

int audioModelIoctl(int, unsigned long request, void* arg)
{
    logRequest(request);
    const bool frameRequest = request == AUDIO_REQ_READ_FRAME || request == AUDIO_REQ_WRITE_FRAME;
    const char* refuseFrames = request == AUDIO_REQ_READ_FRAME ? "refuse-read" : "refuse-write";
    // A frame request's own switch is read with the one for every request:
    // the file once a frame.
    const bool refused = frameRequest ? simFaultEither("refuse-ioctl", refuseFrames, pathAudioDevice)
                                      : simFault("refuse-ioctl", pathAudioDevice);
    if (refused) {
        errno = EIO;
        return -1;
    }
    switch (request) {
    case static_cast<unsigned long>(AudioSetupRequest::common):
    case static_cast<unsigned long>(AudioSetupRequest::beforeFrames):
    case static_cast<unsigned long>(AudioSetupRequest::playback):
        // Each role sets the device up before its first frame: the rings are
        // mapped then, so that the first frame costs no more than the next
        // (a frame that waits for the mapping reaches the player late, and
        // the player's clock starts from it). A failure here shows at the
        // first frame.
        mapAudio();
        return 0;
    case AUDIO_REQ_READ_FRAME:
    case AUDIO_REQ_WRITE_FRAME:
        break;
    default:
        errno = EINVAL;
        return -1;
    }
    if (!arg) {
        errno = EFAULT;
        return -1;
    }
    if (!mapAudio()) {
        errno = EIO;
        return -1;
    }
    auto* frame = static_cast<AudioFrame*>(arg);
    bool done = request == AUDIO_REQ_READ_FRAME ? simCaptureRingTake(audio.capture, audio.bank2, frame)
                                                : simPlaybackQueuePush(audio.playback, *frame);
    if (!done) {
        errno = EAGAIN;
        return -1;
    }
    return 0;
}
