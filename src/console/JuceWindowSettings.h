#pragma once
// The window's stored settings (its JUCE properties file) as a console measurement's starting
// point: every control's value turned into the measurement's parameters and output settings
// the way the window turns them at Start, and the audio device's stored state.
#include "analysis/Pipeline.h"
#include "measure/MeasurementParams.h"

#include <juce_core/juce_core.h>

#include <memory>
#include <string>

struct WindowSettings
{
    MeasurementParams params;                  // sampleRate is the device's, set later
    OutputSettings output;
    std::unique_ptr<juce::XmlElement> audioState;   // the device manager's stored state, or null
};

// False with the message when the file cannot be read as a settings file.
bool readWindowSettings (const std::string& path, WindowSettings& settings, std::string& error);
