#include "bench/peer_run.h"

#include "audio/companding.h"
#include "board/audio_frame_device.h"
#include "boardsim/hw/wav.h"

#include <algorithm>
#include <cstdlib>

double PeerInput::seconds() const { return static_cast<double>(frames * audioFrameSamples) / wavRate; }

PeerExactness peerCompareRoundTrip(const std::vector<int16_t>& input, const std::vector<int16_t>& output)
{
    PeerExactness e;
    size_t common = std::min(input.size(), output.size());
    for (size_t i = 0; i < common; ++i) {
        uint8_t roundTrip = linear2alaw(input[i]);
        if (output[i] == alaw2linear(roundTrip))
            continue;
        ++e.differing;
        // A decoded level encodes back to its own code. Without the even-bit
        // inversion, bit 7 is the sign and the low seven bits grow with the magnitude.
        int ours = roundTrip ^ 0x55, theirs = linear2alaw(output[i]) ^ 0x55;
        if ((ours & 0x80) == (theirs & 0x80) && std::abs((ours & 0x7F) - (theirs & 0x7F)) == 1) {
            ++e.nextCode;
            if ((theirs & 0x7F) > (ours & 0x7F))
                ++e.nextCodeAwayFromZero;
        }
    }
    e.missing = input.size() - common;
    e.extra = output.size() - common;
    e.exact = !input.empty() && e.differing == 0 && e.missing == 0 && e.extra == 0;
    return e;
}
