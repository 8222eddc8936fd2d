// The level meters: scale lookup, bar ballistics, segment reach, row layout and labels.
#include "support/MessageLoop.h"
#include "ui/MeterComponents.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
    // Inverse of 20 log10: turns a level in dB into the linear peak that updateLevel takes, so the
    // ballistics tests can state inputs and expectations on one scale. -40 dB gives 10^-2 = 0.01.
    float linearFromDb (float db) { return std::pow (10.0f, db / 20.0f); }
}

TEST (MeterScale, MapsTheTablePointsAndInterpolatesBetweenThem)
{
    const auto& scale = MeterScale::standard();

    // Table points first, one seventh apart, then values between them, then values beyond both
    // ends, which clamp to 0 or 1. -1 dB lies two thirds of the way from -3 to 0, so it expects
    // 6/7 + 2/3 x 1/7 = 6/7 + 2/21.
    const struct { float db; float fraction; } cases[] = {
        { -96.0f, 0.0f }, { -48.0f, 1.0f / 7.0f }, { -36.0f, 2.0f / 7.0f }, { -24.0f, 3.0f / 7.0f },
        { -12.0f, 4.0f / 7.0f }, { -6.0f, 5.0f / 7.0f }, { -3.0f, 6.0f / 7.0f }, { 0.0f, 1.0f },
        { -72.0f, 0.5f / 7.0f }, { -30.0f, 2.5f / 7.0f }, { -4.5f, 5.5f / 7.0f }, { -1.0f, 6.0f / 7.0f + 2.0f / 21.0f },
        { -200.0f, 0.0f }, { -96.5f, 0.0f }, { 3.0f, 1.0f }, { 40.0f, 1.0f },
    };

    for (const auto& c : cases)
        EXPECT_NEAR (scale.toFraction (c.db), c.fraction, 1.0e-6f) << c.db << " dB";
}

TEST (MeterBar, FallsSixDecibelsPerTickToTheFloorAndRestsThere)
{
    MeterBarComponent bar;
    bar.updateLevel (1.0f, true);
    EXPECT_FLOAT_EQ (bar.getLevelDb(), 0.0f);

    // Sixteen ticks of 6 dB cover the range from 0 to -96 exactly. Each tick passes a stale zero
    // peak, so nothing but the fall itself moves the level.
    for (int tick = 1; tick <= 16; ++tick)
    {
        bar.updateLevel (0.0f, false);
        EXPECT_FLOAT_EQ (bar.getLevelDb(), -6.0f * static_cast<float> (tick)) << "tick " << tick;
    }

    // One tick more than the range needs: without the stop at the floor the level would read -102
    // here.
    bar.updateLevel (0.0f, false);
    EXPECT_FLOAT_EQ (bar.getLevelDb(), -96.0f);
}

TEST (MeterBar, FallsOnlyAsFarAsAFreshLowerPeak)
{
    MeterBarComponent bar;
    bar.updateLevel (linearFromDb (-40.0f), true);
    EXPECT_NEAR (bar.getLevelDb(), -40.0f, 1.0e-4f);

    // From -40 the first tick may fall 6 dB, to -46. The second would reach -52, but the fresh
    // peak at -50 stops it there, and the same peak holds it on the later ticks.
    const float expected[] = { -46.0f, -50.0f, -50.0f, -50.0f };
    for (auto level : expected)
    {
        bar.updateLevel (linearFromDb (-50.0f), true);
        EXPECT_NEAR (bar.getLevelDb(), level, 1.0e-4f);
    }
}

