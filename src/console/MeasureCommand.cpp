// quorvel measure: a whole measurement through an audio device, without the window. The
// device is opened by JUCE's device manager from the same kind of stored state the window
// keeps (type, device, rate, buffer size, active channels), the measurement is the window's
// MeasurementSession, and the main thread runs JUCE's message loop in short slices, updates
// the session and draws a progress line until the session has finished.
#include "analysis/OutputNaming.h"
#include "console/Commands.h"
#include "console/CommandLine.h"
#include "console/ConsoleSummary.h"
#include "console/Json.h"
#include "console/JuceWindowSettings.h"
#include "console/MeasurementOptions.h"
#include "measure/MeasurementEngine.h"
#include "settings/Defaults.h"
#include "session/JuceSessionDevice.h"
#include "session/MeasurementSession.h"

#include "afile/WaveNativeFileOut.h"
#include "analysis/StagedFiles.h"

#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const command = "measure";

// The signal that asked the command to stop (SIGINT for Ctrl-C, SIGTERM), 0 while none did.
std::atomic<int> interruptSignal { 0 };
static_assert (std::atomic<int>::is_always_lock_free, "the signal handler may only touch a lock-free value");

// Does nothing but store the number, since little else is allowed inside a signal handler. The
// main thread polls the value through interruptRequested and does the actual stopping.
extern "C" void onInterrupt (int signal) { interruptSignal.store (signal); }

bool interruptRequested() { return interruptSignal.load() != 0; }

// 128 + the signal, as a shell reports a program that a signal ended: 130 for Ctrl-C, 143 for
// SIGTERM.
int exitInterrupted()
{
    // SIGINT stands in when no signal is recorded, which gives 128 + 2 = 130.
    const int signal = interruptSignal.load();
    return 128 + (signal != 0 ? signal : SIGINT);
}

// Ctrl-C and SIGTERM set the signal while installed; the previous handlers come back after.
struct InterruptHandler
{
    struct sigaction previousInt {}, previousTerm {};

    InterruptHandler()
    {
        // Cleared before the handlers go in: clearing afterwards could wipe out a signal that had
        // just arrived.
        interruptSignal.store (0);
        // The zeroed flags leave out SA_RESTART, so a blocking system call may return early with
        // EINTR when a signal comes in.
        struct sigaction action {};
        action.sa_handler = onInterrupt;
        sigemptyset (&action.sa_mask);
        sigaction (SIGINT, &action, &previousInt);
        sigaction (SIGTERM, &action, &previousTerm);
    }
    ~InterruptHandler()
    {
        // Puts back the actions saved by the constructor, on whichever return path the command
        // leaves.
        sigaction (SIGINT, &previousInt, nullptr);
        sigaction (SIGTERM, &previousTerm, nullptr);
    }
};

std::vector<OptionSpec> optionSpecs()
{
    // The shared signal options come first; the help of "rate" is replaced because here the
    // default comes from the device and not from a fixed number.
    auto specs = signalOptionSpecs (true);
    for (auto& spec : specs)
        if (std::string (spec.name) == "rate")
            spec.help = "sample rate the device is opened at (default: the device's own)";
    // Static, so the text is made once although optionSpecs runs twice per command, for the parser
    // and for helpText.
    static const char* const inputsHelp = helpWithDefault ("inputs recorded, 1 to 16", std::to_string (Defaults::numRecChan));
    specs.push_back ({ "inputs", 0, "N", inputsHelp });
    for (const auto& spec : outputOptionSpecs())
        specs.push_back (spec);
    for (const OptionSpec& spec : std::initializer_list<OptionSpec> {
             { "device-type", 0, "TYPE", "audio device type: jack or alsa (default: the first with a device)" },
             { "device", 0, "NAME", "device of that type (JACK: the client to connect to, e.g. system);\n--list-devices shows them (default: the type's default device)" },
             { "buffer", 0, "FRAMES", "device buffer size (default: the device's)" },
             { "settings", 0, "FILE", "start from the window's stored settings (its Quorvel.xml):\nthe device and every measurement setting; options given override them" },
             { "recording", 0, "FILE", "also write the raw recording as a 16-bit WAV file (32-bit\nfloat with --resolution float), for 'quorvel deconvolve'\nwith the same options" },
             { "list-devices", 0, nullptr, "list the device types and devices, then exit" },
             { "quiet", 'q', nullptr, "no progress line" },
             { "help", 'h', nullptr, "show this help" } })
        specs.push_back (spec);
    return specs;
}

