/*
 * Builds synthetic recordings for the analysis and reads result files back for comparison. A make
 * function fills in the parameters and the frame counts, generates the sweep or MLS signal, and
 * passes it to recordThroughPaths, which needs those counts already set. The result is handed to
 * the analysis through view(). Files can be decoded by two independent readers into the same
 * WavContents, while ScratchFolder holds them for the length of a test and outputTo points the
 * output settings at it.
 */
#pragma once
// Measurements made without a device: the timeline as the engine plays it, passed through
// known responses (sparse FIR filters, one per output and input) into a 16-bit recording,
// and WAV files read back with our reader and with libsndfile.
#include "afile/WaveNativeFileIn.h"
#include "analysis/Pipeline.h"
#include "common/HookedAlloc.h"
#include "measure/Mls.h"

#include <sndfile.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace fs = std::filesystem;

// Taps (index, value) of the path from one output to one input.
using Taps = std::vector<std::pair<int, float>>;
using PathTaps = std::function<Taps (int output, int input)>;

// The sample counts are per channel. record is interleaved and holds totalSamples *
// numDeviceInputs values; mls holds a single period and stays empty for a sweep.
struct SyntheticMeasurement
{
    MeasurementParams params;
    int numDeviceInputs = 0;
    int slotSamples = 0;
    int totalSamples = 0;
    int signalSamples = 0;
    std::vector<int16_t> record;
    std::vector<int16_t> mls;

    RecordingView view() const
    {
        // Built from raw pointers into record and mls, so this object must outlive the view and
        // its vectors must not be resized meanwhile.
        return { record.data(), numDeviceInputs, totalSamples, slotSamples, params.isMls ? mls.data() : nullptr };
    }
};

inline int toSamples (int rate, float seconds)
{
    // Rounds to the nearest sample, since truncating could lose one when the float product falls
    // just below a whole number.
    return static_cast<int> (std::round (static_cast<float> (rate) * seconds));
}

// The played signal of one output (16-bit) and the recording that the paths make of it.
inline void recordThroughPaths (SyntheticMeasurement& m, const std::vector<int16_t>& signal, const PathTaps& paths)
{
    const auto& p = m.params;
    // Contributions are summed in double and rounded and limited once at the end, so overlapping
    // paths that cancel are not clipped on the way.
    std::vector<double> mix (static_cast<size_t> (m.totalSamples) * static_cast<size_t> (m.numDeviceInputs), 0.0);

    // paths is asked for every device input, including those beyond numRecChan.
    for (int o = 0; o < p.numPlayChan; ++o)
        for (int i = 0; i < m.numDeviceInputs; ++i)
            for (const auto& [delay, gain] : paths (o, i))
                for (size_t n = 0; n < signal.size(); ++n)
                {
                    // Outputs play one after another, one slot each. With an initial delay of 100,
                    // slots of 1000 and a tap at 5, the first sample of output 1 lands on frame
                    // 1105. A response longer than the gap runs on into the next slot.
                    const long frame = p.initDelaySamples + o * m.slotSamples + delay + static_cast<long> (n);
                    // What would ring past the end of the recording is dropped.
                    if (frame < m.totalSamples)
                        mix[static_cast<size_t> (frame) * static_cast<size_t> (m.numDeviceInputs) + static_cast<size_t> (i)]
                            += gain * signal[n];
                }

    m.record.resize (mix.size());
    // The limit comes before the cast because converting an out-of-range double to int16_t is
    // undefined; loud sums saturate instead.
    std::transform (mix.begin(), mix.end(), m.record.begin(), [] (double v)
                    { return static_cast<int16_t> (std::clamp (std::round (v), -32768.0, 32767.0)); });
}

inline SyntheticMeasurement makeSweepMeasurement (int rate, float sweepTime, float gap, float delay,
                                                  int outputs, int inputs, int deviceInputs, const PathTaps& paths)
{
    SyntheticMeasurement m;
    auto& p = m.params;
    p.sampleRate = rate;
    p.numPlayChan = outputs;
    p.numRecChan = inputs;
    p.isMls = false;
    p.sweepTime = sweepTime;
    p.sweepSamples = toSamples (rate, sweepTime);
    p.ampLinear = 1.0f;
    p.initDelay = delay;
    p.initDelaySamples = toSamples (rate, delay);
    p.gapDelay = gap;
    p.gapSamples = toSamples (rate, gap);
    p.sweep = SweepGenerator { static_cast<double> (rate), 20.0, rate * 0.5, static_cast<double> (sweepTime), 1.0 };

    m.numDeviceInputs = deviceInputs;
    // The length comes from the generator rather than from sweepSamples, so it matches the buffer
    // copied below.
    m.signalSamples = p.sweep.numSamples();
    m.slotSamples = m.signalSamples + p.gapSamples;
    // Two outputs with a signal of 48000, a gap of 4800 and a delay of 2400 give slots of 52800
    // and a total of 108000 frames.
    m.totalSamples = m.slotSamples * outputs + p.initDelaySamples;

    // makeSweep hands over a raw buffer, which is copied into signal and then released with
    // hookedFree.
    int16_t* sweep = p.sweep.makeSweep();
    const std::vector<int16_t> signal (sweep, sweep + m.signalSamples);
    hookedFree (sweep);
    recordThroughPaths (m, signal, paths);
    return m;
}

