#pragma once
// The colours and marks the results window's plots share with their legends.
#include "analysis/RoomAcoustics.h"

#include <juce_graphics/juce_graphics.h>

#include <array>

namespace ResultsPalette
{
// One colour per octave band around the hue circle, low (red) to high (pink); broadband in white.
inline const juce::uint32 bands[] = { 0xffef5350, 0xffffa726, 0xffffee58, 0xff9ccc65, 0xff26c6da,
                                      0xff42a5f5, 0xff9575cd, 0xfff06292 };
inline const juce::Colour broadband { 0xffeeeeee };
// The broadband decay's fitted lines, and the energy-time curve's marks.
inline const juce::uint32 fitColours[] = { 0xff00e676, 0xff2979ff, 0xffff9100 };   // EDT, T20, T30
inline const char* const fitNames[] = { "EDT line", "T20 line", "T30 line" };
inline const juce::Colour noiseFloor { 0xff9e9e9e };
inline const juce::Colour truncation { 0xffff7a5c };

// H2 .. H5, then THD.
inline const juce::uint32 harmonics[] = { 0xff4fc3f7, 0xff81c784, 0xffffb74d, 0xffba68c8, 0xffeeeeee };
// THD is at least the largest harmonic and meets it where that one dominates: it is drawn
// first, wide and dashed, so that a harmonic on top of it leaves it showing on both sides.
constexpr float thdThickness = 4.0f;
// Further responses' harmonics in darker shades of the same colours, by this much per response.
constexpr float furtherResponseShade = 0.45f;

// The broadband decay's fitted lines, in the order of their colours and names.
inline std::array<const ReverberationTime*, 3> broadbandFits (const RoomAcoustics& result)
{
    return { &result.broadband.edt, &result.broadband.t20, &result.broadband.t30 };
}
}
