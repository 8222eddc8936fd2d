#pragma once
// The options every command shares: what the excitation is (type, level, lengths, rate,
// outputs) and what is written from a recording (inputs, normalisation, crop, organisation,
// true-stereo order, format, folder, file name, harmonic responses, acoustics table). Their
// defaults are the window's values on a first run, and they fill the same MeasurementParams
// and OutputSettings that the window's controls fill, so that a command and the window given
// the same choices compute the same.
#include "analysis/Pipeline.h"
#include "console/CommandLine.h"
#include "measure/MeasurementParams.h"

#include <string>
#include <vector>

// help followed by " (default VALUE)", kept for the program's life (an OptionSpec holds the
// text's address): the help texts print the defaults of settings/Defaults.h. Call it once per
// text, from the initialiser of a static.
const char* helpWithDefault (const std::string& help, const std::string& value);

// The options that describe the excitation.
std::vector<OptionSpec> signalOptionSpecs (bool withRate);

// The options that describe what is written (--inputs is left to each command).
std::vector<OptionSpec> outputOptionSpecs();

// The window's values on a first run (settings/Defaults.h): a 5 s sweep at -6 dB, 0.5 s delay,
// 5 s gap, one output and one input at 48 kHz; normalised, not cropped, one 24-bit WAV file
// named "impulse".
MeasurementParams defaultMeasurementParams();
OutputSettings defaultOutputSettings();

// Sets the fields of params whose options are given (the others keep their values) and
// completes it with completeMeasurementParams. Empty text on success, else the usage message.
std::string readSignalOptions (const ParsedArguments& parsed, MeasurementParams& params);

// Sets the fields of output whose options are given. An output folder that does not exist is
// a usage error: the window would silently write into the current folder instead.
std::string readOutputOptions (const ParsedArguments& parsed, OutputSettings& output);

// The output options that depend on the excitation: --harmonics needs a sweep.
std::string checkOutputOptions (const ParsedArguments& parsed, const MeasurementParams& params);

// How many frames the timeline of params lasts, and where output o's signal starts in it.
long long timelineFrames (const MeasurementParams& params);
long long signalFrames (const MeasurementParams& params);
long long slotFrames (const MeasurementParams& params);

// The excitation as the engine plays it, for the analysis: one MLS period (hookedAlloc,
// the caller frees it) or nullptr for a sweep (which the analysis makes itself).
int16_t* makeMlsPeriod (const MeasurementParams& params);
