// quorvel measure end to end through the test JACK server (named by JACK_DEFAULT_SERVER):
// the program is run as a user runs it, with the test's own JACK client as its device, which
// JUCE wires to the program's ports. Through a loopback and through a system of known paths
// the files must be what the analysis writes for the recording the program made (kept with
// --recording), and hold the paths; Ctrl-C or SIGTERM mid-run, or a server that dies, must end
// the program promptly, leaving no file.
#include "../pipeline/JackTestSystem.h"
#include "../support/JackServer.h"

#include "analysis/Pipeline.h"
#include "common/HookedAlloc.h"
#include "console/CommandLine.h"
#include "console/MeasurementOptions.h"
#include "ParseJson.h"

#include "MeasureProgram.h"

#include <sys/mount.h>

#include <complex>
#include <map>

using namespace measure_program;

namespace
{
const std::vector<std::string> signalOptions { "--seconds", "1", "--delay", "0.1", "--gap", "0.3", "--outputs", "2", "--level", "-12" };
const std::vector<std::string> outputOptions { "--inputs", "2", "--no-normalize", "--format", "wav32", "--name", "measured" };

// The program measures through device, JUCE's name of a JACK client: it wires its ports to it.
std::vector<std::string> measureArguments (const std::string& device, std::vector<std::string> extra)
{
    std::vector<std::string> arguments { "measure", "--device-type", "jack", "--device", device };
    arguments.insert (arguments.end(), signalOptions.begin(), signalOptions.end());
    arguments.insert (arguments.end(), outputOptions.begin(), outputOptions.end());
    arguments.insert (arguments.end(), extra.begin(), extra.end());
    return arguments;
}

// What the analysis writes for the kept recording, with the same options, into folder.
PipelineResult analyseRecording (const fs::path& recording, const fs::path& folder, const std::vector<std::string>& extra = {})
{
    std::vector<OptionSpec> specs = signalOptionSpecs (true);
    for (const auto& spec : outputOptionSpecs())
        specs.push_back (spec);
    specs.push_back ({ "inputs", 0, "N", "" });
    std::vector<std::string> options = signalOptions;
    options.insert (options.end(), outputOptions.begin(), outputOptions.end());
    options.insert (options.end(), extra.begin(), extra.end());
    ParsedArguments parsed;
    EXPECT_EQ (parseArguments (specs, options, parsed), "");

    auto params = defaultMeasurementParams();
    auto output = defaultOutputSettings();
    EXPECT_EQ (readSignalOptions (parsed, params), "");
    EXPECT_EQ (readOutputOptions (parsed, output), "");
    output.dirText = folder.string();

    int channels = 0;
    const auto frames = readFrames (recording, channels);
    params.numRecChan = channels;
    const RecordingView view { frames.data(), channels, static_cast<int> (frames.size()) / std::max (channels, 1),
                               static_cast<int> (slotFrames (params)), nullptr };
    return processRecording (params, view, output);
}

std::vector<std::vector<PathResponse>> loopbackPaths()
{
    return { { delayWithTail (0, 1.0f, 0, 0.0f), delayWithTail (0, 0.0f, 0, 0.0f) },
             { delayWithTail (0, 0.0f, 0, 0.0f), delayWithTail (0, 1.0f, 0, 0.0f) } };
}

std::vector<std::vector<PathResponse>> knownPaths()
{
    return { { delayWithTail (30, 0.5f, 40, 0.7f), delayWithTail (55, -0.4f, 30, 0.6f) },
             { delayWithTail (80, 0.3f, 50, 0.7f), delayWithTail (105, 0.45f, 20, 0.5f) } };
}

class ConsoleMeasure : public ::testing::Test
{
protected:
    // Opens the system; false (and the test is skipped) without a server. Returns once the
    // server lists all of its ports, under the name the server gave the client.
    bool openSystem (std::vector<std::vector<PathResponse>> paths)
    {
        const auto ports = 2 * paths.size();
        system = std::make_unique<JackTestSystem> (std::move (paths));
        std::string message;
        if (! system->open (message))
        {
            skipReason = message + " (scripts/test starts one and names it in JACK_DEFAULT_SERVER)";
            return false;
        }
        const auto port = system->inputPort (0);
        device = port.substr (0, port.find (':'));
        for (int k = 0; k < 200 && system->ports ("^" + device + ":").size() != ports; ++k)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        return true;
    }

