// The sweep's range and fades through the console program: `signal` writes the faded sweep of
// the chosen range (read back with libsndfile), `deconvolve` turns its loopback into a response
// flat over the range, and unusable ranges are usage errors that name the value.
#include "ConsoleRun.h"

#include "analysis/Fft.h"
#include "common/HookedAlloc.h"
#include "console/CommandLine.h"
#include "console/MeasurementOptions.h"

#include <cmath>
#include <complex>

namespace
{
const std::vector<std::string> tweeterOptions { "--seconds", "1", "--delay", "0.1", "--gap", "0.5", "--start-freq", "1000",
                                                "--end-freq", "20000", "--fade", "10" };

std::vector<std::string> joined (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

MeasurementParams paramsOf (const std::vector<std::string>& options)
{
    ParsedArguments parsed;
    EXPECT_EQ (parseArguments (signalOptionSpecs (true), options, parsed), "");
    auto params = defaultMeasurementParams();
    EXPECT_EQ (readSignalOptions (parsed, params), "");
    return params;
}
} // namespace

TEST (ConsoleSweepRange, SignalHoldsTheFadedSweepOfTheRange)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined ({ "signal" }, joined (tweeterOptions, { "tweeter.wav" }))).status, 0);
    const auto params = paramsOf (tweeterOptions);
    ASSERT_EQ (params.sweep.startFreq, 1000.0);
    ASSERT_EQ (params.sweep.endFreq, 20000.0);
    ASSERT_EQ (params.sweep.fadeSamples(), 480);

    const Audio file = readAudio (temp.path / "tweeter.wav");
    ASSERT_EQ (file.rate, 48000);
    ASSERT_EQ (file.frames, params.initDelaySamples + params.sweepSamples + params.gapSamples);
    int16_t* sweep = params.sweep.makeSweep();
    ASSERT_NE (sweep, nullptr);
    int differing = 0;
    for (int n = 0; n < params.sweepSamples; ++n)
        differing += file.at (params.initDelaySamples + n, 0) != sweep[n] / 32768.0;
    hookedFree (sweep);
    EXPECT_EQ (differing, 0);
    // Faded in from silence: the first millisecond of the 10 ms fade reaches 2.4 % of the level.
    double firstPeak = 0.0;
    for (int n = 0; n < 48; ++n)
        firstPeak = std::max (firstPeak, std::fabs (file.at (params.initDelaySamples + n, 0)));
    EXPECT_LT (firstPeak, 0.025 * params.ampLinear);

    // Given at their defaults, the options write today's file.
    ASSERT_EQ (runQuorvel (temp.path, { "signal", "plain.wav" }).status, 0);
    ASSERT_EQ (runQuorvel (temp.path, { "signal", "--start-freq", "20", "--end-freq", "24000", "--fade", "0", "given.wav" }).status, 0);
    EXPECT_TRUE (readText (temp.path / "plain.wav") == readText (temp.path / "given.wav"));
}

// The loopback (the signal file as its own recording), aligned so that the response keeps the
// lags before its arrival: over the range between the fades, and half an octave in from them,
// its magnitude is flat within 0.1 dB.
TEST (ConsoleSweepRange, DeconvolvedLoopbackIsFlatOverTheRange)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined ({ "signal" }, joined (tweeterOptions, { "loop.wav" }))).status, 0);
    const auto run = runQuorvel (temp.path, joined ({ "deconvolve", "--align", "--format", "wav32", "--name", "ir" },
                                                     joined (tweeterOptions, { "loop.wav" })));
    ASSERT_EQ (run.status, 0) << run.err;

    const Audio response = readAudio (temp.path / "ir.wav");
    ASSERT_GT (response.frames, 0);
    int size = 1;
    while (size < response.frames)
        size *= 2;
    std::vector<float> block (static_cast<std::size_t> (size), 0.0f);
    for (int n = 0; n < response.frames; ++n)
        block[static_cast<std::size_t> (n)] = static_cast<float> (response.at (n, 0));
    ASSERT_TRUE (realFftForward (block.data(), size));

    // The fades sweep 1000 .. 1030.4 Hz and 19410 .. 20000 Hz.
    const double low = 1030.4 * std::sqrt (2.0), high = 19410.0 / std::sqrt (2.0);
    std::vector<double> levels;
    for (int k = 1; k < size / 2; ++k)
    {
        const double f = k * 48000.0 / size;
        if (f >= low && f <= high)
            levels.push_back (20.0 * std::log10 (std::abs (std::complex<double> (block[static_cast<std::size_t> (2 * k)],
                                                                                  block[static_cast<std::size_t> (2 * k + 1)]))));
    }
    ASSERT_GT (levels.size(), 100u);
    const auto [lowest, highest] = std::minmax_element (levels.begin(), levels.end());
    EXPECT_LE (*highest - *lowest, 0.2) << *lowest << " .. " << *highest << " dB";
}

TEST (ConsoleSweepRange, UnusableRangesAreUsageErrorsNamingTheValue)
{
    TempFolder temp;
    struct Case { std::vector<std::string> options; const char* message; };
    const Case cases[] = {
        { { "--end-freq", "30000" }, "Sweep end must be at most half the sample rate, 24000 Hz, not 30000" },
        { { "--start-freq", "30000" }, "Sweep start must be below the sweep's end, 24000 Hz, not 30000" },
        { { "--start-freq", "5000", "--end-freq", "2000" }, "Sweep start must be below the sweep's end, 2000 Hz, not 5000" },
        { { "--seconds", "1", "--fade", "600" }, "Fade of 600 ms is longer than half the sweep (500 ms)" },
    };
    for (const auto& c : cases)
        for (const char* command : { "signal", "deconvolve" })
        {
            SCOPED_TRACE (std::string (command) + " " + c.message);
            const auto run = runQuorvel (temp.path, joined ({ command }, joined (c.options, { "x.wav" })));
            EXPECT_EQ (run.status, 2);
            EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
        }
    EXPECT_TRUE (filesIn (temp.path).empty());
}
