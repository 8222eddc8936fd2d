#pragma once
// A set of impulse responses as the results window and the acoustic analysis read them: the
// samples of every response, the name of its path, and what the measurement was. A finished
// measurement hands one over; a WAV file opened for viewing makes one with a response per channel.
#include "analysis/Calibration.h"
#include "analysis/HarmonicDistortion.h"
#include "analysis/NoiseRange.h"
#include "common/Failure.h"

#include <optional>

#include <string>
#include <vector>

struct MeasuredResponse
{
    std::string name;                    // the path, "L → R" or "3 → 1"; "Channel 2" for a file
    int output = -1;                     // measured output and input, -1 when not known
    int input = -1;
    std::vector<float> samples;          // as written to the files (after normalisation and crop)
    std::vector<Warning> warnings;       // this path's own, e.g. its input clipped during its output
    DistortionCurves distortion;         // harmonics over frequency, when the measurement gave them
    // The samples over which this response's noise is stationary, found once from its own
    // samples when the set does not know the measurement's (a file).
    std::optional<SampleRange> stationaryNoise;
};

struct MeasuredResponseSet
{
    std::string source;                  // "Measurement", or the path of the opened file
    std::string folder;                  // where a measurement's files went, empty when not known
    std::string dateTime;                // local time the measurement ended, "2026-12-13 17:41:06"
    std::string type;                    // "Sweep", "MLS", or empty for a file
    double signalSeconds = 0.0;          // length of one output's excitation, 0 when not known
    int sampleRate = 0;
    bool absoluteLevel = false;          // the samples as recorded, no normalisation gain: levels read in dBFS
    double excitedLowHz = 0.0, excitedHighHz = 0.0;   // the sweep's range; 0 when not known (an MLS
                                                      // excites every frequency, a file does not say)
    std::vector<MeasuredResponse> responses;   // output-major: (o, i) at o * numInputs + i
    std::vector<Warning> warnings;       // the whole set's, e.g. dropouts during the run, each text
                                         // as the session words it ("Warning: ...")
    // The samples of every response over which the recording's noise is stationary, when the
    // measurement is known; a file's is found from each response's own samples (see above).
    std::optional<SampleRange> stationaryNoise;
    // The measuring chain's response: the magnitude and phase views show every response
    // corrected by it. None for a set without one.
    std::optional<Calibration> calibration;
    // The WAV files that hold the responses as written (absolute paths), and for each of their
    // channels in turn, file by file, the index of the response it holds. Empty when no WAV file
    // holds them (written as text).
    std::vector<std::string> files;
    std::vector<int> channelResponses;
};

// Where the noise of one response of the set is stationary: its own range, else the set's, else
// not known (null: then it is found from the samples).
inline const SampleRange* stationaryNoiseOf (const MeasuredResponseSet& set, const MeasuredResponse& response)
{
    return response.stationaryNoise ? &*response.stationaryNoise : set.stationaryNoise ? &*set.stationaryNoise : nullptr;
}
