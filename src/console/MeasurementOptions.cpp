#include "console/MeasurementOptions.h"

#include "analysis/StagedFiles.h"
#include "common/HookedAlloc.h"
#include "measure/MeasurementEngine.h"
#include "measure/Mls.h"
#include "settings/ChoiceLists.h"

#include <cstring>

namespace
{
// Defaults: the values the window starts with on a first run.
constexpr double defaultLevelDb = -6.0;
constexpr double defaultSweepSeconds = 5.0;
constexpr int defaultMlsOrder = 15;
constexpr int defaultReps = 2;
constexpr double defaultDelaySeconds = 0.5;
constexpr double defaultGapSeconds = 5.0;
constexpr int defaultRate = 48000;
constexpr double defaultCropDb = -42.0;

constexpr double longestSeconds = 3600.0;

const std::vector<std::string> typeNames { "sweep", "mls" };
const std::vector<std::string> organisationNames { "single", "per-output", "per-response" };
const std::vector<std::string> formatNames { "txt", "wav16", "wav24", "wav32" };

std::vector<std::string> trueStereoNames()
{
    return { ChoiceLists::trueStereoFmtItems.begin(), ChoiceLists::trueStereoFmtItems.end() };
}
} // namespace

std::vector<OptionSpec> signalOptionSpecs (bool withRate)
{
    std::vector<OptionSpec> specs {
        { "type", 0, "sweep|mls", "excitation: exponential sine sweep or MLS (default sweep)" },
        { "level", 0, "DB", "level of the excitation, -96 to 0 dB (default -6)" },
        { "seconds", 0, "S", "sweep time in seconds (default 5)" },
        { "mls-order", 0, "N", "MLS register order 8 to 20, length 2^N - 1 (default 15)" },
        { "reps", 0, "N", "MLS periods played, 2 to 10; the first one is not analysed (default 2)" },
        { "delay", 0, "S", "initial delay before the first output's signal (default 0.5)" },
        { "gap", 0, "S", "silence after each output's signal (default 5)" },
        { "outputs", 0, "N", "outputs measured one after another, 1 to 16 (default 1)" },
    };
    if (withRate)
        specs.push_back ({ "rate", 0, "HZ", "sample rate, 8000 to 768000 Hz (default 48000)" });
    return specs;
}

std::vector<OptionSpec> outputOptionSpecs()
{
    return {
        { "no-normalize", 0, nullptr, "keep the responses' level (default: normalise to 0 dBFS)" },
        { "crop", 0, "DB", "crop every response to the range above DB below the peak, -1 to -200" },
        { "files", 0, "ORG", "single (one file with all responses), per-output or\nper-response (one mono file each) (default single)" },
        { "order", 0, "ORDER", "channel order of a 2 x 2 single file: \"LL,LR,RL,RR\",\n\"LL,RR,LR,RL\" or \"LL,LR,RR,RL\" (default LL,LR,RL,RR)" },
        { "format", 0, "FMT", "txt, wav16, wav24 or wav32 (float) (default wav24)" },
        { "dir", 'o', "DIR", "folder of the files, which must exist (default: the current folder)" },
        { "name", 0, "NAME", "file name the files' names start with (default impulse)" },
        { "harmonics", 0, nullptr, "sweep only: also write the responses of harmonics 2 to 5,\nnamed like the responses' files with _H2 ... _H5 added" },
        { "acoustics", 0, nullptr, "also write the room-acoustic parameters of the responses as\nNAME_acoustics.csv beside the files" },
        { "json", 0, nullptr, "print the summary as one JSON object" },
    };
}

MeasurementParams defaultMeasurementParams()
{
    MeasurementParams params;
    params.sampleRate = defaultRate;
    params.numPlayChan = 1;
    params.numRecChan = 1;
    params.sweepTime = static_cast<float> (defaultSweepSeconds);
    params.ampDb = static_cast<float> (defaultLevelDb);
    params.mlsBits = defaultMlsOrder;
    params.mlsPeriods = defaultReps - 1;
    params.initDelay = static_cast<float> (defaultDelaySeconds);
    params.gapDelay = static_cast<float> (defaultGapSeconds);
    completeMeasurementParams (params);
    return params;
}

OutputSettings defaultOutputSettings()
{
    OutputSettings output;
    output.normalize = true;
    output.autoCrop = false;
    output.cropThreshDb = static_cast<float> (defaultCropDb);
    output.outFileFmt = 0;
    output.formatIndex = 2;
    output.trueStereoIndex = 0;
    output.fileText = "impulse";
    return output;
}

