// Float resolution: the excitation, kept off the 16-bit grid end to end, analysed as its own
// recording (a perfect loopback). The grid's rounding is the distortion and the noise a 16-bit
// loopback shows; without it both fall to the deconvolution's own floor.
#include "PipelineFixtures.h"

#include "measure/MeasurementEngine.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace
{
struct Loopback
{
    double h2Db = 0.0;      // largest |H2| re the linear response's peak (the file's samples)
    double h2CurveDb = -HUGE_VAL;   // highest level of the H2 curve where it is valid
    double h2BandCurveDb = -HUGE_VAL;   // ... from 100 Hz to 10 kHz, away from the band's edges
    double floorDb = 0.0;   // RMS of the linear response's stationary noise re its peak
    std::vector<double> linear, h2;   // the responses over the linear one's peak
    int noiseFrom = 0, noiseTo = 0;
};

// Largest |a - b| over [from, to) in dB, and the RMS of a - b there.
double largestDifferenceDb (const std::vector<double>& a, const std::vector<double>& b, int from, int to)
{
    double largest = 0.0;
    for (int k = from; k < to && k < static_cast<int> (std::min (a.size(), b.size())); ++k)
        largest = std::max (largest, std::fabs (a[static_cast<size_t> (k)] - b[static_cast<size_t> (k)]));
    return 20.0 * std::log10 (largest);
}

double rmsDifferenceDb (const std::vector<double>& a, const std::vector<double>& b, int from, int to)
{
    double power = 0.0;
    for (int k = from; k < to; ++k)
        power += (a[static_cast<size_t> (k)] - b[static_cast<size_t> (k)]) * (a[static_cast<size_t> (k)] - b[static_cast<size_t> (k)]);
    return 10.0 * std::log10 (power / std::max (1, to - from));
}

Loopback loopback (float levelDb, bool floats)
{
    Loopback result;
    MeasurementParams p;
    p.sampleRate = 48000;
    p.numPlayChan = 1;
    p.numRecChan = 1;
    p.sweepTime = 5.0f;   // the window's default sweep and gap
    p.gapDelay = 5.0f;
    p.initDelay = 0.1f;
    p.ampDb = levelDb;
    p.floatResolution = floats;
    completeMeasurementParams (p);

    EngineState engine;
    std::string error;
    EXPECT_TRUE (buildPlayBuffer (engine, p, 1, 1, error)) << error;
    if (! error.empty())
        return result;
    EXPECT_EQ (engine.playFloat != nullptr, floats);

    // The play buffer as the recording: one output played straight into one input.
    RecordingView view { engine.playBuffer, 1, engine.totalSamples, engine.slotSamples, nullptr };
    view.floatBuffer = engine.playFloat;
    ScratchFolder folder ("quorvel-resolution");
    auto output = outputTo (folder, 2, 3);
    output.normalize = output.autoCrop = false;
    output.writeHarmonics = true;
    PipelineControl control;
    control.distortionCurves = true;
    const auto run = processRecording (p, view, output, control);
    EXPECT_TRUE (run.success) << run.error.text;
    EXPECT_EQ (run.distortion.size(), 1u);
    for (const auto& curves : run.distortion)
        for (size_t i = 0; i < curves.harmonicDb[0].size(); ++i)
            if (const double level = curves.harmonicDb[0][i]; std::isfinite (level))
            {
                result.h2CurveDb = std::max (result.h2CurveDb, level);
                if (curves.frequencyHz[i] >= 100.0 && curves.frequencyHz[i] <= 10000.0)
                    result.h2BandCurveDb = std::max (result.h2BandCurveDb, level);
            }

    // Read back by libsndfile: the linear response and the second harmonic's.
    const auto linear = readWithSndfile (folder.file ("room_LL.wav"));
    const auto h2 = readWithSndfile (folder.file ("room_LL_H2.wav"));
    EXPECT_TRUE (linear.ok && h2.ok) << testing::PrintToString (folder.names());
    if (! linear.ok || ! h2.ok)
        return result;
    const auto peakOf = [] (const WavContents& wav, int from, int to)
    {
        double peak = 0.0;
        for (int k = from; k < to; ++k)
            peak = std::max (peak, std::fabs (static_cast<double> (wav.samples[static_cast<size_t> (k)])));
        return peak;
    };
    const double peak = peakOf (linear, 0, linear.frames);
    result.h2Db = 20.0 * std::log10 (peakOf (h2, 0, h2.frames) / peak);

    double power = 0.0;
    const int from = 4800, to = std::min (linear.frames, run.stationaryNoise.to);
    for (int k = from; k < to; ++k)
        power += static_cast<double> (linear.samples[static_cast<size_t> (k)]) * linear.samples[static_cast<size_t> (k)];
    result.floorDb = 10.0 * std::log10 (power / std::max (1, to - from) / (peak * peak));
    result.noiseFrom = from;
    result.noiseTo = to;
    for (const float x : linear.samples)
        result.linear.push_back (x / peak);
    for (const float x : h2.samples)
        result.h2.push_back (x / peak);
    return result;
}
} // namespace