    // One measurement; repeated (up to three runs) when the program's device reported late
    // cycles during it: such a run was disturbed by the machine, not by the program. (The
    // server also reports late cycles while the program's client comes and goes; those touch
    // no measurement.)
    void measure (const fs::path& folder, int& status, std::string& out, std::string& err, const std::vector<std::string>& extra = {})
    {
        std::vector<std::string> arguments { "-o", folder.string(), "--recording", (folder / "recording.wav").string(), "--json", "--quiet" };
        arguments.insert (arguments.end(), extra.begin(), extra.end());
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Program program (temp.path, measureArguments (device, arguments));
            status = program.wait (std::chrono::seconds (60));
            out = program.out();
            err = program.err();
            if (status != 0 || out.find ("\"dropouts\":0,") != std::string::npos)
                return;
            std::printf ("measured again: the run was disturbed by late cycles\n");
        }
    }

    TempFolder temp;
    std::unique_ptr<JackTestSystem> system;
    std::string skipReason;
    std::string device;

    // The window's settings file as its properties file stores it: the given values as text,
    // the directory, and the device manager's state (this test's JACK device) as an XML element.
    fs::path writeWindowSettings (const std::string& values, const fs::path& folder) const
    {
        const auto settings = temp.path / "Quorvel.xml";
        std::ofstream (settings) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<PROPERTIES>\n" << values
            << "  <VALUE name=\"dir\" val=\"" << folder.string() << "\"/>\n"
            << "  <VALUE name=\"audioSettings\">\n    <DEVICESETUP deviceType=\"JACK\" audioOutputDeviceName=\"" << device
            << "\" audioInputDeviceName=\"" << device << "\" audioDeviceInChans=\"11\" audioDeviceOutChans=\"11\"/>\n  </VALUE>\n"
            << "</PROPERTIES>\n";
        return settings;
    }

    // quorvel measure --settings, with its recording into folder; measured again (up to three
    // runs) after a dropout the machine caused.
    void measureWithSettings (const fs::path& settings, const fs::path& folder, int& status, std::string& out, std::string& err) const
    {
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Program program (temp.path, { "measure", "--settings", settings.string(), "--recording", (folder / "recording.wav").string(), "--json", "--quiet" });
            status = program.wait (std::chrono::seconds (60));
            out = program.out();
            err = program.err();
            if (status != 0 || out.find ("\"dropouts\":0,") != std::string::npos)
                break;
        }
    }
};
} // namespace

TEST_F (ConsoleMeasure, LoopbackAndKnownSystemGiveTheAnalysisOfTheirRecordingAndThePaths)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    const auto loopback = temp.path / "loopback";
    fs::create_directory (loopback);
    int status = 0;
    std::string out, err;
    measure (loopback, status, out, err);
    ASSERT_EQ (status, 0) << err;
    EXPECT_NE (out.find ("\"files\":[\"" + (loopback / "measured.wav").string() + "\"]"), std::string::npos) << out;

    const auto here = temp.path / "loopback-here";
    fs::create_directory (here);
    const auto result = analyseRecording (loopback / "recording.wav", here);
    ASSERT_TRUE (result.success) << result.error.text;
    EXPECT_TRUE (readText (here / "measured.wav") == readText (loopback / "measured.wav"));

    // The loopback's response is the server's latency: one peak of 1 on each own channel.
    const auto wav = readAudio (loopback / "measured.wav");
    ASSERT_EQ (wav.channels, 4);
    const int latency = wav.peakIndex (0);
    ASSERT_LT (latency, 4096);
    EXPECT_NEAR (wav.at (latency, 0), 1.0f, 0.02f);
    EXPECT_NEAR (wav.at (latency, 3), 1.0f, 0.02f);
    EXPECT_EQ (wav.peakIndex (3), latency);

    // Through the known system the same way; its paths come back after the same latency.
    system.reset();
    ASSERT_TRUE (openSystem (knownPaths())) << skipReason;
    const auto known = temp.path / "known";
    fs::create_directory (known);
    measure (known, status, out, err);
    ASSERT_EQ (status, 0) << err;

    const auto knownHere = temp.path / "known-here";
    fs::create_directory (knownHere);
    ASSERT_TRUE (analyseRecording (known / "recording.wav", knownHere).success);
    EXPECT_TRUE (readText (knownHere / "measured.wav") == readText (known / "measured.wav"));

    const auto paths = knownPaths();
    const auto measured = readAudio (known / "measured.wav");
    for (int o = 0; o < 2; ++o)
        for (int i = 0; i < 2; ++i)
        {
            const auto& taps = paths[static_cast<size_t> (o)][static_cast<size_t> (i)].taps;
            for (size_t k = 0; k < taps.size(); ++k)
                EXPECT_NEAR (measured.at (latency + static_cast<int> (k), o * 2 + i), taps[k], 0.02f)
                    << "output " << o << " input " << i << " lag " << k;
        }
}

