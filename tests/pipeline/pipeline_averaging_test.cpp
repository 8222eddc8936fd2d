// Sweeps averaged: a recording of N sweeps per output under white noise, analysed without a
// device. The response stays, its noise floor falls by 10 log10 N dB; an MLS ignores the count.
#include "PipelineFixtures.h"

#include "measure/MeasurementEngine.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace
{
constexpr int rate = 8000;
constexpr int pathDelay = 10;
constexpr float pathGain = 0.5f;

// Two outputs, one input; N sweeps of 0.5 s, each followed by a gap of 0.5 s, played from the
// engine's own timeline through a path of one tap, with white noise of noiseDbfs (RMS) added.
struct AveragedRun
{
    double floorDb = 0.0;   // mean power of the responses' stationary noise, dB re full scale
    float peak[2] = {};     // the responses' value at the path's delay
    int peakIndex[2] = {};
    int length = 0;
};

AveragedRun measureAveraged (int averages, double noiseDbfs, unsigned seed)
{
    AveragedRun run;
    MeasurementParams p;
    p.sampleRate = rate;
    p.numPlayChan = 2;
    p.numRecChan = 1;
    p.sweepTime = 0.5f;
    p.gapDelay = 0.5f;
    p.initDelay = 0.1f;
    p.ampDb = -6.0f;
    p.averages = averages;
    completeMeasurementParams (p);

    EngineState engine;
    std::string error;
    EXPECT_TRUE (buildPlayBuffer (engine, p, 2, 1, error)) << error;
    if (! error.empty())
        return run;

    std::mt19937 generator (seed);
    std::normal_distribution<double> gauss (0.0, 32768.0 * std::pow (10.0, noiseDbfs / 20.0));
    std::vector<int16_t> record (static_cast<size_t> (engine.totalSamples));
    for (int f = 0; f < engine.totalSamples; ++f)
    {
        double v = gauss (generator);
        const int source = f - pathDelay;
        for (int o = 0; o < 2 && source >= 0; ++o)
            v += pathGain * engine.playBuffer[static_cast<size_t> (source) * 2 + static_cast<size_t> (o)];
        record[static_cast<size_t> (f)] = static_cast<int16_t> (std::clamp (std::round (v), -32768.0, 32767.0));
    }

    const RecordingView view { record.data(), 1, engine.totalSamples, engine.slotSamples, nullptr };
    ScratchFolder folder ("quorvel-averaging");
    PipelineControl control;
    control.keepResponses = true;
    auto output = outputTo (folder, 2, 3);
    output.normalize = output.autoCrop = false;   // the responses as deconvolved
    const auto result = processRecording (p, view, output, control);
    EXPECT_TRUE (result.success) << result.error.text;
    if (! result.success || result.responses.size() != 2)
        return run;

    double power = 0.0;
    long count = 0;
    run.length = static_cast<int> (result.responses[0].size());
    for (int o = 0; o < 2; ++o)
    {
        const auto& h = result.responses[static_cast<size_t> (o)];
        run.peakIndex[o] = static_cast<int> (std::max_element (h.begin(), h.end(), [] (float a, float b) { return std::fabs (a) < std::fabs (b); })
                                             - h.begin());
        run.peak[o] = h[static_cast<size_t> (pathDelay)];
        // The noise well after the path's tap, where it is stationary.
        for (int k = 200; k < result.stationaryNoise.to; ++k, ++count)
            power += static_cast<double> (h[static_cast<size_t> (k)]) * h[static_cast<size_t> (k)];
    }
    run.floorDb = 10.0 * std::log10 (power / static_cast<double> (count));
    return run;
}
} // namespace

TEST (PipelineAveraging, NoiseFloorFallsByTenLogNWhileTheResponseStays)
{
    constexpr double noiseDbfs = -20.0;   // far above the deconvolution's own floor of the noiseless sweep, near -75 dB
    const auto single = measureAveraged (1, noiseDbfs, 1);
    std::printf ("without noise the floor lies at %.2f dB\n", measureAveraged (1, -300.0, 1).floorDb);
    ASSERT_EQ (single.length, 8000);   // one sweep and its gap, whatever the count

    for (const int n : { 2, 8, 32 })
    {
        SCOPED_TRACE (n);
        const auto averaged = measureAveraged (n, noiseDbfs, static_cast<unsigned> (n) + 1);
        ASSERT_EQ (averaged.length, single.length);
        const double gain = single.floorDb - averaged.floorDb;
        const double expected = 10.0 * std::log10 (n);
        std::printf ("%2d sweeps: noise floor %.2f dB -> %.2f dB, %.2f dB lower (10 log10 N = %.2f dB)\n", n, single.floorDb,
                     averaged.floorDb, gain, expected);
        EXPECT_NEAR (gain, expected, 1.0);
        for (int o = 0; o < 2; ++o)
        {
            // The path's tap at its own lag, as without averaging (the sweep is at -6 dB; the
            // single sweep's noise is 0.008 RMS there).
            EXPECT_EQ (averaged.peakIndex[o], pathDelay);
            EXPECT_NEAR (averaged.peak[o], pathGain, 0.03f);
        }
    }
}

TEST (PipelineAveraging, AnMlsMeasurementIgnoresTheCount)
{
    ScratchFolder folder ("quorvel-averaging-mls");
    auto m = makeMlsMeasurement (rate, 10, 2, 0.05f, 0.01f, 2, 1, 1, [] (int o, int) { return Taps { { 3 + o, 0.5f } }; });
    PipelineControl control;
    control.keepResponses = true;
    const auto once = processRecording (m.params, m.view(), outputTo (folder, 0, 3), control);
    m.params.averages = 8;
    const auto eight = processRecording (m.params, m.view(), outputTo (folder, 0, 3), control);
    ASSERT_TRUE (once.success && eight.success);
    EXPECT_EQ (once.responses, eight.responses);
}
