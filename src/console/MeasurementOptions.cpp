/*
 * Turns the command line of a measurement into the two structs that describe it, and works out how
 * many frames its playback takes. Option specs carry the help texts, the default functions build
 * the starting structs, and the readers then overwrite these with what was parsed. Readers and
 * checks report through their returned string: empty means success, anything else is the message
 * for the user. The checks against the excitation type need the params as readSignalOptions left
 * them, so they come after it. Frame counts and the MLS period expect params that have been
 * through completeMeasurementParams.
 */
#include "console/MeasurementOptions.h"

#include "analysis/StagedFiles.h"
#include "common/HookedAlloc.h"
#include "measure/MeasurementEngine.h"
#include "measure/Mls.h"
#include "settings/ChoiceLists.h"
#include "settings/Defaults.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{
// Upper limit for the sweep time, the delay and the gap; the fade is given in milliseconds, so its
// limit is this times 1000, or 3,600,000.
constexpr double longestSeconds = 3600.0;

// The position in each of these lists is the stored value, so their order must not change: "mls"
// is 1 and sets isMls, "float" is 1 and sets floatResolution, and the other two lists index
// outFileFmt and formatIndex.
const std::vector<std::string> typeNames { "sweep", "mls" };
const std::vector<std::string> organisationNames { "single", "per-output", "per-response" };
const std::vector<std::string> formatNames { "txt", "wav16", "wav24", "wav32" };
const std::vector<std::string> resolutionNames { "16", "float" };

// Uses %g because std::to_string would print a double with six decimals: 20.0 becomes "20" here,
// not "20.000000". Six significant digits with sign and exponent fit easily in the 32 characters.
std::string decimalText (double value)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%g", value);
    return text;
}

std::vector<std::string> trueStereoNames()
{
    return { ChoiceLists::trueStereoFmtItems.begin(), ChoiceLists::trueStereoFmtItems.end() };
}

// The true-stereo order as the option takes it, "LL,LR,RL,RR".
std::string withoutSpaces (std::string text)
{
    // std::remove only moves the kept characters forward and returns their new end; erase then
    // cuts off the leftover tail.
    text.erase (std::remove (text.begin(), text.end(), ' '), text.end());
    return text;
}
} // namespace

// Returns a pointer that stays valid until the program's static objects are destroyed, as an
// option spec holds its help as a bare pointer. Every call adds a string that is not dropped
// before then, so call it from specs that are built once, not from code that runs repeatedly.
const char* helpWithDefault (const std::string& help, const std::string& value)
{
    // Each string sits behind its own unique_ptr, so its characters stay put when the vector
    // grows. With plain strings in the vector, short texts stored inside the string object would
    // move and leave earlier pointers dangling.
    static std::vector<std::unique_ptr<std::string>> texts;
    texts.push_back (std::make_unique<std::string> (help + " (default " + value + ")"));
    return texts.back()->c_str();
}

std::vector<OptionSpec> signalOptionSpecs (bool withRate)
{
    // Static, so the help texts are composed on the first call only; later calls copy the finished
    // list.
    static const std::vector<OptionSpec> signalSpecs {
        { "type", 0, "sweep|mls", helpWithDefault ("excitation: exponential sine sweep or MLS", typeNames[Defaults::isMls ? 1 : 0]) },
        { "level", 0, "DB", helpWithDefault ("level of the excitation, -96 to 0 dB", std::to_string (Defaults::levelDb)) },
        { "seconds", 0, "S", helpWithDefault ("sweep time in seconds", Defaults::sweepSecondsText) },
        { "mls-order", 0, "N", helpWithDefault ("MLS register order 8 to 20, length 2^N - 1", std::to_string (Defaults::mlsOrder)) },
        { "reps", 0, "N", helpWithDefault ("MLS periods played, 2 to 10; the first one is not analysed", std::to_string (Defaults::mlsRepetitions)) },
        { "delay", 0, "S", helpWithDefault ("initial delay before the first output's signal", Defaults::initialDelaySecondsText) },
        { "gap", 0, "S", helpWithDefault ("silence after each output's signal", Defaults::gapSecondsText) },
        { "outputs", 0, "N", helpWithDefault ("outputs measured one after another, 1 to 16", std::to_string (Defaults::numPlayChan)) },
        { "averages", 0, "N", helpWithDefault ("sweeps per output, played back to back and averaged, 1 to "
                                                   + std::to_string (Defaults::maxAverages),
                                               std::to_string (Defaults::averages)) },
        { "start-freq", 0, "HZ", helpWithDefault ("frequency the sweep starts at", decimalText (Defaults::sweepStartHz)) },
        { "end-freq", 0, "HZ", "frequency the sweep ends at (default: half the rate)" },
        { "fade", 0, "MS", helpWithDefault ("fade in and out of the sweep, in milliseconds", decimalText (Defaults::sweepFadeMs)) },
        { "resolution", 0, "16|float", helpWithDefault ("samples played and recorded on the 16-bit grid or as\n32-bit floats",
                                                        resolutionNames[Defaults::floatResolution ? 1 : 0]) },
    };
    // The help of --end-freq is written by hand rather than built from the constant, so a changed
    // default has to stop the build here.
    static_assert (Defaults::sweepEndHz == 0.0, "the help of --end-freq describes this default");
    static const OptionSpec rateSpec { "rate", 0, "HZ", helpWithDefault ("sample rate, 8000 to 768000 Hz", std::to_string (Defaults::sampleRateHz)) };

    // A copy, because the static list is shared by all calls: appending the rate to it would show
    // --rate to callers that asked for none.
    auto specs = signalSpecs;
    if (withRate)
        specs.push_back (rateSpec);
    return specs;
}