// A tweeter's range with fades: the device plays the faded sweep of 1 kHz .. 20 kHz (the loopback
// records it sample for sample), and the files are the analysis of that range.
TEST_F (ConsoleMeasure, TheSweepsRangeAndFadesArePlayedAndAnalysed)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    const std::vector<std::string> range { "--start-freq", "1000", "--end-freq", "20000", "--fade", "10" };
    int status = 0;
    std::string out, err;
    measure (temp.path, status, out, err, range);
    ASSERT_EQ (status, 0) << err;

    const auto here = temp.path / "here";
    fs::create_directory (here);
    ASSERT_TRUE (analyseRecording (temp.path / "recording.wav", here, range).success);
    EXPECT_TRUE (readText (here / "measured.wav") == readText (temp.path / "measured.wav"));
    const auto wav = readAudio (temp.path / "measured.wav");
    const int latency = wav.peakIndex (0);
    ASSERT_LT (latency, 4096);
    // A loopback keeps its level over any range: 0 dB in the band (a band-limited impulse, whose
    // peak is below 1).
    for (const double hz : { 2000.0, 5000.0, 10000.0 })
    {
        std::complex<double> sum;
        for (int n = 0; n < 8192 && n < wav.frames; ++n)
            sum += static_cast<double> (wav.at (n, 0)) * std::polar (1.0, -2.0 * M_PI * hz * n / 48000.0);
        EXPECT_NEAR (20.0 * std::log10 (std::abs (sum)), 0.0, 0.1) << hz << " Hz";
    }
    EXPECT_LT (wav.at (latency, 0), 0.85f);

    // Output 1's slot on input 1: the faded sweep, after the server's latency.
    ParsedArguments parsed;
    auto options = signalOptions;
    options.insert (options.end(), range.begin(), range.end());
    ASSERT_EQ (parseArguments (signalOptionSpecs (true), options, parsed), "");
    auto params = defaultMeasurementParams();
    ASSERT_EQ (readSignalOptions (parsed, params), "");
    ASSERT_EQ (params.sweep.fadeSamples(), 480);
    int channels = 0;
    const auto frames = readFrames (temp.path / "recording.wav", channels);
    int16_t* sweep = params.sweep.makeSweep();
    ASSERT_NE (sweep, nullptr);
    int differing = 0;
    for (int n = 0; n < params.sweepSamples; ++n)
    {
        const auto frame = static_cast<size_t> (params.initDelaySamples + latency + n);
        differing += frame * static_cast<size_t> (channels) >= frames.size() || frames[frame * static_cast<size_t> (channels)] != sweep[n];
    }
    hookedFree (sweep);
    EXPECT_EQ (differing, 0);
}

// An input that only ever receives zeros: the files are written (exit 0) and the summary's
// warnings name the input.
TEST_F (ConsoleMeasure, AnInputThatRecordsSilenceIsNamedInTheWarnings)
{
    if (! openSystem ({ { delayWithTail (0, 1.0f, 0, 0.0f), PathResponse {} }, { delayWithTail (0, 1.0f, 0, 0.0f), PathResponse {} } }))
        GTEST_SKIP() << skipReason;

    int status = 0;
    std::string out, err;
    measure (temp.path, status, out, err);
    ASSERT_EQ (status, 0) << err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (out, json)) << out;
    ASSERT_FALSE (json.at ("warnings").empty()) << out;
    EXPECT_EQ (json.at ("warnings").back().get<std::string>(), "Warning: input 2 recorded digital silence. Check its connection and measure again.");
    EXPECT_TRUE (fs::exists (temp.path / "measured.wav"));
}