// A perfect loopback's responses over their peak do not depend on the level: what changes
// with it is the resolution's error. The method's own residue (the sweep's abrupt start reaches
// into the harmonics' windows, the truncated sweep leaves a floor in the linear response) is
// the same at every level and in both resolutions, so the reference is the float loopback at
// full scale. A float loopback keeps to it far below -120 dB; a 16-bit one adds the grid's rounding.
TEST (PipelineResolution, AFloatLoopbackShowsNeitherTheGridsDistortionNorItsNoise)
{
    const auto reference = loopback (0.0f, true);
    ASSERT_FALSE (reference.h2.empty());
    for (const float level : { -6.0f, -70.0f })
    {
        SCOPED_TRACE (level);
        const auto sixteen = loopback (level, false);
        const auto floats = loopback (level, true);
        ASSERT_EQ (sixteen.h2.size(), reference.h2.size());
        ASSERT_EQ (floats.h2.size(), reference.h2.size());
        const auto h2Size = static_cast<int> (reference.h2.size());
        const double h2Sixteen = largestDifferenceDb (sixteen.h2, reference.h2, 0, h2Size);
        const double h2Floats = largestDifferenceDb (floats.h2, reference.h2, 0, h2Size);
        const double noiseSixteen = rmsDifferenceDb (sixteen.linear, reference.linear, reference.noiseFrom, reference.noiseTo);
        const double noiseFloats = rmsDifferenceDb (floats.linear, reference.linear, reference.noiseFrom, reference.noiseTo);
        std::printf ("level %.0f dB: H2 of the resolution's error re the linear peak %.1f dB at 16 bits, %.1f dB at float;"
                     " its noise in the linear response %.1f dB, %.1f dB\n"
                     "    as written: H2's peak %.1f dB, %.1f dB; the linear response's floor %.1f dB, %.1f dB\n",
                     static_cast<double> (level), h2Sixteen, h2Floats, noiseSixteen, noiseFloats,
                     sixteen.h2Db, floats.h2Db, sixteen.floorDb, floats.floorDb);
        EXPECT_LT (h2Floats, -120.0);
        // As the distortion view shows it: H2 over the linear response, frequency by frequency.
        std::printf ("    H2 curve from 100 Hz to 10 kHz at most %.1f dB at 16 bits, %.1f dB at float\n",
                     sixteen.h2BandCurveDb, floats.h2BandCurveDb);
        EXPECT_LT (floats.h2BandCurveDb, -120.0);
        EXPECT_GT (sixteen.h2BandCurveDb, level < -10.0f ? -40.0 : -100.0);
        EXPECT_LT (noiseFloats, -130.0);
        // The grid's rounding, the more the lower the level.
        EXPECT_GT (h2Sixteen, level < -10.0f ? -80.0 : -140.0);
        EXPECT_GT (noiseSixteen, level < -10.0f ? -100.0 : -165.0);
    }
}