std::vector<OptionSpec> outputOptionSpecs()
{
    // The switches print what the default does: normalised unless --no-normalize, cropped
    // only with --crop, the current folder unless --dir.
    static_assert (Defaults::normalise && ! Defaults::autoCrop && Defaults::folder[0] == '\0',
                   "the help texts of --no-normalize, --crop and --dir describe these defaults");
    static const std::vector<OptionSpec> specs {
        { "no-normalize", 0, nullptr, "keep the responses' level (default: normalise to 0 dBFS)" },
        { "crop", 0, "DB", "crop every response to the range above DB below the peak, -1 to -200" },
        { "files", 0, "ORG", helpWithDefault ("single (one file with all responses), per-output or\nper-response (one mono file each)",
                                              organisationNames[Defaults::fileOrganisation]) },
        { "order", 0, "ORDER", helpWithDefault ("channel order of a 2 x 2 single file: \"LL,LR,RL,RR\",\n\"LL,RR,LR,RL\" or \"LL,LR,RR,RL\"",
                                                withoutSpaces (ChoiceLists::trueStereoFmtItems[Defaults::trueStereoIndex])) },
        { "format", 0, "FMT", helpWithDefault ("txt, wav16, wav24 or wav32 (float)", formatNames[Defaults::formatIndex]) },
        { "dir", 'o', "DIR", "folder of the files, which must exist (default: the current folder)" },
        { "name", 0, "NAME", helpWithDefault ("file name the files' names start with", Defaults::fileName) },
        { "harmonics", 0, nullptr, "sweep only: also write the responses of harmonics 2 to 5,\nnamed like the responses' files with _H2 ... _H5 added" },
        { "acoustics", 0, nullptr, "also write the room-acoustic parameters of the responses as\nNAME_acoustics.csv beside the files" },
        { "reference", 0, "N", "input N carries a loopback of the measured output: the responses\nare timed from it, its own are not written (default: none)" },
        { "calibration", 0, "FILE", "the measuring chain's response (lines \"Hz dB [degrees]\"),\ntaken out of the magnitude and phase (default: none)" },
        { "calibrate-responses", 0, nullptr, "also correct the written responses by the calibration file" },
        { "json", 0, nullptr, "print the summary as one JSON object" },
    };
    return specs;
}

// The settings go in first and completeMeasurementParams runs last, so it sees the final values. A
// field assigned after that call would not be reflected in what it worked out.
MeasurementParams defaultMeasurementParams()
{
    MeasurementParams params;
    params.sampleRate = Defaults::sampleRateHz;
    params.numPlayChan = Defaults::numPlayChan;
    params.numRecChan = Defaults::numRecChan;
    params.isMls = Defaults::isMls;
    params.sweepTime = static_cast<float> (Defaults::sweepSeconds);
    params.ampDb = static_cast<float> (Defaults::levelDb);
    params.mlsBits = Defaults::mlsOrder;
    params.mlsPeriods = Defaults::mlsRepetitions - 1;   // the first period is not analysed
    params.initDelay = static_cast<float> (Defaults::initialDelaySeconds);
    params.gapDelay = static_cast<float> (Defaults::gapSeconds);
    // The measurement options start at their defaults in the struct itself.
    completeMeasurementParams (params);
    return params;
}