// Ctrl-C and SIGTERM: the shell's status for each signal (128 + its number).
TEST_F (ConsoleMeasure, CtrlCAndSigtermStopPromptlyAndLeaveNoFile)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    const struct { int signal; int status; } cases[] = { { SIGINT, 130 }, { SIGTERM, 143 } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (strsignal (c.signal));
        const auto folder = temp.path / ("stopped-" + std::to_string (c.signal));
        fs::create_directory (folder);
        Program program (temp.path, measureArguments (device, { "--seconds", "10", "-o", folder.string(), "--recording",
                                                        (folder / "recording.wav").string() }));
        // Once the device is open and the measurement starts, half a second into it.
        for (int k = 0; k < 1000 && program.err().find ("Measuring through") == std::string::npos; ++k)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        ASSERT_NE (program.err().find ("Measuring through"), std::string::npos) << program.err();
        std::this_thread::sleep_for (std::chrono::milliseconds (500));
        program.interrupt (c.signal);

        const auto stoppedAt = std::chrono::steady_clock::now();
        const int status = program.wait (std::chrono::seconds (10));
        const auto took = std::chrono::duration_cast<std::chrono::milliseconds> (std::chrono::steady_clock::now() - stoppedAt);
        EXPECT_EQ (status, c.status) << program.err();
        EXPECT_LT (took.count(), 3000);
        EXPECT_NE (program.err().find ("stopped; nothing was written"), std::string::npos) << program.err();
        EXPECT_TRUE (fs::is_empty (folder));
    }
}

// The server goes away two seconds into a ten-second run (a server of the test's own, so that
// the suite's stays): the program fails within two seconds, says why and leaves no file.
TEST_F (ConsoleMeasure, AServerThatDiesMidRunEndsTheRunWithoutAFile)
{
    JackServer server (256, 2);
    ASSERT_TRUE (server.ready);
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    const auto folder = temp.path / "server-died";
    fs::create_directory (folder);
    Program program (temp.path, measureArguments (device, { "--seconds", "10", "-o", folder.string(), "--recording",
                                                    (folder / "recording.wav").string() }));
    for (int k = 0; k < 1000 && program.err().find ("Measuring through") == std::string::npos; ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));
    ASSERT_NE (program.err().find ("Measuring through"), std::string::npos) << program.err();
    std::this_thread::sleep_for (std::chrono::milliseconds (2000));

    system.reset();
    const auto killedAt = std::chrono::steady_clock::now();
    server.kill();
    const int status = program.wait (std::chrono::seconds (30));
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - killedAt).count();
    std::printf ("quorvel measure ended %.2f s after its JACK server was killed\n", took);
    EXPECT_EQ (status, 1) << program.err();
    EXPECT_LT (took, 5.0);
    EXPECT_NE (program.err().find ("quorvel measure: The audio device stopped during the measurement: nothing was written."),
               std::string::npos) << program.err();
    EXPECT_TRUE (fs::is_empty (folder));
}

TEST_F (ConsoleMeasure, ADeviceThatIsNotThereIsAFailureAndAnUnknownTypeAUsageError)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    Program absent (temp.path, { "measure", "--device-type", "jack", "--device", "no_such_client" });
    EXPECT_EQ (absent.wait (std::chrono::seconds (30)), 1);
    EXPECT_NE (absent.err().find ("--device no_such_client: no such JACK device"), std::string::npos) << absent.err();

    Program unknownType (temp.path, { "measure", "--device-type", "coreaudio" });
    EXPECT_EQ (unknownType.wait (std::chrono::seconds (30)), 2);
    EXPECT_NE (unknownType.err().find ("--device-type coreaudio: no such device type"), std::string::npos) << unknownType.err();
}

