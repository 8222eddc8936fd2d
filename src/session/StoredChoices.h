#pragma once
// The "Measurement Options..." choices as the settings file keeps them, read into the structs
// a measurement is made with. The window and `quorvel measure --settings` both read them here,
// from texts already checked by StoredValues::correct; a key that is missing leaves the
// default, which measures exactly as a program without these options did.
#include "analysis/Pipeline.h"
#include "measure/MeasurementParams.h"
#include "settings/Defaults.h"
#include "settings/SettingsKeys.h"

#include <cmath>
#include <cstdlib>
#include <string>

namespace StoredChoices
{
    inline double numberOr (const std::string& text, double fallback)
    {
        char* end = nullptr;
        const double value = text.empty() ? fallback : std::strtod (text.c_str(), &end);
        return ! text.empty() && end == text.c_str() + text.size() && std::isfinite (value) ? value : fallback;
    }

    // storedText (key) gives the stored text of a key, empty when there is none. Call before
    // completeMeasurementParams, which makes the sweep from the range read here.
    template <typename StoredText>
    void readSignal (StoredText storedText, MeasurementParams& params)
    {
        namespace Keys = SettingsKeys;
        params.averages = static_cast<int32_t> (numberOr (storedText (Keys::averages), Defaults::averages));
        params.referenceInput = static_cast<int32_t> (numberOr (storedText (Keys::referenceInput), Defaults::referenceInput));
        const std::string resolution = storedText (Keys::resolution);
        params.floatResolution = resolution.empty() ? Defaults::floatResolution : resolution == "float";
        params.sweepStartHz = numberOr (storedText (Keys::sweepStart), Defaults::sweepStartHz);
        params.sweepEndHz = numberOr (storedText (Keys::sweepEnd), Defaults::sweepEndHz);
        params.sweepFadeMs = static_cast<float> (numberOr (storedText (Keys::sweepFade), Defaults::sweepFadeMs));
    }

    template <typename StoredText>
    void readOutput (StoredText storedText, OutputSettings& output)
    {
        namespace Keys = SettingsKeys;
        output.calibrationFile = storedText (Keys::calibrationFile);
        const std::string calibrate = storedText (Keys::calibrateResponses);
        output.calibrateResponses = calibrate.empty() ? Defaults::calibrateResponses : calibrate == "1";
    }
}