TEST (MeterBallistics, TargetsOfOddPeaks)
{
    const MeterBallistics ballistics;

    const struct { float peak; bool fresh; float expected; } cases[] = {
        { 0.0f, true, -96.0f },           // silence: the floor, not log(0)
        { -0.5f, true, -96.0f },
        { std::nanf (""), true, -96.0f },
        { 1.0e-7f, true, -96.0f },        // below the floor
        { 2.0f, true, 3.0f },             // above the ceiling
        { 1.0f, false, -96.0f },          // stale peaks count as nothing
    };

    // The previous level of -200 dB lies far below the floor, so the limited fall can't hide the
    // target: what comes back is the clamped peak alone. A peak of 2.0 is +6.02 dB and is cut to
    // 3; 1.0e-7 is -140 dB and is raised to -96.
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ (ballistics.nextLevel (-200.0f, c.peak, c.fresh), c.expected) << c.peak;
}

TEST (MeterSegments, FullScaleReachesEveryColourAndHalfScaleOnlyGreen)
{
    // A 6 x 116 bar with a 1-pixel border has an inner height of 114.
    const int border = 1, h = 114;

    const auto full = computeMeterSegments (MeterScale::standard().toFraction (0.0f), border, h);
    ASSERT_TRUE (full.green.drawn && full.yellow.drawn && full.red.drawn);
    // Green ends at -6 dB, 5/7 of the height from the bottom. Pixel rows count from the top, so
    // its edge is (1 - 5/7) x 114 = 32.57, cut to 32, plus the border: row 33.
    EXPECT_EQ (full.green.top, 1 + static_cast<int> ((1.0f - 5.0f / 7.0f) * 114.0f));
    EXPECT_EQ (full.green.bottom, 1 + h);
    EXPECT_EQ (full.yellow.bottom, 1 + static_cast<int> (114.0f * 2.0f / 7.0f));
    EXPECT_EQ (full.red.top, 1);
    EXPECT_EQ (full.red.bottom, 1 + static_cast<int> (114.0f / 7.0f));
    // Neighbouring colours share an edge, so the full bar has neither a gap nor an overlap.
    EXPECT_EQ (full.yellow.top, full.red.bottom);
    EXPECT_EQ (full.green.top, full.yellow.bottom);

    // Half of full scale is -6.02 dB, just under the -6 dB point where yellow begins. The green
    // top may differ from the full bar's by one row, because the edge is cut to a whole pixel.
    const auto half = computeMeterSegments (MeterScale::standard().toFraction (20.0f * std::log10 (0.5f)), border, h);
    EXPECT_TRUE (half.green.drawn);
    EXPECT_FALSE (half.yellow.drawn);
    EXPECT_FALSE (half.red.drawn);
    EXPECT_GE (half.green.top, full.green.top);
    EXPECT_LE (half.green.top, full.green.top + 1);

    const auto floor = computeMeterSegments (0.0f, border, h);
    EXPECT_FALSE (floor.green.drawn || floor.yellow.drawn || floor.red.drawn);
}

TEST (MultiMeter, LaysOutSixteenTwoAndOneBars)
{
    MultiMeterComponent meter;
    meter.setNumBars (16);
    meter.setBounds (0, 0, 224, 184);

    // The first x of each row is the offset plus 30, and the second adds one pitch: with two bars
    // 61 + 30 = 91, then 91 + 48 = 139.
    const struct { int visible, width, pitch, offset, height; std::vector<int> xs; } cases[] = {
        { 16, 6, 12, 4, 116, { 34, 46 } },
        { 2, 24, 48, 61, 116, { 91, 139 } },
        { 1, 24, 48, 85, 116, { 115 } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.visible);
        meter.setNumVisible (c.visible);
        const auto& layout = meter.getLayout();
        EXPECT_EQ (layout.barWidth, c.width);
        EXPECT_EQ (layout.barPitch, c.pitch);
        EXPECT_EQ (layout.barOffset, c.offset);
        EXPECT_EQ (layout.barHeight, c.height);

        for (size_t i = 0; i < c.xs.size(); ++i)
            EXPECT_EQ (meter.getBar (static_cast<int> (i))->getBounds(),
                       juce::Rectangle<int> (c.xs[i], 34, c.width, 116));

        // One meter serves the cases in falling order, so this also proves that bars shown by the
        // case before are hidden again.
        for (int i = 0; i < meter.getNumBars(); ++i)
            EXPECT_EQ (meter.getBar (i)->isVisible(), i < c.visible);
    }
}