// With --harmonics and --acoustics the measurement's response file has its harmonic responses
// "_H2" ... "_H5" beside it, in its format, and the parameters table; the summary lists them all.
TEST_F (ConsoleMeasure, HarmonicsAndAcousticsFilesBesideTheResponses)
{
    if (! openSystem (knownPaths()))
        GTEST_SKIP() << skipReason;

    const auto folder = temp.path / "extras";
    fs::create_directory (folder);
    int status = 0;
    std::string out, err;
    measure (folder, status, out, err, { "--harmonics", "--acoustics" });
    ASSERT_EQ (status, 0) << err;

    std::vector<std::string> names { "measured.wav" };
    for (int k = 2; k <= 5; ++k)
        names.push_back ("measured_H" + std::to_string (k) + ".wav");
    names.push_back ("measured_acoustics.csv");
    for (const auto& name : names)
        EXPECT_NE (out.find ("\"" + (folder / name).string() + "\""), std::string::npos) << name << " not listed: " << out;
    EXPECT_NE (out.find ("\"files\":[\"" + (folder / "measured.wav").string() + "\","), std::string::npos) << "responses first: " << out;

    SF_INFO linear {};
    SNDFILE* file = sf_open ((folder / "measured.wav").c_str(), SFM_READ, &linear);
    ASSERT_NE (file, nullptr);
    sf_close (file);
    for (size_t k = 1; k + 1 < names.size(); ++k)
    {
        SF_INFO info {};
        file = sf_open ((folder / names[k]).c_str(), SFM_READ, &info);
        ASSERT_NE (file, nullptr) << names[k] << ": " << sf_strerror (nullptr);
        sf_close (file);
        EXPECT_EQ (info.format, linear.format) << names[k];
        EXPECT_EQ (info.channels, linear.channels) << names[k];
        EXPECT_EQ (info.samplerate, linear.samplerate) << names[k];
        EXPECT_GT (info.frames, 0) << names[k];
    }
    EXPECT_EQ (readText (folder / "measured_acoustics.csv").rfind ("Response,Band,Centre (Hz),", 0), 0u);
}

// Checked before any device is opened: no server is needed.
TEST (ConsoleMeasureOptions, HarmonicsOfAnMlsAreAUsageError)
{
    TempFolder temp;
    Program program (temp.path, { "measure", "--type", "mls", "--harmonics" });
    EXPECT_EQ (program.wait (std::chrono::seconds (30)), 2);
    EXPECT_NE (program.err().find ("quorvel measure: --harmonics needs a sweep"), std::string::npos) << program.err();
    EXPECT_EQ (program.out(), "");
}

TEST_F (ConsoleMeasure, TheWindowsStoredSettingsChooseTheDeviceAndTheMeasurement)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    // The window's settings describe the measurement the other tests give as options.
    const auto folder = temp.path / "from-settings";
    fs::create_directory (folder);
    const auto settings = writeWindowSettings (std::string()
        + "  <VALUE name=\"numPlayChan\" val=\"2\"/>\n  <VALUE name=\"numRecChan\" val=\"2\"/>\n"
        + "  <VALUE name=\"type\" val=\"Sweep\"/>\n  <VALUE name=\"sweepTime\" val=\"1\"/>\n"
        + "  <VALUE name=\"ampDb\" val=\"-12\"/>\n  <VALUE name=\"gapDelay\" val=\"0.3\"/>\n"
        + "  <VALUE name=\"initDelay\" val=\"0.1\"/>\n  <VALUE name=\"normalize\" val=\"0\"/>\n"
        + "  <VALUE name=\"fmt\" val=\"WAV 32-bit float\"/>\n  <VALUE name=\"file\" val=\"measured\"/>\n",
        folder);

    int status = -1;
    std::string out, err;
    measureWithSettings (settings, folder, status, out, err);
    ASSERT_EQ (status, 0) << err;
    EXPECT_NE (out.find ("\"device\":\"JACK " + device + "\""), std::string::npos) << out;

    const auto here = temp.path / "from-settings-here";
    fs::create_directory (here);
    ASSERT_TRUE (analyseRecording (folder / "recording.wav", here).success);
    EXPECT_TRUE (readText (here / "measured.wav") == readText (folder / "measured.wav"));
}

