#pragma once
// The keys of the settings file. Every value is stored as text.

namespace SettingsKeys
{
    constexpr const char* numPlayChan = "numPlayChan";
    constexpr const char* numRecChan = "numRecChan";
    constexpr const char* type = "type";
    constexpr const char* ampDb = "ampDb";
    constexpr const char* gapDelay = "gapDelay";
    constexpr const char* sweepTime = "sweepTime";
    constexpr const char* mlsBits = "mlsBits";
    constexpr const char* numReps = "numReps";
    constexpr const char* cropThresh = "cropThresh";
    constexpr const char* outFileFmt = "outFileFmt";
    constexpr const char* normalize = "normalize";
    constexpr const char* initDelay = "initDelay";
    constexpr const char* trueStereoFmt = "trueStereoFmt";
    constexpr const char* fmt = "fmt";
    constexpr const char* autoCrop = "autoCrop";
    constexpr const char* file = "file";
    constexpr const char* dir = "dir";
    constexpr const char* audioSettings = "audioSettings";
    constexpr const char* logLevel = "logLevel";
    constexpr const char* logFile = "logFile";
    // Written with each measurement when true ("1"); both off unless the user turns them on.
    constexpr const char* writeAcoustics = "writeAcoustics";   // "<file>_acoustics.csv"
    constexpr const char* writeHarmonics = "writeHarmonics";   // "<file>_H2" ... (sweep)
    // The "Measurement Options..." dialog's choices.
    constexpr const char* averages = "averages";               // "1" ... "64"
    constexpr const char* referenceInput = "referenceInput";   // "0" (none) or an input number
    constexpr const char* calibrationFile = "calibrationFile"; // a path, empty for none
    constexpr const char* calibrateResponses = "calibrateResponses";  // "1": also the written responses
    constexpr const char* resolution = "resolution";           // "16" or "float"
    constexpr const char* sweepStart = "sweepStart";           // Hz
    constexpr const char* sweepEnd = "sweepEnd";               // Hz, "0" for half the rate
    constexpr const char* sweepFade = "sweepFade";             // ms
}

// Texts of the two measurement types as stored under "type".
namespace MeasurementTypes
{
    constexpr const char* sweep = "Sweep";
    constexpr const char* mls = "MLS";
}
