#pragma once
// A recording made anywhere, read from a WAV file into the form the analysis reads: 16-bit
// frames, interleaved, converted exactly as the audio callback converts what a device delivers.
#include "common/Failure.h"

#include <cstdint>
#include <string>
#include <vector>

class WaveNativeFileIn;

struct RecordingFile
{
    int16_t* frames = nullptr;   // hookedAlloc; numFrames x numChannels, interleaved
    float* floatFrames = nullptr;   // instead of frames at float resolution: the same on the 16-bit
                                    // scale, off its grid, as the engine records them then
    int numChannels = 0;
    int numFrames = 0;
    int sampleRate = 0;
    // Per channel, the frames whose sample the device would have delivered at or beyond full
    // scale: what the engine counts as clipped during a measurement.
    std::vector<std::vector<int>> clippedFrames;

    RecordingFile() = default;
    ~RecordingFile();
    RecordingFile (const RecordingFile&) = delete;
    RecordingFile& operator= (const RecordingFile&) = delete;
};

// Reads the whole file. False with the failure in error (the reader's own text included in its
// message) when it cannot be opened, read or held in memory, or holds no usable samples.
// floats: read into floatFrames (float resolution), not frames.
bool readRecordingFile (const std::string& path, RecordingFile& recording, Failure& error, bool floats = false);

// The samples a device would deliver for the file's samples, as floats: integer samples of
// b bits divided by 2^(b-1), float samples as they are. count frames of the file's channels.
int readDeviceFloats (WaveNativeFileIn& reader, float* interleaved, int32_t* scratch, int count);
