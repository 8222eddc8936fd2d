// Text and WAV writers of the impulse responses.
#include "analysis/OutputWriters.h"

#include "afile/WaveNativeFileOut.h"
#include "analysis/FileFailure.h"
#include "analysis/OutputNaming.h"
#include "common/HookedAlloc.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace
{
std::string creatingError (const std::string& path) { return "Error creating file " + path; }
std::string writingError (const std::string& path) { return "Error writing file " + fileNameOf (path); }

// " : " and the system's reason for the last failure, when it left one.
std::string systemReason (int code) { return code != 0 ? std::string (" : ") + std::strerror (code) : std::string(); }
}

bool writeTextFile (const std::string& path, const float* const* channels, int frames,
                    int numChannels, Failure& error, const std::string& shownPath)
{
    const auto& shown = shownPath.empty() ? path : shownPath;
    errno = 0;
    FILE* file = std::fopen (path.c_str(), "w");

    if (file == nullptr)
    {
        error = { FailureCode::cannotCreateFile, creatingError (shown) + systemReason (errno) };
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
    int code = written ? 0 : errno;

    if (std::fclose (file) != 0 || ! written)
    {
        code = code != 0 ? code : errno;
        error = { FailureCode::cannotWriteFile, writingError (shown) + systemReason (code) };
        return false;
    }
    return true;
}

// The channels go to the writer interleaved a slice of frames at a time, through a buffer
// of about 64 KiB: the whole interleaved file never exists in memory.
bool writeWavFile (const std::string& path, const float* const* channels, int frames,
                   int numChannels, int sampleRate, int bits, Failure& error, const std::string& shownPath)
{
    const auto& shown = shownPath.empty() ? path : shownPath;
    if (frames < 0 || numChannels <= 0)
    {
        error = { FailureCode::badInput, creatingError (shown) + " : no samples to write" };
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
        error = { FailureCode::outOfMemory, creatingError (shown) + " : " + afileErrorText (outOfMemory) };
        return false;
    }

    if (bits == 32)
        writer->setSampleFormat (formatFloat);

    // A writer without its transfer buffer refuses to open before it creates the file. The
    // file library says "Can't open" or "Can't seek" whatever the system's reason; that is told.
    errno = 0;
    if (! writer->open (path.c_str(), sampleRate, bits, numChannels))
    {
        const auto code = failureCodeOfFile (writer->getErrorCode(), FileStep::creating);
        const bool system = code != FailureCode::outOfMemory && errno != 0;
        error = { code, creatingError (shown) + " : " + (system ? std::strerror (errno) : writer->getErrorText()) };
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
    int code = written ? 0 : errno;

    // The header is completed by close, and the last buffered bytes reach the disk there:
    // a failing close is a failed write too.
    if (written)
    {
        errno = 0;
        written = writer->close();
        code = errno;
    }

    if (! written)
        error = { failureCodeOfFile (writer->getErrorCode(), FileStep::writing), writingError (shown) + systemReason (code) };

    delete writer;
    hookedFree (slice);
    return written;
}
