#include "audio/capture_send.h"

#include "audio/audio_device.h"
#include "audio/audio_log.h"
#include "audio/companding.h"
#include "audio/fifo_watch.h"
#include "audio/udp_endpoint.h"
#include "board/monotonic_clock.h"
#include "fpga/fpga_window.h"

#include <cerrno>
#include <cstring>
#include <sys/socket.h>

size_t compressFrame(AudioFrame* frame)
{
    // Ascending: each sample is read before a code lands on its bytes.
    auto* bytes = reinterpret_cast<uint8_t*>(frame);
    for (size_t j = 0; j < audioFrameSamples; ++j) {
        int16_t sample;
        memcpy(&sample, bytes + audioHeaderBytes + 2 * j, sizeof sample);
        bytes[audioHeaderBytes + j] = compandTables.linToAlaw[static_cast<uint16_t>(sample)];
    }
    return compressedFrameBytes;
}

namespace {

bool framesWaiting() { return fpgaRead16(FPGA_AUDIO_FIFO_PTR_A) != fpgaRead16(FPGA_AUDIO_FIFO_PTR_B); }

}   // namespace

void* captureAndSend(void* arg)
{
    const auto* endpoint = static_cast<const UdpEndpoint*>(arg);
    static AudioFrame frame;
    audioLogStart();
    audioLog(AudioLogStream::Out, "%s\n", captureStartedLine);

    // Frames that waited from before the thread started are stale: drop them.
    unsigned stale = fpgaRead8(FPGA_AUDIO_FIFO_FILL_LOW);
    for (unsigned i = 0; i < stale; ++i)
        readAudioFrame(&frame);

    // A failed read leaves the buffer holding the last frame, already
    // compressed: sending it would play noise at the peer. Nothing is sent
    // until a read succeeds again, and a run of failures is reported once.
    bool failing = false;
    // A datagram the network stack refuses (no route, the interface down)
    // is a lost frame: a run of them is said once, and its count when a
    // send goes through again.
    uint32_t unsent = 0;
    FifoWatch watch;
    for (;;) {
        uint64_t lookAt = fifoNextLook(watch, monotonicNanos());
        monotonicSleepUntil(lookAt);
        uint64_t now = monotonicNanos();
        uint32_t read = 0;
        bool readFailed = false;
        while (framesWaiting()) {
            if (readAudioFrame(&frame) != 0) {
                if (!failing)
                    audioLog(AudioLogStream::Err,
                             "capture: read-frame failed (%s): nothing is sent until a frame is read\n",
                             strerror(errno));
                failing = true;
                readFailed = true;
                break;
            }
            if (failing)
                audioLog(AudioLogStream::Err, "capture: read-frame works again\n");
            failing = false;
            ++read;
            size_t len = compressFrame(&frame);
            ssize_t sent = sendto(endpoint->sockfd, &frame, len, 0, reinterpret_cast<const sockaddr*>(&endpoint->addr),
                                  sizeof endpoint->addr);
            if (sent != static_cast<ssize_t>(len)) {
                if (unsent++ == 0)
                    audioLog(AudioLogStream::Err,
                             "capture: send failed (%s): frames are lost until a send goes through\n", strerror(errno));
            } else if (unsent > 0) {
                audioLog(AudioLogStream::Err, "capture: send works again: %u frames lost\n", unsent);
                unsent = 0;
            }
        }
        fifoLooked(watch, now, read, readFailed);
    }
}
