#pragma once
// Failures and warnings as values: a code for the caller that decides what to do (run out of
// memory? stopped? which exit status?) and the text the user reads. The text is made where the
// failure happens and passed up unchanged; nothing above reads meaning out of it.
#include <string>
#include <vector>

enum class FailureCode
{
    none,              // nothing failed
    outOfMemory,       // a buffer could not be had
    cancelled,         // stopped on request, nothing written
    badInput,          // the settings or the recording cannot be analysed
    fileNotFound,      // a file to be read is not there
    invalidFile,       // a file to be read is not one the reader takes
    cannotReadFile,
    cannotCreateFile,
    cannotWriteFile,
    deviceStopped      // the audio device stopped delivering blocks mid-run
};

struct Failure
{
    FailureCode code = FailureCode::none;
    std::string text;   // the user's message; empty when nothing failed

    bool failed() const { return code != FailureCode::none; }
};

enum class WarningCode
{
    dropouts,            // the device reported dropouts during the run
    clipping,            // an input reached full scale during an output's signal
    digitalSilence,      // an input recorded nothing but zeros
    noSignal,            // none of an input's responses rises above its noise
    lateRecordingStart   // a recording starts less than the pre-roll before the arrival
};

struct Warning
{
    WarningCode code = WarningCode::dropouts;
    std::string text;   // as the user reads it
};

// Whether the warning says that an input brought nothing back: its files are no measurement.
inline bool meansNoSignal (WarningCode code)
{
    return code == WarningCode::digitalSilence || code == WarningCode::noSignal;
}

// The texts of the warnings, in their order.
inline std::vector<std::string> warningTexts (const std::vector<Warning>& warnings)
{
    std::vector<std::string> texts;
    texts.reserve (warnings.size());
    for (const auto& warning : warnings)
        texts.push_back (warning.text);
    return texts;
}
