#pragma once
// From a finished recording to impulse response files: every (output, input) part of the
// recording is deconvolved (sweep) or correlated (MLS), the set is optionally normalised
// with one gain and cropped to one common range, and written in one of three
// organisations. Free of any framework code; the main component gathers the inputs and
// shows the outcome.
#include "analysis/Calibration.h"
#include "analysis/HarmonicDistortion.h"
#include "analysis/NoiseRange.h"
#include "common/Failure.h"
#include "measure/MeasurementParams.h"
#include "settings/Defaults.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

// The engine's recording as the analysis reads it (nothing here is changed or owned).
struct RecordingView
{
    const int16_t* recordBuffer = nullptr;  // totalSamples frames of numDeviceInputs samples
    int numDeviceInputs = 0;
    int totalSamples = 0;
    int slotSamples = 0;                    // one output's signals, each followed by the gap
    const int16_t* mlsSequence = nullptr;   // one period as played (MLS only)
    // At float resolution, read instead of recordBuffer: the same frames as floats on the
    // 16-bit scale (full scale 32768), off its grid.
    const float* floatBuffer = nullptr;
};

// What the user chose for the output. Constructed bare it writes the responses as computed
// (Defaults::Bare); the window and the console fill every field.
struct OutputSettings
{
    bool normalize = Defaults::Bare::normalise;
    bool autoCrop = Defaults::autoCrop;
    float cropThreshDb = Defaults::Bare::cropThresholdDb;
    int outFileFmt = Defaults::fileOrganisation;   // 0 one file, 1 one file per output, 2 one mono file per response
    int formatIndex = Defaults::Bare::formatIndex; // 0 text, 1 WAV 16-bit, 2 WAV 24-bit, 3 WAV 32-bit float
    int trueStereoIndex = Defaults::trueStereoIndex;   // channel order of a 2 x 2 single file
    std::string dirText = Defaults::folder;
    std::string fileText = Defaults::Bare::fileName;
    bool writeHarmonics = Defaults::writeHarmonics;   // sweep only: the responses of harmonics 2 .. 5 as
                                                      // sets of their own, "_H2" ... after the file name
    bool writeAcoustics = Defaults::writeAcoustics;   // the room-acoustic parameters as "<file>_acoustics.csv"
    std::string calibrationFile = Defaults::calibrationFile;      // the measuring chain's response, "" for none
    bool calibrateResponses = Defaults::calibrateResponses;       // also correct the written responses by it
};

// Progress and cancellation of a running analysis; either may be left empty. Both are called
// from the analysing threads, so they must be safe to call from any thread.
struct PipelineControl
{
    std::function<void (double fractionDone)> progress;   // 0 ... 1, never decreasing
    std::function<bool()> cancelled;                       // true: stop soon, write nothing
    bool keepResponses = false;                            // hand the responses as written over
    bool distortionCurves = false;                         // sweep only: harmonic levels per response
};

struct PipelineResult
{
    bool success = false;      // everything asked for was written (the summary is the report)
    std::string summary;       // what was applied and written
    std::vector<std::string> writtenNames;  // file names (after the last '/'), in naming order;
                                            // empty on failure: nothing was written
    Failure error;             // on failure: why (outOfMemory: a buffer could not be had;
                               // cancelled: stopped on request, no file of this run is left)
                               // and the message for the "Error" box
    std::vector<Warning> warnings;               // the user's to read first, each text "Warning: ...":
                                                 // an input that recorded silence or only noise
    std::vector<std::vector<float>> responses;   // kept on request: (o, i) at o * numRecChan + i
    std::vector<DistortionCurves> distortion;    // on request, in the same order (sweep only)
    SampleRange stationaryNoise;  // the samples of the written responses whose noise is stationary
    std::optional<Calibration> calibration;   // the calibration file read, when one was given
};

// Message of a run stopped by a buffer that could not be allocated.
extern const char* const outOfMemoryMessage;

// The whole analysis. A calibration file, when given, is read first: one that cannot be read
// or is malformed fails the run (badInput, the reader's text) before anything is analysed.
// With calibrateResponses the responses are corrected by it (calibrationCorrectionFilter)
// before normalisation. The responses are computed on every core (parallelFor); the files are
// the same, byte for byte, whatever the number of threads. On success the summary is also
// logged (tag "Pipeline") when logLevel is above 1. The files are written as one set
// (StagedFiles): a run that fails or is stopped leaves the folder as it found it, and files
// of an earlier run are replaced only by complete ones. Nothing is allocated after return.
PipelineResult processRecording (const MeasurementParams& params, const RecordingView& recording,
                                 const OutputSettings& output, const PipelineControl& control = {});

// Every path a run with these settings may write (the harmonic sets and the acoustics table
// included when asked for), in naming order: for refusing an output that would replace an
// input, or another output, before anything is done.
std::vector<std::string> plannedOutputFiles (const MeasurementParams& params, const OutputSettings& output);

// Message of a run stopped on request.
extern const char* const analysisStoppedMessage;

// Response indices (output * 2 + input) of the four channels of a true-stereo file.
void trueStereoOrder (int itemIndex, int order[4]);
