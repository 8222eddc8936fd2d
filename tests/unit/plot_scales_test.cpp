// The scales the results window's plots open on, from the values they show.
#include "analysis/PlotScales.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr double infinity = std::numeric_limits<double>::infinity();
}

TEST (PlotScales, FrequencyPlotsOpenOnTheirValuesInTheirOwnSteps)
{
    const struct
    {
        const char* what;
        ScaleRange (*scale) (const std::vector<float>&);
        std::vector<float> values;
        double low, high;
    } cases[] = {
        // Magnitude: 6 dB steps, 6 dB over the top, down to the lowest value ...
        { "flat magnitude", magnitudeScale, { -3.0f, 0.5f, 2.0f }, -12.0, 12.0 },
        // ... but never more than 96 dB under the top, whatever a notch reaches; NaN left out.
        { "magnitude with a deep notch", magnitudeScale, { 0.0f, -40.0f, -250.0f, notANumber }, -96.0, 6.0 },
        // Phase: quarter turns with 20 degrees to spare, never less than a turn.
        { "small phase", phaseScale, { -30.0f, 40.0f }, -180.0, 180.0 },
        { "unwrapped phase", phaseScale, { 10.0f, -700.0f, -1000.0f }, -1080.0, 180.0 },
        { "no phase", phaseScale, {}, -180.0, 180.0 },
        // Group delay: the middle 90 % of 0 .. 99 ms is 4 .. 94, with 15 % of that to spare.
        { "group delay", groupDelayScale, {}, 4.0 - 13.5, 94.0 + 13.5 },
        { "constant group delay", groupDelayScale, { 2.0f, 2.0f, 2.0f }, 1.5, 2.5 },
    };
    for (const auto& c : cases)
    {
        auto values = c.values;
        if (std::string (c.what) == "group delay")
            for (int ms = 0; ms < 100; ++ms)
                values.push_back (static_cast<float> (ms));
        const auto scale = c.scale (values);
        EXPECT_DOUBLE_EQ (scale.low, c.low) << c.what;
        EXPECT_DOUBLE_EQ (scale.high, c.high) << c.what;
    }
}

TEST (PlotScales, TimePlotsReachBelowTheNoiseAndPastTheLongestDecay)
{
    // A set whose peak is at -6 dBFS: a floor at -130 dBFS is 124 dB below it, the plot 20 further;
    // a shallower floor leaves the scale at its least depth.
    const float peak = std::pow (10.0f, -6.0f / 20.0f);
    EXPECT_NEAR (energyTimeScale (peak, { -70.0f, -130.0f }).low, -144.0, 1e-4);
    EXPECT_DOUBLE_EQ (energyTimeScale (peak, { -70.0f, -130.0f }).high, 5.0);
    EXPECT_DOUBLE_EQ (energyTimeScale (peak, { -70.0f, -90.0f }).low, -120.0);
    EXPECT_DOUBLE_EQ (energyTimeScale (peak, { -400.0f }).low, -240.0);   // a silent floor: the deepest scale
    EXPECT_DOUBLE_EQ (energyTimeScale (0.0f, { -90.0f }).low, -120.0);    // no peak: the default

    std::vector<RoomAcoustics> acoustics (2);
    acoustics[0].valid = true;
    acoustics[0].decayStepSeconds = 0.01;
    acoustics[0].broadband.decayDb = std::vector<float> (150, -10.0f);   // 1.5 s
    acoustics[0].broadband.decayDb.back() = -73.0f;
    acoustics[1].valid = false;                                         // not read
    acoustics[1].decayStepSeconds = 1.0;
    acoustics[1].broadband.decayDb = std::vector<float> (50, -500.0f);
    const auto decay = decayScale (acoustics);
    EXPECT_DOUBLE_EQ (decay.seconds, 1.5);
    EXPECT_DOUBLE_EQ (decay.level.low, -80.0);
    EXPECT_DOUBLE_EQ (decay.level.high, 5.0);
    EXPECT_DOUBLE_EQ (decayScale ({}).level.low, -60.0);
}

TEST (PlotScales, TheDistortionPlotAndTheUnexcitedFrequenciesFollowTheSweep)
{
    MeasuredResponseSet set;
    set.responses.resize (2);
    auto& d = set.responses[1].distortion;
    d.frequencyHz = { 100.0, 1000.0, 10000.0 };
    d.harmonicDb = { { -60.0, -75.0, std::nan ("") }, { -200.0, -90.0, -95.0 } };
    d.thdDb = { -58.0, -70.0, -80.0 };
    const auto scale = distortionScale (set);
    EXPECT_TRUE (scale.any);
    EXPECT_DOUBLE_EQ (scale.hz.low, 80.0);
    EXPECT_DOUBLE_EQ (scale.hz.high, 12500.0);
    EXPECT_DOUBLE_EQ (scale.level.high, -50.0);
    EXPECT_DOUBLE_EQ (scale.level.low, -180.0);   // within 120 dB of the top, not down to -200
    EXPECT_FALSE (distortionScale (MeasuredResponseSet()).any);

    const auto unexcited = unexcitedFrequencies (50.0, 8000.0);
    ASSERT_EQ (unexcited.size(), 2u);
    EXPECT_DOUBLE_EQ (unexcited[0].high, 50.0);
    EXPECT_DOUBLE_EQ (unexcited[1].low, 8000.0);
    EXPECT_EQ (unexcited[1].high, infinity);
    EXPECT_TRUE (unexcitedFrequencies (0.0, 0.0).empty());   // an MLS, a file
    EXPECT_TRUE (unexcitedFrequencies (500.0, 100.0).empty());
}
