#pragma once
// A test signal that is the same in every octave band, 63 Hz to 8 kHz: in each band a tone of
// constant amplitude (power 1) whose frequency wanders at random across the middle of the band
// (a quarter of the octave ratio either side of the mid-band frequency). Band envelopes of it
// are smooth, so a decay made from it carries no chance fluctuation of narrow-band noise.
#include <cmath>
#include <random>
#include <vector>

inline std::vector<double> wanderingOctaveTones (int count, double rate, std::mt19937& rng)
{
    std::uniform_real_distribution<double> uniform (0.0, 1.0);
    const double twoPi = 2.0 * M_PI, G = std::pow (10.0, 0.3);
    const double wanderRange = 1.0 / 16.0;

    std::vector<double> h (static_cast<size_t> (count), 0.0);
    for (int x = -4; x <= 3; ++x)
    {
        const double fm = 1000.0 * std::pow (G, x);
        const double rate1 = 1.0 + 4.0 * uniform (rng), rate2 = 1.0 + 4.0 * uniform (rng);
        const double theta1 = twoPi * uniform (rng), theta2 = twoPi * uniform (rng);
        double phase = twoPi * uniform (rng);
        for (int n = 0; n < count; ++n)
        {
            const double t = n / rate;
            const double wander = 0.6 * std::sin (twoPi * rate1 * t + theta1) + 0.4 * std::sin (twoPi * rate2 * t + theta2);
            h[static_cast<size_t> (n)] += std::sqrt (2.0) * std::cos (phase);
            phase += twoPi * fm * std::pow (G, wanderRange * wander) / rate;
        }
    }
    return h;
}
