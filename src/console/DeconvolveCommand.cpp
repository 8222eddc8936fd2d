// quorvel deconvolve: impulse responses from a recording of the excitation made anywhere.
// The recording is read into 16-bit frames as the window records a device, laid out on the
// measurement's timeline (directly, or from the signal's start that --align finds, less the
// pre-roll), and analysed by the window's own processRecording.
#include "analysis/Pipeline.h"
#include "common/HookedAlloc.h"
#include "console/Commands.h"
#include "console/CommandLine.h"
#include "console/ConsoleSummary.h"
#include "console/Json.h"
#include "console/MeasurementOptions.h"
#include "console/RecordingFile.h"
#include "console/SignalAlignment.h"
#include "measure/MeasurementEngine.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <type_traits>

namespace
{
const char* const command = "deconvolve";

std::string milliseconds (double seconds)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.1f ms", seconds * 1000.0);
    return text;
}

std::vector<OptionSpec> optionSpecs()
{
    auto specs = signalOptionSpecs (true);
    specs.push_back ({ "align", 0, nullptr, "find where the signal starts in the recording; the responses\nbegin a pre-roll before its arrival (see below)" });
    specs.push_back ({ "inputs", 0, "N", "analyse the first N channels of the recording (default: all)" });
    for (const auto& spec : outputOptionSpecs())
        specs.push_back (spec);
    specs.push_back ({ "help", 'h', nullptr, "show this help" });
    return specs;
}

std::string helpText()
{
    return "Usage: quorvel deconvolve [OPTIONS] RECORDING.wav\n"
           "\n"
           "Turns a recording of the excitation that 'quorvel signal' (or the window) plays\n"
           "with the same options into impulse responses, and writes the files the window\n"
           "would write. Each channel of the recording is one input. Without --align the\n"
           "recording must start with the signal file; with --align it may start earlier.\n"
           "\n"
           "With --align the responses begin " + milliseconds (alignmentPreRollSeconds) + " before the arrival that is found\n"
           "(the pre-roll), as if measured through a device with that much latency, so that\n"
           "what comes before the arrival is kept: the pre-ringing of a converter's linear-\n"
           "phase anti-alias filters (some tens of samples: about 1 ms at 44.1 kHz, 5 ms at\n"
           "8 kHz) and the rise of a band-limited arrival. It stays clear of the sweep's 2nd\n"
           "harmonic, which arrives at least 70 ms before for a sweep of 1 s or longer;\n"
           "shorter sweeps get a fifth of the 2nd harmonic's lead, MLS at most an eighth\n"
           "of the period. The detected start and the pre-roll are reported.\n"
           "\n"
           "Options:\n"
           + describeOptions (optionSpecs())
           + "\nExit status: 0 when every file was written, 1 when the recording cannot be\n"
             "analysed or a file cannot be written (nothing is left then), 2 for a usage error.\n";
}

std::string secondsText (long long frames, int rate)
{
    char text[32];
    std::snprintf (text, sizeof (text), "%.3f s", static_cast<double> (frames) / rate);
    return text;
}
} // namespace