// calibrationFile and calibrateResponses are not set here and keep what the struct itself gives
// them.
OutputSettings defaultOutputSettings()
{
    OutputSettings output;
    output.normalize = Defaults::normalise;
    output.autoCrop = Defaults::autoCrop;
    output.cropThreshDb = static_cast<float> (Defaults::cropThresholdDb);
    output.outFileFmt = Defaults::fileOrganisation;
    output.formatIndex = Defaults::formatIndex;
    output.trueStereoIndex = Defaults::trueStereoIndex;
    output.dirText = Defaults::folder;
    output.fileText = Defaults::fileName;
    output.writeHarmonics = Defaults::writeHarmonics;
    output.writeAcoustics = Defaults::writeAcoustics;
    return output;
}

// Reads into local copies and writes to params only once every option has passed, so params is
// unchanged when a message is returned. The copies start from the current params, which therefore
// serve as the defaults. --reference is read here although outputOptionSpecs declares it, because
// its value belongs to the measurement.
std::string readSignalOptions (const ParsedArguments& parsed, MeasurementParams& params)
{
    int type = params.isMls ? 1 : 0;
    double level = static_cast<double> (params.ampDb), seconds = static_cast<double> (params.sweepTime);
    double delay = static_cast<double> (params.initDelay), gap = static_cast<double> (params.gapDelay);
    // The user counts all periods played, the struct only the analysed ones: mlsPeriods 1 shows as
    // reps 2, and the assignment below takes the one off again.
    int order = params.mlsBits, reps = params.mlsPeriods + 1, outputs = params.numPlayChan, rate = params.sampleRate;
    int averages = params.averages, reference = params.referenceInput, resolution = params.floatResolution ? 1 : 0;
    double startFreq = params.sweepStartHz, endFreq = params.sweepEndHz, fade = static_cast<double> (params.sweepFadeMs);

    // The list is built in full before the loop starts, so all the readers run, from top to
    // bottom. With several bad options the message of the topmost one is returned.
    for (const auto& problem : {
             readChoice (parsed, "type", typeNames, type),
             readNumber (parsed, "level", -96.0, 0.0, level),
             readNumber (parsed, "seconds", 0.001, longestSeconds, seconds),
             readInteger (parsed, "mls-order", ChoiceLists::minMlsBits, ChoiceLists::maxMlsBits, order),
             readInteger (parsed, "reps", ChoiceLists::minReps, ChoiceLists::maxReps, reps),
             readNumber (parsed, "delay", 0.0, longestSeconds, delay),
             readNumber (parsed, "gap", 0.0, longestSeconds, gap),
             readInteger (parsed, "outputs", 1, ChoiceLists::numChannelItems, outputs),
             readInteger (parsed, "rate", 8000, 768000, rate),
             readInteger (parsed, "averages", 1, Defaults::maxAverages, averages),
             readInteger (parsed, "reference", 1, ChoiceLists::numChannelItems, reference),
             readChoice (parsed, "resolution", resolutionNames, resolution),
             readNumber (parsed, "start-freq", 0.001, 1.0e6, startFreq),
             readNumber (parsed, "end-freq", 0.001, 1.0e6, endFreq),
             readNumber (parsed, "fade", 0.0, longestSeconds * 1000.0, fade) })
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
    params.averages = averages;
    params.referenceInput = reference;
    params.floatResolution = resolution == 1;
    params.sweepStartHz = startFreq;
    params.sweepEndHz = endFreq;
    params.sweepFadeMs = static_cast<float> (fade);
    // Has to run again after the assignments, since the rate, times and MLS order may differ from
    // those params was last completed with.
    completeMeasurementParams (params);
    return {};
}

