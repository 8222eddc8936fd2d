#include "console/RecordingFile.h"

#include "afile/WaveNativeFileIn.h"
#include "analysis/FileFailure.h"
#include "analysis/ResponseFile.h"
#include "common/HookedAlloc.h"
#include "measure/MeasurementEngine.h"

#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <sys/stat.h>
#include <vector>

RecordingFile::~RecordingFile()
{
    hookedFree (frames);
    hookedFree (floatFrames);
}

int readDeviceFloats (WaveNativeFileIn& reader, float* interleaved, int32_t* scratch, int count)
{
    // The reader's own float conversion divides 16-bit samples by 32767; a device (and the
    // window's recording of it) sees them divided by 32768. Integers of up to 16 bits are
    // therefore read as 32-bit integers and scaled here; wider integers and float samples
    // come out of readFloats the way a device delivers them.
    if (reader.getBitsPerSample() > 16)
        return reader.readFloats (interleaved, count);

    const int got = reader.readInts (scratch, count);
    const auto n = static_cast<std::size_t> (got > 0 ? got : 0) * static_cast<std::size_t> (reader.getNumChannels());
    for (std::size_t k = 0; k < n; ++k)
        interleaved[k] = static_cast<float> (scratch[k]) * (1.0f / 2147483648.0f);
    return got;
}

bool readRecordingFile (const std::string& path, RecordingFile& recording, Failure& error, bool floats)
{
    // The reader says "Can't open" for every failure of the system's open; these two are
    // told apart here since they are the common ones.
    struct stat info {};
    if (stat (path.c_str(), &info) != 0 || S_ISDIR (info.st_mode))
    {
        const bool folder = S_ISDIR (info.st_mode);
        error = { ! folder && errno == ENOENT ? FailureCode::fileNotFound : FailureCode::cannotReadFile,
                  "cannot read " + path + ": " + (folder ? "it is a folder" : std::strerror (errno)) };
        return false;
    }

    std::unique_ptr<WaveNativeFileIn> reader (new WaveNativeFileIn());
    if (reader == nullptr || ! reader->open (path.c_str()))
    {
        error = { reader != nullptr ? failureCodeOfFile (reader->getErrorCode(), FileStep::reading) : FailureCode::outOfMemory,
                  "cannot read " + path + ": " + (reader != nullptr ? reader->getErrorText() : "Out of memory") };
        return false;
    }

    const int channels = reader->getNumChannels();
    const int total = reader->getNumFrames();
    if (channels <= 0 || total <= 0)
    {
        error = { FailureCode::badInput, path + " holds no samples" };
        return false;
    }

    // The frames pass through the engine's own block function, which records them the way
    // the window's measurement records a device's input.
    EngineState engine;
    const auto samples = static_cast<std::size_t> (total) * static_cast<std::size_t> (channels);
    if (floats)
        engine.recordFloat = hookedAllocArray<float> (samples);
    else
        engine.recordBuffer = hookedAllocArray<int16_t> (samples);
    if (engine.recordBuffer == nullptr && engine.recordFloat == nullptr)
    {
        error = { FailureCode::outOfMemory, "not enough memory for " + path };
        return false;
    }
    engine.numDeviceInputs = channels;
    engine.totalSamples = total;
    resetPlayback (engine);

    constexpr int blockFrames = 4096;
    const auto blockSamples = static_cast<std::size_t> (blockFrames) * static_cast<std::size_t> (channels);
    std::vector<float> interleaved (blockSamples);
    std::vector<int32_t> scratch (blockSamples);
    std::vector<std::vector<float>> planar (static_cast<std::size_t> (channels), std::vector<float> (blockFrames));
    std::vector<const float*> inputs (static_cast<std::size_t> (channels));
    std::vector<std::vector<int>> clipped (static_cast<std::size_t> (channels));

    int done = 0;
    while (done < total)
    {
        const int got = readDeviceFloats (*reader, interleaved.data(), scratch.data(), std::min (blockFrames, total - done));
        if (got <= 0)
        {
            error = { got < 0 ? failureCodeOfFile (reader->getErrorCode(), FileStep::reading) : FailureCode::invalidFile,
                      "cannot read " + path + ": " + (got < 0 ? reader->getErrorText() : "the data ends early") };
            return false;
        }

        for (int c = 0; c < channels; ++c)
        {
            auto& channel = planar[static_cast<std::size_t> (c)];
            for (int k = 0; k < got; ++k)
            {
                const float x = interleaved[static_cast<std::size_t> (k * channels + c)];
                if (! std::isfinite (x))
                {
                    error = { FailureCode::badInput, path + ": " + nonFiniteSampleMessage (c, done + k, reader->getSampleRate()) };
                    return false;
                }
                channel[static_cast<std::size_t> (k)] = x;
                // The engine's rule: beyond the positive 16-bit maximum, or at -1 and below.
                if (x >= 32767.5f / 32768.0f || x <= -1.0f)
                    clipped[static_cast<std::size_t> (c)].push_back (done + k);
            }
            inputs[static_cast<std::size_t> (c)] = channel.data();
        }

        processAudioBlock (engine, inputs.data(), channels, nullptr, 0, got);
        done += got;
    }

    hookedFree (recording.frames);
    hookedFree (recording.floatFrames);
    recording.frames = engine.recordBuffer;
    recording.floatFrames = engine.recordFloat;
    engine.recordBuffer = nullptr;
    engine.recordFloat = nullptr;
    recording.numChannels = channels;
    recording.numFrames = total;
    recording.sampleRate = reader->getSampleRate();
    recording.clippedFrames = std::move (clipped);
    return true;
}