// The option list is taken from the same optionSpecs the parser gets, so an option added there
// shows up in the help without a change here.
std::string helpText()
{
    return "Usage: quorvel measure [OPTIONS]\n"
           "\n"
           "Measures impulse responses through an audio device, as the window's Start does: plays\n"
           "the excitation out of each output in turn, records the inputs, and writes the files.\n"
           "A progress line shows the output playing and the time left, then the analysis.\n"
           "Ctrl-C stops the measurement: the device is closed and no file is left.\n"
           "\n"
           "Options:\n"
           + describeOptions (optionSpecs())
           + "\nExit status: 0 when every file was written, 1 when the device or the measurement\n"
             "failed, 2 for a usage error, 130 when stopped by Ctrl-C, 143 when stopped by SIGTERM.\n";
}

// Sets the lowest count bits and writes them in base 2, the form JUCE's device state uses for
// active channels: 3 gives "111".
std::string channelBits (int count)
{
    juce::BigInteger bits;
    bits.setRange (0, count, true);
    return bits.toString (2).toStdString();
}

// Case is ignored, so "jack" finds "JACK". The type returned belongs to the manager and must not
// outlive it; null means no type has that name.
juce::AudioIODeviceType* findType (juce::AudioDeviceManager& manager, const juce::String& name)
{
    for (auto* type : manager.getAvailableDeviceTypes())
        if (type->getTypeName().equalsIgnoreCase (name))
            return type;
    return nullptr;
}

// A device of the type by its name: exactly, else the one name containing it.
juce::String findDevice (juce::AudioIODeviceType& type, const juce::String& wanted, bool forInput)
{
    // The exact test comes first so that a full name wins even when other names contain it. It
    // minds case, while the partial search below does not. The type must have been scanned before.
    const auto names = type.getDeviceNames (forInput);
    if (names.contains (wanted))
        return wanted;
    juce::String found;
    for (const auto& name : names)
        if (name.containsIgnoreCase (wanted))
        {
            // A second partial match makes the name ambiguous and gives the same empty result as
            // no match: "USB" finds nothing when both "USB One" and "USB Two" exist.
            if (found.isNotEmpty())
                return {};
            found = name;
        }
    return found;
}

void listDevices (juce::AudioDeviceManager& manager, std::ostream& out)
{
    for (auto* type : manager.getAvailableDeviceTypes())
    {
        // JUCE requires a scan before the names of a type can be asked for.
        type->scanForDevices();
        out << type->getTypeName() << ":\n";
        const auto outputs = type->getDeviceNames (false), inputs = type->getDeviceNames (true);
        if (outputs.isEmpty() && inputs.isEmpty())
            out << "  (no devices)\n";
        // Outputs are listed first, then the inputs not among them, so a device with both
        // directions is shown once and without a remark.
        for (const auto& name : outputs)
            out << "  " << name << (inputs.contains (name) ? "" : "  (output only)") << "\n";
        for (const auto& name : inputs)
            if (! outputs.contains (name))
                out << "  " << name << "  (input only)\n";
    }
}

std::string timeText (double seconds)
{
    // Adding 0.5 before the cast rounds to the nearest second for times from zero up: 89.6 becomes
    // 90 and prints as "1:30".
    const auto whole = static_cast<long long> (seconds + 0.5);
    char text[32];
    std::snprintf (text, sizeof (text), "%lld:%02lld", whole / 60, whole % 60);
    return text;
}

// One line, redrawn in place on a terminal.
class ProgressLine
{
public:
    explicit ProgressLine (bool shown) : enabled (shown) {}
    ~ProgressLine() { finish(); }

    void show (const std::string& text)
    {
        // The measuring loop calls this on each pass, so an unchanged text is skipped to avoid
        // needless redrawing.
        if (! enabled || text == last)
            return;
        // The carriage return goes back to the start of the line, and padding to 60 columns covers
        // what a longer earlier text left behind.
        std::fprintf (stderr, "\r%-60s", text.c_str());
        std::fflush (stderr);
        last = text;
    }

