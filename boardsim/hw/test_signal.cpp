#include "boardsim/hw/test_signal.h"

#include <cmath>

namespace {

// sin(2 pi u), for u in turns. Not the math library's sin: its PowerPC build
// uses an instruction that qemu-user rejects, and the simulator runs there
// in the tests. A Taylor series to x^13 on [-pi/2, pi/2] is exact to 1e-7.
double sineTurns(double u)
{
    constexpr double pi = 3.14159265358979323846;
    u -= static_cast<double>(static_cast<long long>(u));   // (-1, 1)
    if (u < 0)
        u += 1;   // [0, 1)
    if (u > 0.75)
        u -= 1;   // sin(x - 2 pi) = sin x
    else if (u > 0.25)
        u = 0.5 - u;   // sin(pi - x) = sin x
    double x = 2 * pi * u;
    double x2 = x * x;
    return x * (1 - x2 / 6 * (1 - x2 / 20 * (1 - x2 / 42 * (1 - x2 / 72 * (1 - x2 / 110 * (1 - x2 / 156))))));
}

}   // namespace

std::vector<int16_t> simTestSignal()
{
    constexpr double rate = 8000;
    std::vector<int16_t> s(4 * 8000);
    double phase = 0;   // turns
    for (size_t i = 0; i < s.size(); ++i) {
        double t = static_cast<double>(i) / rate;
        double v;
        if (t < 1)
            v = 8000 * sineTurns(440 * t);
        else if (t < 2)
            v = 6000 * sineTurns(1000 * t) + 6000 * sineTurns(2500 * t);
        else {
            // Exponential sweep: the phase advances by the momentary frequency.
            double f = 200 * std::pow(3600.0 / 200.0, (t - 2) / 2);
            phase += f / rate;
            v = 10000 * sineTurns(phase);
        }
        s[i] = static_cast<int16_t>(v < 0 ? v - 0.5 : v + 0.5);
    }
    return s;
}
