#pragma once
// What a command that wrote impulse responses tells its user: the analysis' summary, the
// files, and the figures a script wants (gain, crop, dropouts, clipping), as text or as one
// JSON object.
#include "analysis/Pipeline.h"
#include "session/MeasurementSession.h"

#include <iosfwd>
#include <string>
#include <vector>

struct ConsoleSummary
{
    std::string summary;                 // the analysis' own summary
    std::vector<std::string> files;      // paths of the written files, in naming order
    bool normalised = false;
    double gainDb = 0.0;
    bool cropped = false;
    double cropStartSeconds = 0.0;
    double cropLengthSeconds = 0.0;
    int dropouts = 0;                    // -1 when the device could not tell
    std::vector<int> repeatedOutputs;    // 0-based: measured again after a dropout
    std::vector<ClippedInput> clipping;
    std::vector<Warning> warnings;       // each text as the user reads it, starting "Warning: "
    std::string calibrationFile;         // the calibration file read, empty for none
    bool responsesCalibrated = false;    // the written responses are corrected by it
    int timeZeroSamples = -1;            // with a loopback reference: the index of time zero in the
    std::vector<int> latencySamples;     // written responses, and each output's latency; else -1
};

// Fills summary, files, the gain and crop figures, the analysis' warnings and the calibration
// file from a successful analysis.
ConsoleSummary summariseAnalysis (const PipelineResult& result, const OutputSettings& output);

// Clipped samples of each measured input during each output's slot, pairs without any left
// out. clippedFrames[c]: the clipped frames of input c, ascending, counted from frame
// timelineStart of the recording, where the timeline (and its initial delay) begins.
std::vector<ClippedInput> countClipping (const MeasurementParams& params, long long slotFrames,
                                         const std::vector<std::vector<int>>& clippedFrames, long long timelineStart);

// The warning the window shows for it.
Warning clippingWarning (const ClippedInput& clipped);

// A file a command reads or writes, as its messages name it ("the recording", "--csv").
struct NamedFile
{
    std::string role;
    std::string path;
};

// The usage error for an output that is the same file as an input or as another output (it
// would replace it), empty when there is none. Compares device and inode for files that exist
// and the resolved path for those that do not yet.
std::string sameFileError (const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs);

// The files processRecording may write with these settings, as named files.
std::vector<NamedFile> responseFiles (const MeasurementParams& params, const OutputSettings& output);

// The first file of the list that cannot be written ("impulse.wav: a folder of that name is
// in the way"), empty when each can be tried.
std::string unwritableFileError (const std::vector<NamedFile>& outputs);

// The JSON fields every summary has: files, gainDb, crop, dropouts, repeatedOutputs (numbered
// from 1), clipping, warnings, summary, calibration ({ file, responsesCorrected }, null without
// a file); with a loopback reference also timeZeroSamples and latency
// ([{"output":1,"samples":512}, ...]).
class JsonObject;
void addSummaryFields (JsonObject& json, const ConsoleSummary& summary);

// The text form: warnings, the analysis' summary, the calibration file (when one was read),
// then each file's path on its own line.
void printSummary (std::ostream& out, const ConsoleSummary& summary);