std::string readSignalOptions (const ParsedArguments& parsed, MeasurementParams& params)
{
    int type = params.isMls ? 1 : 0;
    double level = static_cast<double> (params.ampDb), seconds = static_cast<double> (params.sweepTime);
    double delay = static_cast<double> (params.initDelay), gap = static_cast<double> (params.gapDelay);
    int order = params.mlsBits, reps = params.mlsPeriods + 1, outputs = params.numPlayChan, rate = params.sampleRate;

    for (const auto& problem : {
             readChoice (parsed, "type", typeNames, type),
             readNumber (parsed, "level", -96.0, 0.0, level),
             readNumber (parsed, "seconds", 0.001, longestSeconds, seconds),
             readInteger (parsed, "mls-order", ChoiceLists::minMlsBits, ChoiceLists::maxMlsBits, order),
             readInteger (parsed, "reps", ChoiceLists::minReps, ChoiceLists::maxReps, reps),
             readNumber (parsed, "delay", 0.0, longestSeconds, delay),
             readNumber (parsed, "gap", 0.0, longestSeconds, gap),
             readInteger (parsed, "outputs", 1, ChoiceLists::numChannelItems, outputs),
             readInteger (parsed, "rate", 8000, 768000, rate) })
        if (! problem.empty())
            return problem;

    params.sampleRate = rate;
    params.numPlayChan = outputs;
    params.isMls = type == 1;
    // The window reads its times as single-precision numbers from the controls' texts.
    params.sweepTime = static_cast<float> (seconds);
    params.ampDb = static_cast<float> (level);
    params.mlsBits = order;
    params.mlsPeriods = reps - 1;   // the "#Reps" list's "2" is one analysed period
    params.initDelay = static_cast<float> (delay);
    params.gapDelay = static_cast<float> (gap);
    completeMeasurementParams (params);
    return {};
}

std::string readOutputOptions (const ParsedArguments& parsed, OutputSettings& output)
{
    if (parsed.has ("no-normalize"))
        output.normalize = false;
    if (parsed.has ("harmonics"))
        output.writeHarmonics = true;
    if (parsed.has ("acoustics"))
        output.writeAcoustics = true;

    double crop = static_cast<double> (output.cropThreshDb);
    for (const auto& problem : {
             readNumber (parsed, "crop", -200.0, -1.0, crop),
             readChoice (parsed, "files", organisationNames, output.outFileFmt),
             readChoice (parsed, "order", trueStereoNames(), output.trueStereoIndex),
             readChoice (parsed, "format", formatNames, output.formatIndex) })
        if (! problem.empty())
            return problem;

    if (parsed.has ("crop"))
    {
        output.autoCrop = true;
        output.cropThreshDb = static_cast<float> (crop);
    }

    if (const auto* name = parsed.value ("name"))
    {
        if (name->empty() || name->find ('/') != std::string::npos)
            return "--name '" + *name + "': a file name, without '/', is needed";
        output.fileText = *name;
    }

    if (const auto* dir = parsed.value ("dir"))
    {
        if (! isFolder (*dir))
            return "--dir " + (dir->empty() ? std::string ("''") : *dir) + ": no such folder";
        output.dirText = *dir;
    }
    return {};
}

std::string checkOutputOptions (const ParsedArguments& parsed, const MeasurementParams& params)
{
    if (parsed.has ("harmonics") && params.isMls)
        return "--harmonics needs a sweep (--type sweep): an MLS measurement holds no harmonic responses";
    return {};
}

long long signalFrames (const MeasurementParams& p)
{
    return p.isMls ? (static_cast<long long> (p.mlsPeriods) + 1) * p.mlsLength : static_cast<long long> (p.sweepSamples);
}

long long slotFrames (const MeasurementParams& p) { return signalFrames (p) + p.gapSamples; }

long long timelineFrames (const MeasurementParams& p)
{
    return p.initDelaySamples + slotFrames (p) * p.numPlayChan;
}

int16_t* makeMlsPeriod (const MeasurementParams& p)
{
    if (! p.isMls || p.mlsLength <= 0)
        return nullptr;
    auto* period = hookedAllocArray<int16_t> (static_cast<std::size_t> (p.mlsLength));
    if (period != nullptr)
    {
        std::memset (period, 0, static_cast<std::size_t> (p.mlsLength) * sizeof (int16_t));
        generateMls (p.mlsBits, mlsLevel (p.ampLinear), period);
    }
    return period;
}