// A measurement onto a full disk (a tmpfs, where the tests run as root) says why and leaves
// the earlier measurement's files, recording included, byte for byte.
TEST_F (ConsoleMeasure, AFullDiskLeavesTheEarlierFilesAsTheyWere)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;
    const auto disk = temp.path / "disk";
    fs::create_directory (disk);
    if (geteuid() != 0 || mount ("tmpfs", disk.c_str(), "tmpfs", 0, "size=4m") != 0)
        GTEST_SKIP() << "a full disk needs root and a tmpfs mount";
    struct Unmount
    {
        fs::path path;
        ~Unmount() { umount2 (path.c_str(), MNT_DETACH); }
    } unmount { disk };

    int status = 0;
    std::string out, err;
    measure (disk, status, out, err);
    ASSERT_EQ (status, 0) << err;

    // Filled to the last byte.
    {
        std::ofstream filler (disk / "filler", std::ios::binary);
        const std::string block (4096, 'f');
        while (filler.write (block.data(), static_cast<std::streamsize> (block.size())) && filler.flush()) {}
    }
    const auto contents = [&disk]
    {
        std::map<std::string, std::string> files;
        for (const auto& entry : fs::directory_iterator (disk))
            files[entry.path().filename().string()] = readText (entry.path());
        return files;
    };
    const auto before = contents();
    ASSERT_EQ (before.size(), 3u);   // measured.wav, recording.wav, filler

    measure (disk, status, out, err, { "--format", "wav24" });
    EXPECT_EQ (status, 1) << err;
    EXPECT_NE (err.find ("No space left on device"), std::string::npos) << err;
    EXPECT_TRUE (contents() == before);
}

TEST_F (ConsoleMeasure, HandEditedSettingsTheWindowWouldReplaceAreReplacedAlikeAndNamed)
{
    if (! openSystem (loopbackPaths()))
        GTEST_SKIP() << skipReason;

    // A level not in the list played at full scale, an organisation not in it wrote nothing.
    const auto folder = temp.path / "hand-edited";
    fs::create_directory (folder);
    const auto settings = writeWindowSettings (std::string()
        + "  <VALUE name=\"numPlayChan\" val=\"2\"/>\n  <VALUE name=\"numRecChan\" val=\"2\"/>\n"
        + "  <VALUE name=\"sweepTime\" val=\"1\"/>\n  <VALUE name=\"gapDelay\" val=\"0.3\"/>\n"
        + "  <VALUE name=\"initDelay\" val=\"0.1\"/>\n  <VALUE name=\"ampDb\" val=\"40\"/>\n"
        + "  <VALUE name=\"outFileFmt\" val=\"99\"/>\n  <VALUE name=\"file\" val=\"../esc2\"/>\n",
        folder);

    int status = -1;
    std::string out, err;
    measureWithSettings (settings, folder, status, out, err);
    ASSERT_EQ (status, 0) << err;

    for (const char* note : { "quorvel measure: --settings: Stored ampDb \"40\" is not one of the levels; using \"-6\"\n",
                              "quorvel measure: --settings: Stored outFileFmt \"99\" is not in the list; using \"0\"\n",
                              "quorvel measure: --settings: Stored file \"../esc2\" is not a file name (it holds '/'); using \"impulse\"\n" })
        EXPECT_NE (err.find (note), std::string::npos) << err;

    // The loopback brings the signal back at the level it was played: -6 dBFS, not full scale.
    const auto recording = readAudio (folder / "recording.wav");
    ASSERT_EQ (recording.channels, 2);
    float peak = 0.0f;
    for (const auto sample : recording.samples)
        peak = std::max (peak, std::fabs (sample));
    EXPECT_NEAR (peak, std::pow (10.0f, -6.0f / 20.0f), 0.02f);

    // One file with every response, in the folder, under the default name.
    EXPECT_TRUE (fs::exists (folder / "impulse.wav"));
    EXPECT_FALSE (fs::exists (temp.path / "esc2.wav"));
    EXPECT_NE (out.find ("impulse.wav"), std::string::npos) << out;
}

