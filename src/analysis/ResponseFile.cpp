/*
 * Turns a WAV file into a set of responses, one per channel, and refuses it on the first sample
 * that is not finite. readResponseFile opens the reader, copies interleaved blocks into
 * per-channel arrays, then looks for the stationary noise of each response in parallel, which
 * needs the arrays complete. Callers go by ok: it is set in the last step, so an early return
 * leaves it false with the reason in error.
 */
#include "analysis/ResponseFile.h"

#include "afile/WaveNativeFileIn.h"
#include "analysis/StagedFiles.h"
#include "common/ParallelFor.h"

#include <sys/stat.h>

#include <cmath>
#include <cstdio>
#include <ctime>
#include <new>
#include <vector>

namespace
{
// The file's modification time as local "YYYY-MM-DD HH:MM:SS", empty when unknown.
std::string modificationTime (const std::string& path)
{
    struct stat info {};
    if (stat (path.c_str(), &info) != 0)
        return {};
    std::tm local {};
    if (localtime_r (&info.st_mtime, &local) == nullptr)
        return {};
    char text[32];
    // strftime returns 0 when the text does not fit and then leaves the buffer's contents
    // undefined, so the buffer is used only after a positive count.
    return std::strftime (text, sizeof (text), "%Y-%m-%d %H:%M:%S", &local) > 0 ? text : "";
}
}

// The channel is shown counted from 1, to match the names "Channel 1" onwards, while the frame
// stays counted from 0. Frame 24000 at 48000 Hz reads "Sample 24000 (0.500000 s)"; without a
// positive rate the time is left out.
std::string nonFiniteSampleMessage (int channel, long long frame, int sampleRate)
{
    char seconds[32] = "";
    if (sampleRate > 0)
        std::snprintf (seconds, sizeof (seconds), " (%.6f s)", static_cast<double> (frame) / sampleRate);
    return "Sample " + std::to_string (frame) + seconds + " of channel " + std::to_string (channel + 1)
           + " is not a finite number (NaN or infinity); the file cannot be analysed";
}

ResponseFileResult readResponseFile (const std::string& path, const std::function<bool (double)>& progress)
{
    ResponseFileResult result;
    WaveNativeFileIn reader;
    if (! reader.open (path.c_str()))
    {
        result.error = reader.getErrorText();
        return result;
    }

    const int channels = reader.getNumChannels();
    const int frames = reader.getNumFrames();
    auto& set = result.set;
    set.source = path;
    set.dateTime = modificationTime (path);
    set.sampleRate = reader.getSampleRate();

    try
    {
        set.responses.resize (static_cast<size_t> (channels));
        for (int c = 0; c < channels; ++c)
        {
            auto& response = set.responses[static_cast<size_t> (c)];
            response.name = "Channel " + std::to_string (c + 1);
            response.samples.reserve (static_cast<size_t> (frames));
        }

        constexpr int blockFrames = 4096;
        std::vector<float> block (static_cast<size_t> (blockFrames) * static_cast<size_t> (channels));
        long long framesRead = 0;
        for (int got; (got = reader.readFloats (block.data(), blockFrames)) > 0; framesRead += got)
        {
            // framesRead grows after the loop body, so the share is that of the blocks already
            // stored: a file of 8192 frames, read in full blocks, reports 0 and then 0.5.
            if (progress && ! progress (frames > 0 ? static_cast<double> (framesRead) / frames : 1.0))
            {
                result.error = "Reading stopped";
                result.set = MeasuredResponseSet();
                reader.close();
                return result;
            }
            for (int f = 0; f < got; ++f)
                for (int c = 0; c < channels; ++c)
                {
                    const float x = block[static_cast<size_t> (f) * static_cast<size_t> (channels) + static_cast<size_t> (c)];
                    if (! std::isfinite (x))
                    {
                        result.error = nonFiniteSampleMessage (c, framesRead + f, set.sampleRate);
                        result.set = MeasuredResponseSet();
                        reader.close();
                        return result;
                    }
                    set.responses[static_cast<size_t> (c)].samples.push_back (x);
                }
        }
        // The channels grow in step, so the first one's length speaks for the rest. Fewer samples
        // than the header's frame count means a read that ended early.
        if (set.responses.empty() || set.responses.front().samples.size() < static_cast<size_t> (frames))
        {
            const std::string text = reader.getErrorText();
            result.error = text.empty() ? "Error reading the file's samples" : text;
            reader.close();
            return result;
        }
        // Found once here, on every core, for every figure the views and the acoustics read.
        parallelFor (static_cast<int> (set.responses.size()), [&set] (int c)
        {
            auto& response = set.responses[static_cast<size_t> (c)];
            response.stationaryNoise = detectStationaryNoise (response.samples.data(), static_cast<int> (response.samples.size()),
                                                              set.sampleRate);
        });
    }
    catch (const std::bad_alloc&)
    {
        result.error = "Out of memory";
        result.set = MeasuredResponseSet();
        reader.close();
        return result;
    }

    reader.close();
    set.files = { absolutePath (path) };
    // Channel c maps to response c, the order in which the responses were filled.
    for (int c = 0; c < channels; ++c)
        set.channelResponses.push_back (c);
    result.ok = true;
    return result;
}