    void finish()
    {
        if (enabled && ! last.empty())
            std::fprintf (stderr, "\r%-60s\r", "");
        // An empty last makes a second call, such as the one from the destructor, print nothing.
        last.clear();
    }

private:
    bool enabled;
    std::string last;
};

std::string progressText (const MeasurementSession& session)
{
    if (session.state() == SessionState::measuring)
    {
        // The output index counts from 0, so 1 is added for display: index 0 of 2 shows as "Output
        // 1 of 2".
        const auto progress = session.measureProgress();
        return "Output " + std::to_string (progress.output + 1) + " of " + std::to_string (progress.numOutputs)
               + "   " + timeText (progress.remainingSeconds) + " left";
    }
    // Progress is a fraction, rounded here to a whole percent: 0.426 shows as 43%.
    if (session.state() == SessionState::analysing)
        return "Analysing " + std::to_string (static_cast<int> (session.analysisProgress() * 100.0 + 0.5)) + "%";
    return {};
}

// The engine's recording as a 16-bit WAV file, or a 32-bit float one at float resolution:
// the samples exactly as recorded.
bool writeRecording (const std::string& path, const EngineState& engine, int numInputs, int rate, std::string& error)
{
    // A float buffer, when there is one, decides the file's format; the 16-bit buffer is read only
    // without it.
    const bool floats = engine.recordFloat != nullptr;
    if (engine.recordBuffer == nullptr && ! floats)
    {
        error = "the recording is no longer there";
        return false;
    }
    // Written under a temporary name and renamed into place once complete: a file of that
    // name is replaced only by a whole recording.
    StagedFiles staged;
    std::string temporary, reason;
    if (! staged.add (path, temporary, reason))
    {
        error = "cannot create " + path + ": " + reason;
        return false;
    }
    std::unique_ptr<WaveNativeFileOut> writer (createWaveNativeFileOut());
    // Cleared so that an errno left by an earlier call is not reported as the reason open failed.
    // If it is still 0 afterwards, the writer's own error text is used.
    errno = 0;
    if (writer != nullptr && floats)
        writer->setSampleFormat (formatFloat);
    if (writer == nullptr || ! writer->open (temporary.c_str(), rate, floats ? 32 : 16, numInputs))
    {
        error = "cannot create " + path + ": "
                + (writer == nullptr ? std::string ("not enough memory") : errno != 0 ? std::strerror (errno) : writer->getErrorText());
        return false;
    }
    // The recording is copied in blocks to keep the extra memory small. Only the vector for the
    // chosen format gets a size; the other stays empty.
    constexpr int blockFrames = 8192;
    std::vector<int16_t> block (static_cast<std::size_t> (floats ? 0 : blockFrames * numInputs));
    std::vector<float> floatBlock (static_cast<std::size_t> (floats ? blockFrames * numInputs : 0));
    bool written = true;
    for (int first = 0; first < engine.totalSamples && written; first += blockFrames)
    {
        // The last block may be shorter: 20000 frames are written as 8192, 8192 and 3616.
        const int count = std::min (blockFrames, engine.totalSamples - first);
        if (floats)
        {
            // The recording interleaves all the device's inputs, while the file takes the first
            // numInputs of each frame. With 4 device inputs and 2 wanted, channel 1 of frame 10 is
            // read from index 41 and stored at 21. The factor brings samples from 16-bit scale to
            // the range of a float file, so 16384 becomes 0.5.
            for (int k = 0; k < count; ++k)
                for (int c = 0; c < numInputs; ++c)
                    floatBlock[static_cast<std::size_t> (k * numInputs + c)]
                        = engine.recordFloat[static_cast<std::size_t> (first + k) * static_cast<std::size_t> (engine.numDeviceInputs) + static_cast<std::size_t> (c)]
                          * (1.0f / 32768.0f);
            // A short count clears written, which also ends the outer loop.
            written = writer->writeFloats (floatBlock.data(), count) == count;
            continue;
        }
        // Same channel selection as in the float branch, but the samples are copied without
        // scaling.
        for (int k = 0; k < count; ++k)
            for (int c = 0; c < numInputs; ++c)
                block[static_cast<std::size_t> (k * numInputs + c)]
                    = engine.recordBuffer[static_cast<std::size_t> (first + k) * static_cast<std::size_t> (engine.numDeviceInputs) + static_cast<std::size_t> (c)];
        written = writer->writeShorts (block.data(), count) == count;
    }
    // The error of a failed write is saved at once, because close may change errno.
    int code = written ? 0 : errno;
    errno = 0;
    // close stands on the left of the && so that it runs even after a failed write.
    written = writer->close() && written;
    // The write's error takes precedence over one from close, as it is the earlier cause.
    code = code != 0 ? code : errno;
    std::string failedPath;
    if (! written)
        error = "cannot write " + path + ": " + (code != 0 ? std::strerror (code) : writer->getErrorText());
    else if (! staged.commit (failedPath, reason))
    {
        error = "cannot write " + path + ": " + reason;
        written = false;
    }
    return written;   // the temporary of a failed write goes with staged
}
} // namespace

