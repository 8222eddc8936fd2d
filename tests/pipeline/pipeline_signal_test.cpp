// Inputs that brought nothing back: one that recorded digital silence and one that recorded
// only noise are each named in a warning (their files are written all the same), while an
// input that measured a quiet path in a noisy room is not.
#include "PipelineFixtures.h"

#include "analysis/SignalPresence.h"
#include "log/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <random>

namespace
{
constexpr int rate = 48000;

enum class SecondInput { silent, noiseOnly, quietPathInNoise };

// -40 dBFS of Gaussian noise added to one input of the recording.
void addNoise (SyntheticMeasurement& m, int input, unsigned seed)
{
    std::mt19937 random (seed);
    std::normal_distribution<double> noise (0.0, 0.01 * 32768.0);
    for (int frame = 0; frame < m.totalSamples; ++frame)
    {
        auto& sample = m.record[static_cast<size_t> (frame * m.numDeviceInputs + input)];
        sample = static_cast<int16_t> (std::clamp (std::round (sample + noise (random)), -32768.0, 32767.0));
    }
}

// One output into two inputs: the first a plain loopback at half scale, the second as asked.
SyntheticMeasurement measureTwoInputs (bool mls, SecondInput second)
{
    const PathTaps paths = [second] (int, int input)
    {
        if (input == 0)
            return Taps { { 5, 0.5f } };
        return second == SecondInput::quietPathInNoise ? Taps { { 40, 0.02f }, { 400, -0.01f } } : Taps {};
    };
    auto m = mls ? makeMlsMeasurement (rate, 14, 2, 0.1f, 0.05f, 1, 2, 2, paths)
                 : makeSweepMeasurement (rate, 1.0f, 0.5f, 0.05f, 1, 2, 2, paths);
    if (second == SecondInput::noiseOnly)
        addNoise (m, 1, 5);
    if (second == SecondInput::quietPathInNoise)
    {
        addNoise (m, 0, 6);
        addNoise (m, 1, 7);
    }
    return m;
}
} // namespace

TEST (PipelineSignalPresence, AnInputWithoutASignalIsNamedAndItsFilesAreWrittenAllTheSame)
{
    const std::string silence = "Warning: input 2 recorded digital silence. Check its connection and measure again.";
    const std::string noise = "Warning: no signal on input 2: its responses do not rise above the noise. "
                              "Check its connection and measure again.";
    struct Case { const char* name; bool mls; SecondInput second; std::vector<std::string> warnings; };
    const Case cases[] = {
        { "sweep, silent", false, SecondInput::silent, { silence } },
        { "sweep, noise only", false, SecondInput::noiseOnly, { noise } },
        { "sweep, quiet path at -40 dBFS noise", false, SecondInput::quietPathInNoise, {} },
        { "MLS, silent", true, SecondInput::silent, { silence } },
        { "MLS, noise only", true, SecondInput::noiseOnly, { noise } },
        { "MLS, quiet path at -40 dBFS noise", true, SecondInput::quietPathInNoise, {} },
    };

    std::vector<std::string> logged;
    const int savedLevel = logLevel;
    const auto savedOutput = logOutput;
    void* const savedContext = logOutputContext;
    logLevel = 2;
    logOutput = [] (void* context, int, const char* line) { static_cast<std::vector<std::string>*> (context)->push_back (line); };
    logOutputContext = &logged;

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder folder ("quorvel-pipeline-signal");
        logged.clear();
        const auto m = measureTwoInputs (c.mls, c.second);
        auto out = outputTo (folder, 2, 3);
        out.normalize = true;
        PipelineControl control;
        control.keepResponses = true;   // not cropped: the lags are those the test reads
        const auto result = processRecording (m.params, m.view(), out, control);

        ASSERT_TRUE (result.success) << result.error.text;
        EXPECT_EQ (warningTexts (result.warnings), c.warnings);
        EXPECT_EQ (folder.names().size(), 2u);
        // The log, like the box, tells of it before the summary.
        ASSERT_EQ (logged.size(), c.warnings.size() + 1);
        for (size_t k = 0; k < c.warnings.size(); ++k)
            EXPECT_NE (logged[k].find (c.warnings[k]), std::string::npos) << logged[k];
        EXPECT_NE (logged.back().find ("Wrote"), std::string::npos) << logged.back();

        ASSERT_EQ (result.responses.size(), 2u);
        const auto& second = result.responses[1];
        std::printf ("%s: input 2's peak over its noise median %.1f (threshold %.0f)\n", c.name,
                     peakOverNoiseMedian (second.data(), static_cast<int> (second.size()), stationaryNoiseLags (m.params)),
                     signalOverNoiseRatio);
    }

    logLevel = savedLevel;
    logOutput = savedOutput;
    logOutputContext = savedContext;
}
