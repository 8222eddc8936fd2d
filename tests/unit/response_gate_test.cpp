// The gate's window: zero outside, one at the peak, and the sides of its shape in between.
#include "analysis/ResponseGate.h"

#include <gtest/gtest.h>

#include <cmath>

TEST (ResponseGate, TheWindowOfEachShapeAroundThePeak)
{
    // 1 ms before (48 samples) and 5 ms after (240 samples) a peak at sample 1000, at 48 kHz.
    constexpr int peak = 1000, before = 48, after = 240;
    const double pi = std::acos (-1.0);
    struct Point { int n; double hann, tukey, rectangular; };
    const Point points[] = {
        { peak - before - 1, 0.0, 0.0, 0.0 },          // outside on the left
        { peak - before, 0.0, 0.0, 1.0 },              // the window's first sample
        { peak - before / 2, 0.5, 1.0, 1.0 },          // half way up the left side
        { peak - before + before / 4, 0.5 - 0.5 * std::cos (pi * 0.25), 0.5 - 0.5 * std::cos (2.0 * pi * 0.25), 1.0 },
        { peak, 1.0, 1.0, 1.0 },
        { peak + after / 2, 0.5, 1.0, 1.0 },           // Tukey: flat over the right side's first half
        { peak + 3 * after / 4, 0.5 + 0.5 * std::cos (pi * 0.75), 0.5 - 0.5 * std::cos (2.0 * pi * 0.25), 1.0 },
        { peak + after, 0.0, 0.0, 1.0 },
        { peak + after + 1, 0.0, 0.0, 0.0 },
    };
    for (const auto shape : { GateShape::hann, GateShape::tukey, GateShape::rectangular })
    {
        SCOPED_TRACE (gateShapeName (shape));
        const ResponseGate gate { true, 1.0, 5.0, shape };
        const auto window = gateWindow (gate, 4000, peak, 48000.0);
        ASSERT_EQ (window.size(), 4000u);
        for (const auto& p : points)
        {
            const double expected = shape == GateShape::hann ? p.hann : shape == GateShape::tukey ? p.tukey : p.rectangular;
            EXPECT_NEAR (window[static_cast<size_t> (p.n)], expected, 1e-6) << "sample " << p.n;
        }
        EXPECT_EQ (window.front(), 0.0f);
        EXPECT_EQ (window.back(), 0.0f);
    }
}

TEST (ResponseGate, OffLeavesTheResponseAndAWindowPastTheEndsIsCut)
{
    const std::vector<float> samples { 0.5f, 1.0f, -0.25f, 0.125f };
    EXPECT_EQ (gatedSamples (ResponseGate {}, samples, 1, 48000.0), samples);

    // A peak at the first sample, a window reaching past the last: nothing is read outside.
    const ResponseGate gate { true, 1.0, 5.0, GateShape::rectangular };
    const auto gated = gatedSamples (gate, samples, 0, 48000.0);
    EXPECT_EQ (gated, samples);
    EXPECT_TRUE (gateWindow (gate, 0, 0, 48000.0).empty());
}