// Writes to output as it goes, unlike readSignalOptions, so after a non-empty result some fields
// may already be changed; use output only when the returned string is empty. The switches work in
// one direction: leaving one out keeps the value output came with.
std::string readOutputOptions (const ParsedArguments& parsed, OutputSettings& output)
{
    if (parsed.has ("no-normalize"))
        output.normalize = false;
    if (parsed.has ("harmonics"))
        output.writeHarmonics = true;
    if (parsed.has ("acoustics"))
        output.writeAcoustics = true;
    if (parsed.has ("calibrate-responses"))
        output.calibrateResponses = true;

    // A double for readNumber, as the field is a float; it is copied back only if --crop was
    // given.
    double crop = static_cast<double> (output.cropThreshDb);
    for (const auto& problem : {
             readNumber (parsed, "crop", -200.0, -1.0, crop),
             readChoice (parsed, "files", organisationNames, output.outFileFmt),
             readChoice (parsed, "order", trueStereoNames(), output.trueStereoIndex),
             readChoice (parsed, "format", formatNames, output.formatIndex) })
        if (! problem.empty())
            return problem;

    // Giving a threshold also turns cropping on: "--crop -60" sets autoCrop and a cropThreshDb of
    // -60.
    if (parsed.has ("crop"))
    {
        output.autoCrop = true;
        output.cropThreshDb = static_cast<float> (crop);
    }

    if (const auto* name = parsed.value ("name"))
    {
        // A slash would make part of the name a folder, so that "take/one" would lead away from
        // the folder chosen by --dir.
        if (name->empty() || name->find ('/') != std::string::npos)
            return "--name '" + *name + "': a file name, without '/', is needed";
        output.fileText = *name;
    }

    if (const auto* file = parsed.value ("calibration"))
    {
        // An empty argument is shown as '' in the message, which would otherwise have a blank
        // where the path belongs.
        if (! isRegularFile (*file))
            return "--calibration " + (file->empty() ? std::string ("''") : *file) + ": no such file";
        output.calibrationFile = *file;
    }
    // Comes after --calibration has been stored, and looks at output rather than at the parsed
    // options, so a calibration file that output already held is enough.
    if (output.calibrateResponses && output.calibrationFile.empty())
        return "--calibrate-responses needs a calibration file (--calibration FILE)";

    if (const auto* dir = parsed.value ("dir"))
    {
        // The folder must already exist; it is not created here.
        if (! isFolder (*dir))
            return "--dir " + (dir->empty() ? std::string ("''") : *dir) + ": no such folder";
        output.dirText = *dir;
    }
    return {};
}

// Refuses options that have no meaning for an MLS measurement. The type is taken from params, so
// it holds whether it came from --type or from the default. What counts is that the option was
// given, not its value: "--type mls --averages 1" is refused too.
std::string checkOutputOptions (const ParsedArguments& parsed, const MeasurementParams& params)
{
    if (parsed.has ("harmonics") && params.isMls)
        return "--harmonics needs a sweep (--type sweep): an MLS measurement holds no harmonic responses";
    if (params.isMls)
        for (const char* sweepOnly : { "averages", "start-freq", "end-freq", "fade" })
            if (parsed.has (sweepOnly))
                return std::string ("--") + sweepOnly + " needs a sweep (--type sweep): an MLS measurement repeats its sequence instead";
    return {};
}

// Length of one output's signal without the silence after it. For sweeps of 48000 samples with a
// gap of 24000, three averages give 3 * 72000 - 24000 = 192000 frames. For an MLS the unanalysed
// first period is added back: mlsPeriods 1 and a length of 65535 give 131070. The sums are done in
// long long, as 16 outputs of 192,000,000 frames already exceed a 32-bit int.
long long signalFrames (const MeasurementParams& p)
{
    // Averaged sweeps play back to back, each followed by the gap: the last one ends the gap
    // before the slot does.
    const long long sweeps = std::max (1, sweepsPerSlot (p));
    return p.isMls ? (static_cast<long long> (p.mlsPeriods) + 1) * p.mlsLength
                   : sweeps * (static_cast<long long> (p.sweepSamples) + p.gapSamples) - p.gapSamples;
}

// One output's share of the timeline, with the closing gap that signalFrames leaves out: 192000 +
// 24000 = 216000 in the example above.
long long slotFrames (const MeasurementParams& p) { return signalFrames (p) + p.gapSamples; }

long long timelineFrames (const MeasurementParams& p)
{
    // The initial delay occurs once, while every output, the last one included, has its gap. With
    // a delay of 48000 and two slots of 216000 this makes 480000 frames.
    return p.initDelaySamples + slotFrames (p) * p.numPlayChan;
}

// Makes a single period, which has to be repeated mlsPeriods + 1 times to fill signalFrames. The
// caller owns the buffer and must release it in the way that matches hookedAllocArray. A null
// result means either that params describe no MLS or that the allocation failed; isMls and
// mlsLength tell the two apart.
int16_t* makeMlsPeriod (const MeasurementParams& p)
{
    if (! p.isMls || p.mlsLength <= 0)
        return nullptr;
    auto* period = hookedAllocArray<int16_t> (static_cast<std::size_t> (p.mlsLength));
    if (period != nullptr)
    {
        std::memset (period, 0, static_cast<std::size_t> (p.mlsLength) * sizeof (int16_t));
        // The buffer is sized by mlsLength but the sequence is chosen by mlsBits, so the two must
        // agree: order 16 goes with 65535 samples.
        generateMls (p.mlsBits, mlsLevel (p.ampLinear), period);
    }
    return period;
}
