/*
 * Computes four seconds of samples at 8000 a second: one tone, two mixed, then a two-second rising
 * sweep.
 */
#include "sim/test_signal.h"

#include <cmath>

std::vector<int16_t> simTestSignal()
{
    constexpr double rate = 8000;
    constexpr double pi = 3.14159265358979323846;
    std::vector<int16_t> s(4 * 8000);
    double phase = 0;
    for (size_t i = 0; i < s.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double v;
        if (t < 1)
            v = 8000 * std::sin(2 * pi * 440 * t);
        else if (t < 2)
            v = 6000 * std::sin(2 * pi * 1000 * t) + 6000 * std::sin(2 * pi * 2500 * t);
        else {
            // Exponential sweep: the phase advances by the momentary frequency.
            double f = 200 * std::pow(3600.0 / 200.0, (t - 2) / 2);
            // Summed per sample because f moves: sin(2 * pi * f * t) would sweep too fast.
            phase += 2 * pi * f / rate;
            v = 10000 * std::sin(phase);
        }
        // No section exceeds 6000 + 6000 = 12000, within int16_t.
        s[i] = static_cast<int16_t>(std::lround(v));
    }
    return s;
}
