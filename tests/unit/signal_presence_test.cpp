// The test that tells a response from noise: a response of nothing but Gaussian noise reads
// well below the threshold however long it is, a small impulse in that noise well above it,
// and too few noise lags give no verdict.
#include "analysis/SignalPresence.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <vector>

TEST (SignalPresence, NoiseStaysBelowTheThresholdAndAnImpulseInItRisesAbove)
{
    constexpr int length = 1000000;
    std::vector<float> response (length);
    double loudestNoise = 0.0;
    for (const unsigned seed : { 1u, 2u, 3u, 4u })
    {
        std::mt19937 random (seed);
        std::normal_distribution<float> noise (0.0f, 1e-3f);
        for (auto& sample : response)
            sample = noise (random);
        const SampleRange lags { 0, length / 3 };
        const double noiseOnly = peakOverNoiseMedian (response.data(), length, lags);
        loudestNoise = std::max (loudestNoise, noiseOnly);
        EXPECT_LT (noiseOnly, 0.5 * signalOverNoiseRatio) << "seed " << seed;

        // An impulse 30 dB above the noise's rms, late in the response.
        response[length - 10] = 3.2e-2f;
        EXPECT_GT (peakOverNoiseMedian (response.data(), length, lags), signalOverNoiseRatio) << "seed " << seed;
    }
    std::printf ("largest peak over noise median of a million noise samples: %.2f (threshold %.0f)\n",
                 loudestNoise, signalOverNoiseRatio);

    EXPECT_LT (peakOverNoiseMedian (response.data(), length, { 0, 100 }), 0.0);   // 50 lags in its later half
    const std::vector<float> zeros (1000, 0.0f);
    EXPECT_EQ (peakOverNoiseMedian (zeros.data(), 1000, { 0, 1000 }), 0.0);
}