// A calibration file: one that cannot be used is refused before anything is played (no
// recording, no response); a good one corrects the written responses on request and is named.
TEST_F (ConsoleMeasure, ACalibrationFileIsNamedAndABadOneRefusedBeforeTheMeasurement)
{
    if (! openSystem ({ { delayWithTail (0, 1.0f, 0, 0.0f), PathResponse {} }, { delayWithTail (0, 1.0f, 0, 0.0f), PathResponse {} } }))
        GTEST_SKIP() << skipReason;
    std::ofstream (temp.path / "bad.txt") << "* mic\n20 0\nabc 1\n";
    std::ofstream (temp.path / "mic.txt") << "20 0\n1000 0\n4000 6\n20000 6\n";

    int status = 0;
    std::string out, err;
    measure (temp.path, status, out, err, { "--calibration", (temp.path / "bad.txt").string() });
    EXPECT_NE (status, 0);
    EXPECT_NE (err.find ("bad.txt, line 3: not a line of numbers"), std::string::npos) << err;
    EXPECT_FALSE (fs::exists (temp.path / "recording.wav"));
    EXPECT_FALSE (fs::exists (temp.path / "measured.wav"));

    measure (temp.path, status, out, err, { "--calibration", (temp.path / "mic.txt").string(), "--calibrate-responses" });
    ASSERT_EQ (status, 0) << err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (out, json)) << out;
    EXPECT_EQ (json.at ("calibration").at ("file").get<std::string>(), (temp.path / "mic.txt").string());
    EXPECT_TRUE (json.at ("calibration").at ("responsesCorrected").get<bool>());
    EXPECT_NE (json.at ("summary").get<std::string>().find ("Corrected by the calibration file mic.txt"), std::string::npos) << out;
    EXPECT_TRUE (fs::exists (temp.path / "measured.wav"));
}

// Three sweeps per output at float resolution through the known system: the responses are the
// ordinary measurement's, the kept recording holds floats off the 16-bit grid, and deconvolve
// of it with the same options writes the same file.
TEST_F (ConsoleMeasure, AveragedSweepsAtFloatResolutionGiveTheSamePathsAndTheAnalysisOfTheirRecording)
{
    if (! openSystem (knownPaths()))
        GTEST_SKIP() << skipReason;

    const std::vector<std::string> options { "--averages", "3", "--resolution", "float" };
    const auto plain = temp.path / "plain", averaged = temp.path / "averaged", here = temp.path / "averaged-here";
    for (const auto& folder : { plain, averaged, here })
        fs::create_directory (folder);
    int status = 0;
    std::string out, err;
    measure (plain, status, out, err);
    ASSERT_EQ (status, 0) << err;
    measure (averaged, status, out, err, options);
    ASSERT_EQ (status, 0) << err;

    // 0.1 s of delay, then 2 outputs x 3 x (1 s sweep + 0.3 s gap), as 32-bit floats.
    SF_INFO info {};
    SNDFILE* file = sf_open ((averaged / "recording.wav").c_str(), SFM_READ, &info);
    ASSERT_NE (file, nullptr);
    sf_close (file);
    EXPECT_EQ (info.format & SF_FORMAT_SUBMASK, SF_FORMAT_FLOAT);
    EXPECT_EQ (info.frames, 4800 + 2 * 3 * 62400);
    const auto recording = readAudio (averaged / "recording.wav");
    int offGrid = 0;
    for (const double x : recording.samples)
        offGrid += std::fabs (x * 32768.0 - std::round (x * 32768.0)) > 1e-3;
    EXPECT_GT (offGrid, recording.frames / 4);

    const auto once = readAudio (plain / "measured.wav");
    const auto thrice = readAudio (averaged / "measured.wav");
    ASSERT_EQ (thrice.frames, once.frames);
    ASSERT_EQ (thrice.channels, once.channels);
    double largest = 0.0;
    for (size_t k = 0; k < once.samples.size(); ++k)
        largest = std::max (largest, static_cast<double> (std::fabs (thrice.samples[k] - once.samples[k])));
    EXPECT_LT (largest, 0.02);

    std::vector<std::string> arguments { "deconvolve", "-o", here.string() };
    arguments.insert (arguments.end(), signalOptions.begin(), signalOptions.end());
    arguments.insert (arguments.end(), outputOptions.begin(), outputOptions.end());
    arguments.insert (arguments.end(), options.begin(), options.end());
    arguments.push_back ((averaged / "recording.wav").string());
    Program deconvolve (temp.path, arguments);
    ASSERT_EQ (deconvolve.wait (std::chrono::seconds (60)), 0) << deconvolve.err();
    EXPECT_TRUE (readText (here / "measured.wav") == readText (averaged / "measured.wav"));
}
