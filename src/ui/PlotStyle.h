#pragma once
// The plot's look, shared by its drawing (PlotPainting.cpp) and its layout (PlotComponent.cpp).
#include <juce_gui_basics/juce_gui_basics.h>

#include <cmath>

namespace PlotStyle
{
inline const juce::Colour plotBackground { 0xff1c2226 };
inline const juce::Colour frameColour { 0xff8e989b };
inline const juce::Colour majorGrid { 0x50ffffff };
inline const juce::Colour minorGrid { 0x20ffffff };
inline const juce::Colour textColour { 0xffdde3e5 };
inline const juce::Colour shadeColour { 0x66737d80 };
inline const juce::Colour cursorColour { 0x90ffffff };
inline const juce::Colour markerColour { 0xffffd54f };

constexpr int leftMargin = 64, rightMargin = 16, topMargin = 10, bottomMargin = 44;
constexpr float tickFontHeight = 13.0f;
constexpr float labelFontHeight = 14.0f;
constexpr int labelLineHeight = 17;        // a second line of the y label widens the left margin by one
constexpr int titleHeight = 24, subtitleHeight = 18;
constexpr float dashLengths[] = { 7.0f, 4.0f };

inline juce::Font labelFont() { return juce::Font (labelFontHeight, juce::Font::bold); }

// 1, 2 or 5 times a power of ten, giving about `wanted` steps over span.
inline double niceStep (double span, int wanted)
{
    const double raw = span / wanted;
    const double magnitude = std::pow (10.0, std::floor (std::log10 (raw)));
    const double normal = raw / magnitude;
    return (normal < 1.5 ? 1.0 : normal < 3.0 ? 2.0 : normal < 7.0 ? 5.0 : 10.0) * magnitude;
}

inline juce::String linearTickText (double value, double step)
{
    const int decimals = juce::jmax (0, static_cast<int> (-std::floor (std::log10 (step) + 1e-9)));
    if (std::abs (value) < step * 1e-6)
        value = 0.0;
    return juce::String (value, decimals);
}

inline juce::String frequencyText (double hz)
{
    return hz >= 1000.0 ? juce::String (hz / 1000.0, hz >= 10000.0 || std::fmod (hz, 1000.0) == 0.0 ? 0 : 1) + "k"
                        : juce::String (hz, hz < 1.0 ? 2 : 0);
}
}