// periods analysed; one more period is played ahead of them.
inline SyntheticMeasurement makeMlsMeasurement (int rate, int bits, int periods, float gap, float delay,
                                                int outputs, int inputs, int deviceInputs, const PathTaps& paths)
{
    SyntheticMeasurement m;
    auto& p = m.params;
    p.sampleRate = rate;
    p.numPlayChan = outputs;
    p.numRecChan = inputs;
    p.isMls = true;
    p.ampLinear = 1.0f;
    p.mlsBits = bits;
    // One period is 2^bits - 1 samples, for example 1023 for 10 bits. bits must stay below 31 for
    // the shift to fit an int.
    p.mlsLength = (1 << bits) - 1;
    p.mlsPeriods = periods;
    p.initDelay = delay;
    p.initDelaySamples = toSamples (rate, delay);
    p.gapDelay = gap;
    p.gapSamples = toSamples (rate, gap);

    // generateMls writes through a bare pointer, so the full period must be allocated first.
    m.mls.resize (static_cast<size_t> (p.mlsLength));
    generateMls (bits, mlsLevel (p.ampLinear), m.mls.data());
    m.numDeviceInputs = deviceInputs;
    // With 10 bits and 4 periods this is 5 * 1023 = 5115 samples. The leading period lets the
    // responses build up, so the analysed ones see a periodic steady state.
    m.signalSamples = (periods + 1) * p.mlsLength;
    m.slotSamples = m.signalSamples + p.gapSamples;
    m.totalSamples = m.slotSamples * outputs + p.initDelaySamples;

    std::vector<int16_t> signal;
    // The bound is inclusive to produce periods + 1 copies, in step with signalSamples.
    for (int j = 0; j <= periods; ++j)
        signal.insert (signal.end(), m.mls.begin(), m.mls.end());
    recordThroughPaths (m, signal, paths);
    return m;
}

// ---- files -----------------------------------------------------------------------------------
struct WavContents
{
    // Stays false unless the file opened and every frame was read, so check it before using the
    // samples.
    bool ok = false;
    int sampleRate = 0, channels = 0, frames = 0, bits = 0;
    std::vector<float> samples;   // interleaved

    float at (int frame, int channel) const
    {
        return samples[static_cast<size_t> (frame) * static_cast<size_t> (channels) + static_cast<size_t> (channel)];
    }

    // Index of the largest magnitude of one channel.
    int peakIndex (int channel) const
    {
        // The strict comparison keeps the earliest of equal peaks. With no frames the result is 0,
        // which is then not a valid index for at().
        int best = 0;
        for (int k = 1; k < frames; ++k)
            if (std::fabs (at (k, channel)) > std::fabs (at (best, channel)))
                best = k;
        return best;
    }
};

inline WavContents readWithOurReader (const std::string& path)
{
    WavContents wav;
    auto* reader = new WaveNativeFileIn;
    if (reader != nullptr && reader->open (path.c_str()))
    {
        wav.sampleRate = reader->getSampleRate();
        wav.channels = reader->getNumChannels();
        wav.frames = reader->getNumFrames();
        wav.bits = reader->getBitsPerSample();
        wav.samples.resize (static_cast<size_t> (wav.frames) * static_cast<size_t> (wav.channels));
        // A short read leaves ok false although the header fields are already filled in.
        wav.ok = reader->readFloats (wav.samples.data(), wav.frames) == wav.frames;
    }
    delete reader;
    return wav;
}

inline WavContents readWithSndfile (const std::string& path)
{
    WavContents wav;
    SF_INFO info {};
    SNDFILE* file = sf_open (path.c_str(), SFM_READ, &info);
    if (file == nullptr)
        return wav;
    wav.sampleRate = info.samplerate;
    wav.channels = info.channels;
    wav.frames = static_cast<int> (info.frames);
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    // Subtypes other than these three are reported as 0 bits.
    wav.bits = subtype == SF_FORMAT_PCM_16 ? 16 : subtype == SF_FORMAT_PCM_24 ? 24 : subtype == SF_FORMAT_FLOAT ? 32 : 0;
    wav.samples.resize (static_cast<size_t> (wav.frames) * static_cast<size_t> (wav.channels));
    // sf_readf_float counts frames, not single values, hence a buffer of frames * channels but a
    // comparison with frames.
    wav.ok = sf_readf_float (file, wav.samples.data(), info.frames) == info.frames;
    sf_close (file);
    return wav;
}

struct ScratchFolder
{
    fs::path path;

    // The process id in the name keeps test programs running at the same time out of each other's
    // folders.
    explicit ScratchFolder (const char* name)
        : path (fs::temp_directory_path() / (std::string (name) + "-" + std::to_string (::getpid())))
    {
        // Clears what an earlier run with the same id may have left, so names() lists only files
        // of this run.
        fs::remove_all (path);
        fs::create_directories (path);
    }
    // Pass the folder by reference: a copy would delete the directory when it goes out of scope.
    ~ScratchFolder() { fs::remove_all (path); }

    std::string file (const std::string& name) const { return (path / name).string(); }

    std::vector<std::string> names() const
    {
        std::vector<std::string> list;
        for (const auto& entry : fs::directory_iterator (path))
            list.push_back (entry.path().filename().string());
        // Directory iteration has no specified order, so sorting makes the list comparable with an
        // expected one.
        std::sort (list.begin(), list.end());
        return list;
    }
};

// Files named "room" in the folder, in an organisation and a format.
inline OutputSettings outputTo (const ScratchFolder& folder, int outFileFmt, int formatIndex)
{
    // Fields not set here keep the defaults of OutputSettings. The directory is passed as text, so
    // the ScratchFolder must still exist when the files are written.
    OutputSettings out;
    out.outFileFmt = outFileFmt;
    out.formatIndex = formatIndex;
    out.dirText = folder.path.string();
    out.fileText = "room";
    return out;
}