// Runs in stages, each returning early with its own status: options and file checks, choosing and
// opening the device, the session loop, then the recording and the summary. Problems with the
// arguments are mostly found before a device is opened, so that they cost no measuring time.
int runMeasureCommand (const Arguments& arguments, std::ostream& out, std::ostream& err)
{
    ParsedArguments parsed;
    // A status of 0 or more means the parser has already settled the command and its output; a
    // negative one means carry on.
    if (const int status = parseCommandLine (command, optionSpecs(), arguments, helpText(), out, err, parsed); status >= 0)
        return status;
    if (! parsed.positional.empty())
        return reportUsageError (err, command, "unexpected argument " + parsed.positional.front());

    // Ctrl-C from here on ends the command through its own cleanup, whatever stage it is in.
    const InterruptHandler interrupts;
    // Shared by the check just before the session starts and the one on a session that ended as
    // stopped.
    const auto stoppedEarly = [&err]
    {
        err << "quorvel measure: stopped; nothing was written\n";
        return exitInterrupted();
    };

    // --- what to measure: the window's settings or the defaults, then the options ----------
    auto params = defaultMeasurementParams();
    auto output = defaultOutputSettings();
    std::unique_ptr<juce::XmlElement> audioState;

    // The stored settings replace the defaults as a whole, and this has to happen before the
    // options are read, so that given options override them.
    if (const auto* settingsPath = parsed.value ("settings"))
    {
        WindowSettings stored;
        std::string error;
        if (! readWindowSettings (*settingsPath, stored, error))
            return reportUsageError (err, command, error);
        for (const auto& note : stored.notes) err << "quorvel measure: --settings: " << note << "\n";
        params = stored.params;
        output = stored.output;
        audioState = std::move (stored.audioState);
    }

    // The braces call all four readers in order before the loop looks at the results, and the
    // first problem found is reported. A buffer of 0 lies outside the accepted 16 to 65536 and so
    // can stand for "not given" further down.
    int inputs = params.numRecChan, buffer = 0;
    for (const auto& problem : { readSignalOptions (parsed, params), readOutputOptions (parsed, output),
                                 readInteger (parsed, "inputs", 1, 16, inputs),
                                 readInteger (parsed, "buffer", 16, 65536, buffer) })
        if (! problem.empty())
            return reportUsageError (err, command, problem);
    // Stored before the checks that follow, which judge the parameters as they will be measured.
    params.numRecChan = inputs;
    for (const auto& problem : { checkReferenceInput (params), checkOutputOptions (parsed, params) })
        if (! problem.empty())
            return reportUsageError (err, command, problem);

    // Every file is checked before the measurement: no output may replace another, and a
    // recording that could not be written is known before the user has measured.
    auto filesToWrite = responseFiles (params, output);
    if (const auto* recordingPath = parsed.value ("recording"))
    {
        struct stat info {};
        if (recordingPath->empty() || (stat (recordingPath->c_str(), &info) == 0 && S_ISDIR (info.st_mode)))
            return reportUsageError (err, command, "--recording " + (recordingPath->empty() ? std::string ("''") : *recordingPath)
                                                      + ": a folder, not a file");
        // The file itself need not exist yet, but the folder that is to hold it must.
        if (stat (folderOfPath (*recordingPath).c_str(), &info) != 0 || ! S_ISDIR (info.st_mode))
            return reportUsageError (err, command, "--recording " + *recordingPath + ": no such folder");
        // Added to the response files so that the next two checks cover the recording too,
        // including a clash between it and a response file.
        filesToWrite.push_back ({ "--recording", *recordingPath });
    }
    if (auto problem = sameFileError (filesToWrite, {}); ! problem.empty())
        return reportUsageError (err, command, problem);
    // A file that cannot be written counts as a failed command, not as a usage error like the
    // checks above.
    if (auto problem = unwritableFileError (filesToWrite); ! problem.empty())
        return reportFailure (err, command, problem);

    // --- the device ------------------------------------------------------------------------
    const juce::ScopedJuceInitialiser_GUI framework;
    // Declared after the JUCE initialiser, so it is destroyed first, while JUCE is still running.
    juce::AudioDeviceManager manager;

    // Answered after the option checks, so a wrong option is still reported, but before any device
    // is opened.
    if (parsed.has ("list-devices"))
    {
        listDevices (manager, out);
        return exitSuccess;
    }

    // Without stored state the choices below go into an empty element, under the tag JUCE's device
    // manager uses for its own state.
    if (! audioState)
        audioState = std::make_unique<juce::XmlElement> ("DEVICESETUP");

    if (const auto* typeName = parsed.value ("device-type"))
        audioState->setAttribute ("deviceType", juce::String (*typeName));

    // The name may come from the option or from the stored state. An empty one leaves type null,
    // and the search below then picks a type.
    juce::String typeName = audioState->getStringAttribute ("deviceType");
    auto* type = typeName.isNotEmpty() ? findType (manager, typeName) : nullptr;
    if (typeName.isNotEmpty() && type == nullptr)
        return reportUsageError (err, command, "--device-type " + typeName.toStdString() + ": no such device type (jack, alsa)");

    if (type == nullptr)   // the first type that has a device
        for (auto* candidate : manager.getAvailableDeviceTypes())
        {
            // A type knows no device names before its scan. Only outputs are looked at, so a type
            // with nothing but inputs is passed over.
            candidate->scanForDevices();
            if (! candidate->getDeviceNames (false).isEmpty())
            {
                type = candidate;
                break;
            }
        }
    if (type == nullptr)
        return reportFailure (err, command, "no audio device found (is a JACK server running?)");
    // A type found by name has not been scanned yet, and the name lookups below depend on it.
    type->scanForDevices();
    // Writes the type's own spelling back, so a "jack" given on the command line becomes "JACK" in
    // the state.
    audioState->setAttribute ("deviceType", type->getTypeName());

    const auto typeText = type->getTypeName().toStdString();
    if (const auto* wanted = parsed.value ("device"))
    {
        // The two directions are looked up separately, as a type may name them differently. Both
        // must be found, because a measurement plays and records.
        const auto outputName = findDevice (*type, juce::String (*wanted), false);
        const auto inputName = findDevice (*type, juce::String (*wanted), true);
        if (outputName.isEmpty() || inputName.isEmpty())
            return reportFailure (err, command, "--device " + *wanted + ": no such " + typeText + " device with inputs and outputs; "
                                                 + "'quorvel measure --list-devices' shows them");
        audioState->setAttribute ("audioOutputDeviceName", outputName);
        audioState->setAttribute ("audioInputDeviceName", inputName);
    }
    else if (audioState->getStringAttribute ("audioOutputDeviceName").isEmpty())
    {
        // Reached only when neither the option nor the stored state names an output device. The
        // type's defaults are then used, with max turning a negative index into the first entry.
        const auto outputs = type->getDeviceNames (false), ins = type->getDeviceNames (true);
        if (outputs.isEmpty() || ins.isEmpty())
            return reportFailure (err, command, "no " + typeText + " device found"
                                                 + (typeText == "JACK" ? std::string (" (is a JACK server running?)") : std::string()));
        audioState->setAttribute ("audioOutputDeviceName", outputs[std::max (0, type->getDefaultDeviceIndex (false))]);
        audioState->setAttribute ("audioInputDeviceName", ins[std::max (0, type->getDefaultDeviceIndex (true))]);
    }

    // Set only when the option was given; otherwise a stored rate, or the device's own, stays in
    // force.
    if (parsed.has ("rate"))
        audioState->setAttribute ("audioDeviceRate", params.sampleRate);
    if (buffer > 0)
        audioState->setAttribute ("audioDeviceBufferSize", buffer);
    // Exactly the measured channels are active, unless the stored state says otherwise and
    // no count was given.
    if (parsed.has ("outputs") || ! audioState->hasAttribute ("audioDeviceOutChans"))
        audioState->setAttribute ("audioDeviceOutChans", juce::String (channelBits (params.numPlayChan)));
    // Inputs follow the rule of the outputs above: a count of 2 writes "11", which activates the
    // first two channels and replaces any stored selection.
    if (parsed.has ("inputs") || ! audioState->hasAttribute ("audioDeviceInChans"))
        audioState->setAttribute ("audioDeviceInChans", juce::String (channelBits (params.numRecChan)));

    // Asks for up to 16 channels each way, the upper limit of --inputs. The final false keeps JUCE
    // from falling back to a default device when the requested one fails, so that no other device
    // is measured unnoticed.
    const auto openError = manager.initialise (16, 16, audioState.get(), false);
    auto* device = manager.getCurrentAudioDevice();
    if (device == nullptr || ! device->isOpen() || openError.isNotEmpty())
        return reportFailure (err, command, "cannot open the " + typeText + " device "
                                             + audioState->getStringAttribute ("audioOutputDeviceName").toStdString()
                                             + (openError.isNotEmpty() ? ": " + openError.toStdString() : std::string()));

    const auto deviceName = typeText + " " + device->getName().toStdString();
    const auto rate = device->getCurrentSampleRate();
    // A device may open at another rate than the one asked for. The user named this rate
    // explicitly, so a difference in whole Hz ends the command.
    if (parsed.has ("rate") && static_cast<int> (rate) != params.sampleRate)
        return reportFailure (err, command, "--rate " + std::to_string (params.sampleRate) + ": the device runs at "
                                             + std::to_string (static_cast<int> (rate)) + " Hz");
    // The device's actual rate replaces whatever the options or settings held. The bounds keep the
    // cast within int32_t; a rate outside them becomes 0.
    params.sampleRate = rate > 0.0 && rate < 1.0e9 ? static_cast<int32_t> (rate) : 0;
    // Called only now because the sample rate is not settled until the device is open.
    completeMeasurementParams (params);

    // JACK's active channels are the connected ports, and the server reports new connections
    // a little later, through the message loop: give it the time the window's user takes
    // before pressing Start.
    const auto activeOutputs = [device] { return device->getActiveOutputChannels().countNumberOfSetBits(); };
    const auto activeInputs = [device] { return device->getActiveInputChannels().countNumberOfSetBits(); };
    // Waits in 20 ms slices for at most 3 seconds and ends as soon as both counts are reached.
    // Running out of time is no error here: the counts found are passed to session.start, which
    // can refuse them.
    for (int waited = 0; waited < 3000 && (activeOutputs() < params.numPlayChan || activeInputs() < params.numRecChan); waited += 20)
        juce::MessageManager::getInstance()->runDispatchLoopUntil (20);

    // Counted after the wait, so that ports connected during it are included.
    const int deviceOutputs = activeOutputs();
    const int deviceInputs = activeInputs();

    // --- the measurement -------------------------------------------------------------------
    const bool quiet = parsed.has ("quiet");
    if (! quiet)
        err << "Measuring through " << deviceName << " at " << params.sampleRate << " Hz, "
            << params.numPlayChan << " output" << (params.numPlayChan == 1 ? "" : "s") << " x " << params.numRecChan
            << " input" << (params.numRecChan == 1 ? "" : "s") << " (Ctrl-C stops)\n";

    // Catches a signal that came in while options were read or the device was opened, before the
    // session starts.
    if (interruptRequested())
        return stoppedEarly();

    // Refers to the manager above and, being declared later, is destroyed before it.
    JuceSessionDevice sessionDevice (manager);
    MeasurementSession session;
    session.setKeepResponses (false);

    if (auto problem = session.start (params, output, sessionDevice, deviceOutputs, deviceInputs); ! problem.empty())
        return reportFailure (err, command, problem);

    // Shown only when standard error is a terminal, so that a log file does not fill with carriage
    // returns.
    ProgressLine progress (! quiet && isatty (STDERR_FILENO) != 0);
    auto* messages = juce::MessageManager::getInstance();
    while (session.state() != SessionState::finished)
    {
        // JUCE's messages are delivered only while this runs, so the loop must not simply sleep.
        // At 40 ms a pass the session is updated at most about 25 times a second.
        messages->runDispatchLoopUntil (40);
        // After a signal, stop takes the place of update on each pass, and the loop still waits
        // for the session to report that it has finished.
        if (interruptRequested())
            session.stop();
        else
            session.update();
        progress.show (progressText (session));
    }
    progress.finish();

    // Comes before the report and the recording are used, and before the question whether the
    // device can be closed.
    sessionDevice.stop();
    const auto& report = session.report();

    if (! sessionDevice.mayCloseDevice())
    {
        // The device's thread is stuck in its driver, where closing the device could crash the
        // program: the run's failure is told and the process ends, leaving the device to the system.
        // (A device that went so while an output was measured again left the first run's files.)
        reportFailure (err, command, report.error.failed() ? report.error
                                                           : Failure { FailureCode::deviceStopped,
                                                                       "the audio device stopped while an output was measured again" });
        // _Exit runs no destructors and flushes no streams. That keeps the manager from closing
        // the device, but the output has to be flushed by hand first.
        out.flush();
        err.flush();
        std::fflush (nullptr);
        std::_Exit (exitFailure);
    }

    std::string recordingError;
    bool recordingWritten = true;
    // Done while the session still exists, as the samples are in its engine state. Only a run
    // whose files were written gets a recording.
    if (const auto* recordingPath = parsed.value ("recording"); recordingPath != nullptr && report.outcome == SessionOutcome::written)
        recordingWritten = writeRecording (*recordingPath, session.engineState(), params.numRecChan, params.sampleRate, recordingError);
    manager.closeAudioDevice();

    // A stopped run has its own message and exit status, so it is sorted out before the general
    // failures.
    if (report.outcome == SessionOutcome::stopped)
        return stoppedEarly();
    if (report.outcome != SessionOutcome::written)
    {
        // The warnings are printed first, as the failure below ends the command without a summary.
        for (const auto& warning : report.warnings)
            err << warning.text << "\n";
        // A run may end unwritten without a specific error, and this general text then takes its
        // place.
        if (! report.error.failed())
            return reportFailure (err, command, "the measurement failed");
        return reportFailure (err, command, report.error);
    }

    // The session's report is put into the result type summariseAnalysis takes. Success can be set
    // outright, since each other outcome has returned above.
    PipelineResult analysed;
    analysed.success = true;
    analysed.summary = report.summary;
    analysed.writtenNames = report.writtenNames;
    analysed.timeZeroSamples = report.timeZeroSamples;
    analysed.referenceLatencies = report.referenceLatencies;
    auto summary = summariseAnalysis (analysed, output);
    // These four come straight from the report, as they are not carried over in the result passed
    // to summariseAnalysis.
    summary.dropouts = report.dropouts;
    summary.repeatedOutputs = report.repeatedOutputs;
    summary.clipping = report.clipping;
    summary.warnings = report.warnings;

    if (parsed.has ("json"))
    {
        // Fields come out in the order they are added, so the device and its rate lead the line,
        // ahead of the analysis fields.
        JsonObject json;
        json.add ("device", deviceName).add ("sampleRate", params.sampleRate);
        addSummaryFields (json, summary);
        out << json.text() << "\n";
    }
    else
    {
        printSummary (out, summary);
    }

    // Reported last, so that the user still gets the summary of the response files. The status is
    // a failure even though those files were written.
    if (! recordingWritten)
        return reportFailure (err, command, recordingError);
    return exitSuccess;
}
