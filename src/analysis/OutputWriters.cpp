// Text and WAV writers of the impulse responses.
#include "analysis/OutputWriters.h"

#include "afile/WaveNativeFileOut.h"
#include "analysis/OutputNaming.h"
#include "common/HookedAlloc.h"

#include <cstdio>

namespace
{
std::string creatingError (const std::string& path) { return "Error creating file " + path; }
std::string writingError (const std::string& path) { return "Error writing file " + fileNameOf (path); }
}

bool writeTextFile (const std::string& path, const float* const* channels, int frames,
                    int numChannels, std::string& error)
{
    FILE* file = std::fopen (path.c_str(), "w");

    if (file == nullptr)
    {
        error = creatingError (path);
        return false;
    }

    // A full disk shows up in the stream's error flag or, for the last buffer, in fclose.
    bool written = true;

    for (int k = 0; k < frames && written; ++k)
        for (int c = 0; c < numChannels; ++c)
            if (std::fprintf (file, "%g%s", static_cast<double> (channels[c][k]),
                              c + 1 < numChannels ? "\t" : "\n") < 0)
            {
                written = false;
                break;
            }

    written = std::ferror (file) == 0 && written;

    if (std::fclose (file) != 0 || ! written)
    {
        error = writingError (path);
        return false;
    }
    return true;
}

// The channels go to the writer interleaved a slice of frames at a time, through a buffer
// of about 64 KiB: the whole interleaved file never exists in memory.
bool writeWavFile (const std::string& path, const float* const* channels, int frames,
                   int numChannels, int sampleRate, int bits, std::string& error)
{
    if (frames < 0 || numChannels <= 0)
    {
        error = creatingError (path) + " : no samples to write";
        return false;
    }

    constexpr int sliceFloats = 16384;
    const int sliceFrames = numChannels < sliceFloats ? sliceFloats / numChannels : 1;
    const auto sliceSize = static_cast<std::size_t> (sliceFrames) * static_cast<std::size_t> (numChannels);
    float* slice = hookedAllocArray<float> (sliceSize);
    WaveNativeFileOut* writer = slice != nullptr ? createWaveNativeFileOut() : nullptr;

    if (writer == nullptr)
    {
        hookedFree (slice);
        error = creatingError (path) + " : " + afileErrorText (outOfMemory);
        return false;
    }

    if (bits == 32)
        writer->setSampleFormat (formatFloat);

    // A writer without its transfer buffer refuses to open before it creates the file.
    if (! writer->open (path.c_str(), sampleRate, bits, numChannels))
    {
        error = creatingError (path) + " : " + writer->getErrorText();
        delete writer;
        hookedFree (slice);
        return false;
    }

    bool written = true;
    for (int first = 0; written && first < frames; first += sliceFrames)
    {
        const int count = frames - first < sliceFrames ? frames - first : sliceFrames;
        for (int c = 0; c < numChannels; ++c)
        {
            const float* source = channels[c] + first;
            float* dest = slice + c;
            for (int k = 0; k < count; ++k)
                dest[static_cast<std::size_t> (k) * static_cast<std::size_t> (numChannels)] = source[k];
        }
        written = writer->writeFloats (slice, count) == count;
    }

    // The header is completed by close, and the last buffered bytes reach the disk there:
    // a failing close is a failed write too.
    written = written && writer->close();

    if (! written)
        error = writingError (path);

    delete writer;
    hookedFree (slice);
    return written;
}
