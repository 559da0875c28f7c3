#include "bench/peer_run.h"

#include "audio/companding.h"
#include "board/audio_frame_device.h"
#include "boardsim/wav.h"

#include <algorithm>
#include <cstdlib>

double PeerInput::seconds() const
{
    return static_cast<double>(frames * audioFrameSamples) / wavRate;
}

PeerExactness peerCompareRoundTrip(const std::vector<int16_t>& input, const std::vector<int16_t>& output)
{
    PeerExactness e;
    size_t common = std::min(input.size(), output.size());
    for (size_t i = 0; i < common; ++i) {
        int in = input[i], out = output[i], roundTrip = alaw2linear(linear2alaw(input[i]));
        if (out == roundTrip)
            continue;
        ++e.differing;
        if (std::abs(out - in) == std::abs(roundTrip - in))
            ++e.boundaryTies;
    }
    e.missing = input.size() - common;
    e.extra = output.size() - common;
    e.exact = !input.empty() && e.differing == 0 && e.missing == 0 && e.extra == 0;
    return e;
}

double peerPercentile(std::vector<double> values, double p)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    size_t rank = static_cast<size_t>(p * static_cast<double>(values.size()) + 0.999999);
    return values[std::min(rank > 0 ? rank - 1 : 0, values.size() - 1)];
}