int runDeconvolveCommand (const Arguments& arguments, std::ostream& out, std::ostream& err)
{
    ParsedArguments parsed;
    if (const int status = parseCommandLine (command, optionSpecs(), arguments, helpText(), out, err, parsed); status >= 0)
        return status;

    if (parsed.positional.size() != 1)
        return reportUsageError (err, command, parsed.positional.empty() ? "the recording (a WAV file) is missing"
                                                                         : "one recording, not " + std::to_string (parsed.positional.size()));
    const auto& path = parsed.positional.front();

    auto params = defaultMeasurementParams();
    auto output = defaultOutputSettings();
    int inputs = 0;
    for (const auto& problem : { readSignalOptions (parsed, params), readOutputOptions (parsed, output),
                                 readInteger (parsed, "inputs", 1, 16, inputs) })
        if (! problem.empty())
            return reportUsageError (err, command, problem);

    for (const auto& problem : { checkMeasurementParams (params), checkOutputOptions (parsed, params) })
        if (! problem.empty())
            return reportUsageError (err, command, problem);

    // No output may replace the recording, nor another output: with --inputs unknown, the
    // names of every count of channels the recording may have are checked.
    for (int count = inputs > 0 ? inputs : 1; count <= (inputs > 0 ? inputs : 16); ++count)
    {
        params.numRecChan = count;
        if (auto problem = sameFileError (responseFiles (params, output), { { "the recording", path } }); ! problem.empty())
            return reportUsageError (err, command, problem);
    }

    // --- the recording --------------------------------------------------------------------
    RecordingFile recording;
    Failure error;
    if (! readRecordingFile (path, recording, error, params.floatResolution))
        return reportFailure (err, command, error);

    if (recording.sampleRate != params.sampleRate)
        return reportFailure (err, command, path + " is recorded at " + std::to_string (recording.sampleRate)
                                                + " Hz, the signal is at " + std::to_string (params.sampleRate)
                                                + " Hz (--rate); record at the signal's rate");

    if (inputs > recording.numChannels)
        return reportUsageError (err, command, "--inputs " + std::to_string (inputs) + ": " + path + " has only "
                                                  + std::to_string (recording.numChannels) + " channel"
                                                  + (recording.numChannels == 1 ? "" : "s"));
    params.numRecChan = inputs > 0 ? inputs : recording.numChannels;

    // --- where the timeline starts in the recording ----------------------------------------
    const bool align = parsed.has ("align");
    long long timelineStart = 0;
    long long signalStart = params.initDelaySamples;
    long long preRoll = 0;

    if (align)
    {
        const auto search = recording.floatFrames != nullptr
                                ? findSignalStart (params, recording.floatFrames, recording.numChannels, recording.numFrames)
                                : findSignalStart (params, recording.frames, recording.numChannels, recording.numFrames);
        if (! search.found)
            return reportFailure (err, command, path + ": " + search.error);
        signalStart = search.signalStart;
        // The responses' lag 0 lies the pre-roll before the arrival; the timeline's frame 0
        // lies the initial delay before that.
        preRoll = alignmentPreRollFrames (params);
        timelineStart = signalStart - preRoll - params.initDelaySamples;
    }
    else
    {
        const auto needed = params.initDelaySamples + slotFrames (params) * (params.numPlayChan - 1) + signalFrames (params);
        if (recording.numFrames < needed)
            return reportFailure (err, command, path + " is too short: it lasts " + secondsText (recording.numFrames, params.sampleRate)
                                                    + ", the signal of these settings ends at " + secondsText (needed, params.sampleRate));
    }

    // The recording laid out on the timeline: frame 0 is where the window's recording would
    // start. Frames before the recording's first read as silence.
    HookedBlock<int16_t> aligned;
    HookedBlock<float> alignedFloats;
    const int16_t* frames = recording.frames;
    const float* floatFrames = recording.floatFrames;
    long long numFrames = recording.numFrames;
    if (timelineStart != 0)
    {
        numFrames = recording.numFrames - timelineStart;
        const auto channels = static_cast<std::size_t> (recording.numChannels);
        const long long skipped = timelineStart < 0 ? -timelineStart : 0;
        const auto shift = [&] (auto source, auto& block)
        {
            using Sample = std::remove_const_t<std::remove_pointer_t<decltype (source)>>;
            block.data = hookedAllocArray<Sample> (static_cast<std::size_t> (numFrames) * channels);
            if (block.data == nullptr)
                return false;
            std::fill (block.data, block.data + static_cast<std::size_t> (skipped) * channels, Sample {});
            std::copy (source + static_cast<std::size_t> (timelineStart + skipped) * channels,
                       source + static_cast<std::size_t> (timelineStart + numFrames) * channels,
                       block.data + static_cast<std::size_t> (skipped) * channels);
            return true;
        };
        if (! (floatFrames != nullptr ? shift (floatFrames, alignedFloats) : shift (frames, aligned)))
            return reportFailure (err, command, "not enough memory for " + path);
        frames = aligned.data;
        floatFrames = alignedFloats.data;
    }

    HookedBlock<int16_t> mlsPeriod { makeMlsPeriod (params) };
    if (params.isMls && mlsPeriod.data == nullptr)
        return reportFailure (err, command, outOfMemoryMessage);

    RecordingView view;
    view.recordBuffer = frames;
    view.floatBuffer = floatFrames;
    view.numDeviceInputs = recording.numChannels;
    view.totalSamples = static_cast<int> (numFrames);
    view.slotSamples = static_cast<int> (slotFrames (params));
    view.mlsSequence = mlsPeriod.data;

    // --- the analysis ----------------------------------------------------------------------
    const auto result = processRecording (params, view, output);
    if (! result.success)   // nothing of this run is left
        return reportFailure (err, command, result.error);

    auto summary = summariseAnalysis (result, output);
    summary.clipping = countClipping (params, slotFrames (params), recording.clippedFrames, timelineStart);
    for (const auto& clipped : summary.clipping)
        summary.warnings.push_back (clippingWarning (clipped));

    // A recording that starts less than the pre-roll before the arrival gives silence for what
    // it missed; the system may have put something out there.
    const double rate = params.sampleRate;
    if (align && signalStart < preRoll)
        summary.warnings.push_back ({ WarningCode::lateRecordingStart,
                                      "Warning: the recording starts only " + milliseconds (static_cast<double> (signalStart) / rate)
                                          + " before the arrival, less than the pre-roll of " + milliseconds (static_cast<double> (preRoll) / rate)
                                          + "; the " + milliseconds (static_cast<double> (preRoll - signalStart) / rate)
                                          + " before the recording's start read as silence, and whatever the system put out then is missing."
                                            " Start the recording earlier." });

    if (parsed.has ("json"))
    {
        JsonObject json;
        json.add ("recording", path);
        if (align)
            json.add ("offsetFrames", signalStart).add ("offsetSeconds", static_cast<double> (signalStart) / rate)
                .add ("preRollFrames", preRoll).add ("preRollSeconds", static_cast<double> (preRoll) / rate);
        else
            json.addNull ("offsetFrames").addNull ("offsetSeconds").addNull ("preRollFrames").addNull ("preRollSeconds");
        addSummaryFields (json, summary);
        out << json.text() << "\n";
    }
    else
    {
        if (align)
            out << "Signal found " << secondsText (signalStart, params.sampleRate) << " into the recording (frame "
                << signalStart << ").\n"
                << "Responses begin " << milliseconds (static_cast<double> (preRoll) / rate) << " before the arrival (pre-roll).\n";
        printSummary (out, summary);
    }
    return exitSuccess;
}
