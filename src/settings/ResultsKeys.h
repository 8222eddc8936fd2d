#pragma once
// The results window's keys in the settings file. Every value is stored as text.

namespace ResultsKeys
{
    constexpr const char* windowBounds = "resultsWindowBounds";   // "x y width height"
    constexpr const char* plot = "resultsPlot";                   // the plot's name, "Magnitude"
    constexpr const char* smoothing = "resultsSmoothing";         // "None", "1/3 octave" ..
}
