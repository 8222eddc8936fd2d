#pragma once
// The window's stored settings (its JUCE properties file) as a console measurement's starting
// point: every control's value turned into the measurement's parameters and output settings
// the way the window turns them at Start, and the audio device's stored state.
#include "analysis/Pipeline.h"
#include "measure/MeasurementParams.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>
#include <vector>

struct WindowSettings
{
    MeasurementParams params;                  // sampleRate is the device's, set later
    OutputSettings output;
    std::unique_ptr<juce::XmlElement> audioState;   // the device manager's stored state, or null
    std::vector<std::string> notes;            // every stored value replaced, as the window logs it
};

// Reads the values the window would start with: only the keys it knows, the defaults it seeds
// for missing ones, and every value its panel cannot show replaced as the panel replaces it
// (each named in notes). False with the message when the file cannot be read as a settings
// file, or is one the window would keep aside (over 1 MB).
bool readWindowSettings (const std::string& path, WindowSettings& settings, std::string& error);