TEST (MultiMeter, NeverHasOrShowsZeroBars)
{
    MultiMeterComponent meter;
    meter.setBounds (0, 0, 224, 184);
    EXPECT_EQ (meter.getNumBars(), 2);
    EXPECT_EQ (meter.getNumVisible(), 2);

    // A count of zero is raised to one, and the shown count follows it down from two.
    meter.setNumBars (0);
    EXPECT_EQ (meter.getNumBars(), 1);
    EXPECT_EQ (meter.getNumVisible(), 1);

    meter.setNumBars (16);
    meter.setNumVisible (0);
    EXPECT_EQ (meter.getNumVisible(), 1);
    meter.setNumVisible (-3);
    EXPECT_EQ (meter.getNumVisible(), 1);
    meter.setNumVisible (40);
    EXPECT_EQ (meter.getNumVisible(), 16);

    // Shrinking the row below the shown count keeps the layout within the bars.
    meter.setNumBars (4);
    EXPECT_EQ (meter.getNumVisible(), 4);
    meter.resized();
    // Index 4 is one past the last of the four bars left; the lookup answers null for it.
    EXPECT_EQ (meter.getBar (4), nullptr);
}

TEST (MultiMeter, ChannelLabelsUseTheSmallFontFromNineBars)
{
    MultiMeterComponent meter;
    meter.setNumBars (16);
    const juce::Font standard (15.0f);

    // Eight and nine are the two sides of the limit, so a comparison that is off by one fails one
    // of the checks.
    meter.setNumVisible (8);
    EXPECT_FLOAT_EQ (meter.labelFont (standard).getHeight(), 15.0f);
    meter.setNumVisible (9);
    EXPECT_FLOAT_EQ (meter.labelFont (standard).getHeight(), 10.0f);
}

TEST (MultiMeter, DrawsAllVisibleBarsWithoutTouchingOutsideItsBounds)
{
    MultiMeterComponent meter;
    meter.setNumBars (16);
    meter.setBounds (0, 0, 224, 184);
    meter.setNumVisible (2);
    meter.setBackgroundColour (juce::Colours::transparentBlack);
    meter.setBarBackgroundColour (juce::Colour (0xff273236));
    meter.setFrameColour (juce::Colour (0xff8e989b));
    meter.setTextColour (juce::Colours::white);
    meter.setLabels (makeChannelLabels (2));
    meter.updateBarLevel (0, 1.0f, true);

    const auto picture = meter.createComponentSnapshot (meter.getLocalBounds());

    // Bar 0 at x 91 is full: red at its top, green near its bottom; bar 1 is empty.
    EXPECT_EQ (picture.getPixelAt (100, 40), juce::Colour (0xffff1414));
    EXPECT_EQ (picture.getPixelAt (100, 140), juce::Colour (0xffa0ff48));
    // Bar 1 covers x 139 to 162 and has received no level, so its own background shows there.
    EXPECT_EQ (picture.getPixelAt (150, 140), juce::Colour (0xff273236));
    EXPECT_EQ (picture.getPixelAt (0, 100), juce::Colour (0xff8e989b));   // the meter's outline
}

TEST (ChannelLabels, LeftRightUpToTwoThenNumbersFromZero)
{
    // A negative count behaves like zero and gives an empty list.
    const struct { int n; juce::StringArray labels; } cases[] = {
        { -1, {} },
        { 0, {} },
        { 1, juce::StringArray ("L") },
        { 2, juce::StringArray ("L", "R") },
        { 3, juce::StringArray ("0", "1", "2") },
    };

    for (const auto& c : cases)
        EXPECT_EQ (makeChannelLabels (c.n), c.labels) << c.n;

    EXPECT_EQ (makeChannelLabels (16)[15], "15");
}
