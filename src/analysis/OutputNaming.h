#pragma once
// Names of the impulse response files: the folder the user typed (or the current folder),
// the file name as typed, a channel tag per organisation and the format's extension.
//
// Paths are plain UTF-8 texts with '/' as the separator. Naming cannot fail: a folder text
// that names no existing folder sends the files to the current working directory, and a
// file name that cannot be created is the writer's to report.
#include <string>

// Extension of an output format (0 text, 1..3 WAV), without the dot.
const char* fileExtension (int formatIndex);

// The folder every output file goes to: dirText when it is an existing folder (relative
// texts taken from the current working directory), else the current working directory.
std::string outputDirectory (const std::string& dirText);

// "L"/"R" for channel 0/1 when there are at most two channels, else the decimal number.
std::string channelTag (int channel, int count);

std::string makeSingleFile (const std::string& dirText, const std::string& fileText,
                            const std::string& extension);

std::string makePerOutputFile (const std::string& dirText, const std::string& fileText,
                               int output, int numOutputs, const std::string& extension);

// Output tag first, input tag second; "_" between them only when both are numbers.
std::string makePerResponseFile (const std::string& dirText, const std::string& fileText,
                                 int output, int numOutputs, int input, int numInputs,
                                 const std::string& extension);

// The name of a measured path as lists and tables show it: "L → R", "3 → 1".
std::string responsePathName (int output, int numOutputs, int input, int numInputs);

// The path of a file written beside another: suffix put before the extension
// ("a/impulseL.wav", "_H2" -> "a/impulseL_H2.wav").
std::string companionFile (const std::string& path, const std::string& suffix);

// The part of a path after its last '/', as messages show it.
std::string fileNameOf (const std::string& path);

// A file name the user typed without an extension gets the format's ("plot" -> "plot.png");
// one with an extension of its own, even another, is kept as typed. extension without the dot.
std::string withDefaultExtension (const std::string& path, const std::string& extension);
