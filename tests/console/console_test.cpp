// quorvel signal and quorvel deconvolve as a user runs them: the signal file goes through an
// offline "room" (known responses per output and input, plus noise of a known level) into a
// recording, and the program's files must hold the room's responses in the right file and
// channel and equal, byte for byte, what the analysis writes for the same recording.
#include "analysis/Pipeline.h"
#include "console/MeasurementOptions.h"
#include "console/CommandLine.h"
#include "common/HookedAlloc.h"
#include "ConsoleRun.h"
#include "ParseJson.h"

#include <gtest/gtest.h>
#include <sndfile.h>
#include <sys/wait.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
// 16-bit frames written as PCM 16, PCM 24 or float: each holds the samples exactly.
void writeRecording (const fs::path& path, const std::vector<int16_t>& frames, int channels, int rate, int format)
{
    // The samples are interleaved, so the frame count given to libsndfile is the number of samples
    // divided by the channels. When the file cannot be opened, ASSERT returns from this helper
    // alone: the failure is recorded, but the calling test carries on.
    SF_INFO info {};
    info.samplerate = rate;
    info.channels = channels;
    info.format = SF_FORMAT_WAV | format;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    // libsndfile reads an int as a 32-bit full-scale sample and keeps its upper bits for narrower
    // formats, so the 16-bit value has to sit in the top half. -32768 becomes -2147483648, which
    // still fits an int, and PCM 16, 24 and 32 hold the result without rounding.
    std::vector<int> wide (frames.size());
    for (size_t k = 0; k < frames.size(); ++k)
        wide[k] = frames[k] * 65536;
    if (format == SF_FORMAT_FLOAT)
    {
        // Dividing a 16-bit value by a power of two is exact in float: -32768 becomes -1.0 and
        // 32767 stays just below 1.
        std::vector<float> floats (frames.size());
        for (size_t k = 0; k < frames.size(); ++k)
            floats[k] = static_cast<float> (frames[k]) / 32768.0f;
        sf_writef_float (file, floats.data(), static_cast<sf_count_t> (frames.size() / static_cast<size_t> (channels)));
    }
    else
    {
        sf_writef_int (file, wide.data(), static_cast<sf_count_t> (frames.size() / static_cast<size_t> (channels)));
    }
    sf_close (file);
}

// ---- the room ------------------------------------------------------------------------------
// Path (o, i): a direct arrival after 7 * (2o + i) samples with a gain that falls with the
// pair's number, and one reflection. (0, 0) is the strongest, at lag 0: the signal's start.
struct Tap { int delay; double gain; };

// Two outputs and two inputs give pairs 0 to 3: gains 0.9, 0.78, 0.66 and 0.54, direct arrivals at
// 0, 7, 14 and 21, reflections at 40, 50, 60 and 70. No two paths share a delay or a gain, so a
// response in the wrong file or channel cannot pass for the right one. The factor 2 holds for two
// inputs; a third would get the numbers of the next output.
std::vector<Tap> roomPath (int output, int input)
{
    const int pair = output * 2 + input;
    const double gain = 0.9 - 0.12 * pair;
    return { { 7 * pair, gain }, { 7 * pair + 40 + 3 * pair, -0.35 * gain } };
}

constexpr double noiseLsb = 2.0;   // standard deviation of the room's noise, in 16-bit steps

// The signal file (one channel per output) played into numInputs microphones.
std::vector<int16_t> recordInRoom (const Audio& signal, int numInputs, unsigned seed)
{
    // Starts at zero because the paths of every output add up in it, interleaved by input. The
    // recording is as long as the signal file, and whatever a path would carry past the end is
    // dropped. That costs nothing of the room as long as the signal file ends in a gap longer than
    // the latest reflection, 70 samples.
    std::vector<double> mix (static_cast<size_t> (signal.frames * numInputs), 0.0);
    for (int o = 0; o < signal.channels; ++o)
        for (int i = 0; i < numInputs; ++i)
            for (const auto& tap : roomPath (o, i))
                for (int n = 0; n + tap.delay < signal.frames; ++n)
                    mix[static_cast<size_t> ((n + tap.delay) * numInputs + i)] += tap.gain * signal.at (n, o) * 32768.0;

    // A fixed seed repeats the same noise at each run, so a failure can be reproduced.
    std::mt19937 random (seed);
    std::normal_distribution<double> noise (0.0, noiseLsb);
    // The mix is already in 16-bit steps. It is clamped before the cast because a value such as
    // 40000 would otherwise wrap to -25536 instead of clipping. The limits are long, like the
    // result of lround, since std::clamp takes a single type.
    std::vector<int16_t> frames (mix.size());
    for (size_t k = 0; k < mix.size(); ++k)
        frames[k] = static_cast<int16_t> (std::clamp (std::lround (mix[k] + noise (random)), -32768L, 32767L));
    return frames;
}

// Noise of the room before the signal comes.
std::vector<int16_t> withLeadIn (const std::vector<int16_t>& frames, int numInputs, int leadFrames, unsigned seed)
{
    // With empty frames the result is noise alone, which is how a recording without a signal is
    // made. Callers pass another seed than the recording's, or the lead-in would repeat the noise
    // at the recording's start. At a deviation of 2 steps the values stay far from the 16-bit
    // limits, so there is no clamp here.
    std::mt19937 random (seed);
    std::normal_distribution<double> noise (0.0, noiseLsb);
    std::vector<int16_t> longer (static_cast<size_t> (leadFrames * numInputs));
    for (auto& sample : longer)
        sample = static_cast<int16_t> (std::lround (noise (random)));
    longer.insert (longer.end(), frames.begin(), frames.end());
    return longer;
}

// The same analysis in this process, for the same 16-bit recording.
PipelineResult analyseHere (const std::vector<std::string>& options, const std::vector<int16_t>& frames,
                            int numInputs, const fs::path& folder)
{
    // The options go through the program's own option tables and readers, so both sides start from
    // the same settings. Errors come back as text, with an empty string for success. They are
    // checked with EXPECT because ASSERT cannot be used in a function that returns a value.
    ParsedArguments parsed;
    std::vector<OptionSpec> specs = signalOptionSpecs (true);
    for (const auto& spec : outputOptionSpecs())
        specs.push_back (spec);
    EXPECT_EQ (parseArguments (specs, options, parsed), "");

    // The defaults come first and the readers then change what the options name. The number of
    // inputs and the folder are set by hand afterwards, because the options passed in carry
    // neither --inputs nor -o.
    auto params = defaultMeasurementParams();
    auto output = defaultOutputSettings();
    EXPECT_EQ (readSignalOptions (parsed, params), "");
    EXPECT_EQ (readOutputOptions (parsed, output), "");
    params.numRecChan = numInputs;
    output.dirText = folder.string();

    // Holds at least one element, even when the settings give an MLS length of zero.
    std::vector<int16_t> mls (static_cast<size_t> (std::max (params.mlsLength, 1)));
    if (params.isMls)
    {
        // The period arrives in a buffer that has to be released here with hookedFree. Copying it
        // into the vector allows that at once, while the samples stay alive for the analysis
        // below.
        int16_t* period = makeMlsPeriod (params);
        std::copy (period, period + params.mlsLength, mls.begin());
        hookedFree (period);
    }
    // The view only points at the frames and the MLS period, so both must outlive the call to
    // processRecording. Its length is counted in frames, not samples, and a sweep has no period to
    // pass.
    const RecordingView view { frames.data(), numInputs, static_cast<int> (frames.size()) / numInputs,
                               static_cast<int> (slotFrames (params)), params.isMls ? mls.data() : nullptr };
    return processRecording (params, view, output);
}

void expectSameFiles (const fs::path& a, const fs::path& b)
{
    // The lists are compared first, and a difference ends the helper, so no file is read that
    // exists on one side only. The contents are compared inside EXPECT_TRUE, which keeps whole
    // audio files out of the failure message.
    ASSERT_EQ (filesIn (a), filesIn (b));
    for (const auto& name : filesIn (a))
        EXPECT_TRUE (readText (a / name) == readText (b / name)) << name << " differs";
}

// The recovered responses, by (output, input), from the files of an organisation.
double recovered (const fs::path& folder, const std::string& organisation, int o, int i, int k)
{
    // Output 1 with input 0 is channel 2 of room.wav, channel 0 of room_R.wav, or the single
    // channel of room_RL.wav: the output's letter comes before the input's. The letters cover two
    // outputs and two inputs, and any index other than 0 counts as R.
    if (organisation == "single")
        return readAudio (folder / "room.wav").at (k, o * 2 + i);
    if (organisation == "per-output")
        return readAudio (folder / ("room_" + std::string (o == 0 ? "L" : "R") + ".wav")).at (k, i);
    return readAudio (folder / ("room_" + std::string (o == 0 ? "L" : "R") + (i == 0 ? "L" : "R") + ".wav")).at (k, 0);
}

// At 48 kHz this is a delay of 4800 frames and two slots of 60000 (sweep 48000, gap 12000), 124800
// frames or 2.6 s in all. The clipping, silence, alignment and bad-input tests have these figures
// written into their own numbers and messages, so a change here has to be carried through to them.
const std::vector<std::string> sweepOptions { "--seconds", "1", "--delay", "0.1", "--gap", "0.25", "--outputs", "2", "--level", "-12" };
// The delay is again 4800 frames, which the MLS alignment test adds to its lead-in. One period of
// order 14 has 16383 samples, far more than the room's 70, so the response does not wrap round
// into itself.
const std::vector<std::string> mlsOptions { "--type", "mls", "--mls-order", "14", "--reps", "3", "--delay", "0.1", "--gap", "0.05", "--outputs", "2", "--level", "-12" };

// The order is kept, and callers depend on it: an option appended after sweepOptions replaces the
// same option inside it, as --delay 0.09 does in the alignment test.
std::vector<std::string> joined (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}
} // namespace

// ---- the round trip ------------------------------------------------------------------------
struct RoundTripCase
{
    // Becomes the last part of the test's name, so it may hold only letters, digits and
    // underscores.
    const char* name;
    std::vector<std::string> signal;
    double tolerance;   // of the recovered responses, full scale 1
};

// googletest finds this by argument-dependent lookup and prints the case's name in place of the
// raw bytes of the struct. It has to stand in the same namespace as the type.
void PrintTo (const RoundTripCase& c, std::ostream* out) { *out << c.name; }

class ConsoleRoundTrip : public ::testing::TestWithParam<RoundTripCase> {};

TEST_P (ConsoleRoundTrip, EveryResponseInItsFileAndChannelAndTheFilesOfTheAnalysis)
{
    const auto& c = GetParam();
    TempFolder temp;

    // The case's signal options are used three times, for making the signal, for the program's
    // analysis and for the analysis in this process. All three have to agree, since the position
    // of each output's slot follows from them.
    const auto made = runQuorvel (temp.path, joined ({ "signal" }, joined (c.signal, { "signal.wav" })));
    ASSERT_EQ (made.status, 0) << made.err;
    const auto signal = readAudio (temp.path / "signal.wav");
    ASSERT_EQ (signal.channels, 2);
    ASSERT_EQ (signal.rate, 48000);

    const auto recording = recordInRoom (signal, 2, 1);
    writeRecording (temp.path / "recording.wav", recording, 2, 48000, SF_FORMAT_PCM_16);

    for (const std::string organisation : { "single", "per-output", "per-response" })
    {
        SCOPED_TRACE (organisation);
        // Both folders must exist before anything is written: the program refuses -o with a folder
        // that is not there, as the NoFolder case below shows.
        const auto out = temp.path / organisation, ref = temp.path / (organisation + "-ref");
        fs::create_directory (out);
        fs::create_directory (ref);
        // Without normalisation the responses keep their own level, so they can be held against
        // the room's absolute gains. These options go to both analyses; -o and the recording's
        // name go to the program alone, because analyseHere takes its folder and frames as
        // arguments.
        const auto options = joined (c.signal, { "--files", organisation, "--no-normalize", "--format", "wav32", "--name", "room" });

        const auto run = runQuorvel (temp.path, joined (joined ({ "deconvolve" }, options), { "-o", out.string(), "recording.wav" }));
        ASSERT_EQ (run.status, 0) << run.err;
        const auto here = analyseHere (options, recording, 2, ref);
        ASSERT_TRUE (here.success) << here.error.text;
        expectSameFiles (out, ref);

        // Besides matching the reference files, the responses must match the room itself, so an
        // error shared by both analyses still shows. For output 0 and input 0, 0.9 is expected at
        // sample 0, -0.315 at sample 40 and zero elsewhere. The 200 samples reach well past the
        // last reflection at 70, and the tolerance of 0.02 is far below both the 0.12 between
        // neighbouring gains and the weakest reflection, 0.189.
        for (int o = 0; o < 2; ++o)
            for (int i = 0; i < 2; ++i)
            {
                std::vector<double> expected (200, 0.0);
                for (const auto& tap : roomPath (o, i))
                    expected[static_cast<size_t> (tap.delay)] += tap.gain;
                for (int k = 0; k < 200; ++k)
                    EXPECT_NEAR (recovered (out, organisation, o, i, k), expected[static_cast<size_t> (k)], c.tolerance)
                        << "output " << o << " input " << i << " sample " << k;
            }
    }
}

INSTANTIATE_TEST_SUITE_P (Signals, ConsoleRoundTrip,
                          ::testing::Values (RoundTripCase { "Sweep", sweepOptions, 0.02 },
                                             RoundTripCase { "Mls", mlsOptions, 0.02 }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ConsoleDeconvolve, EverySampleFormatOfTheRecordingGivesTheSameFiles)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined ({ "signal" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
    const auto recording = recordInRoom (readAudio (temp.path / "signal.wav"), 2, 2);

    std::vector<std::string> texts;
    // Each format holds the 16-bit samples exactly, so the analysis gets equal input and the texts
    // must be identical, not merely close.
    for (const int format : { SF_FORMAT_PCM_16, SF_FORMAT_PCM_24, SF_FORMAT_PCM_32, SF_FORMAT_FLOAT })
    {
        writeRecording (temp.path / "recording.wav", recording, 2, 48000, format);
        const auto run = runQuorvel (temp.path, joined (joined ({ "deconvolve" }, sweepOptions), { "--format", "txt", "recording.wav" }));
        ASSERT_EQ (run.status, 0) << run.err;
        // Without -o and --name the result is impulse.txt in the working folder. It is read at
        // once because each pass uses the same name.
        texts.push_back (readText (temp.path / "impulse.txt"));
    }
    for (size_t k = 1; k < texts.size(); ++k)
        EXPECT_TRUE (texts[k] == texts[0]) << "format " << k;
}

TEST (ConsoleDeconvolve, ClippingIsReportedForItsInputAndOutputAsTheEngineCountsIt)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined ({ "signal" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
    const auto recording = recordInRoom (readAudio (temp.path / "signal.wav"), 2, 9);

    // Input 2 beyond full scale 7 times in output 2's slot (which starts at 0.1 + 1.25 s),
    // 3 of them at exactly -1; a positive full-scale sample (32767) is not clipping.
    std::vector<float> floats (recording.size());
    // These floats are written directly further down, since writeRecording takes 16-bit samples
    // and could not carry 1.25. The count of 7 expected below also needs the recording itself to
    // stay below full scale.
    for (size_t k = 0; k < recording.size(); ++k)
        floats[k] = static_cast<float> (recording[k]) / 32768.0f;
    // In the interleaved data, input 2 is the odd index, frame * 2 + 1. The clipped frames 65800
    // to 65806 lie inside the second sweep, which runs from 64800 to 112800.
    const int slot2 = 4800 + 60000;
    for (int k = 0; k < 7; ++k)
        floats[static_cast<size_t> ((slot2 + 1000 + k) * 2 + 1)] = k < 3 ? -1.0f : 1.25f;
    floats[static_cast<size_t> ((slot2 + 2000) * 2 + 1)] = 32767.0f / 32768.0f;
    floats[static_cast<size_t> (100 * 2 + 1)] = 1.5f;   // in the initial delay: no output's slot

    SF_INFO info {};
    info.samplerate = 48000;
    info.channels = 2;
    info.format = SF_FORMAT_WAV | SF_FORMAT_FLOAT;
    SNDFILE* file = sf_open ((temp.path / "clipped.wav").c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr);
    sf_writef_float (file, floats.data(), static_cast<sf_count_t> (floats.size() / 2));
    sf_close (file);

    const auto run = runQuorvel (temp.path, joined (joined ({ "deconvolve", "--json" }, sweepOptions), { "clipped.wav" }));
    ASSERT_EQ (run.status, 0) << run.err;
    // The JSON and the warning count inputs and outputs from 1, the code above from 0. The closing
    // bracket in the searched text demands that this is the sole entry, so neither the sample at
    // 32767 nor the one in the initial delay may add another.
    EXPECT_NE (run.out.find ("\"clipping\":[{\"input\":2,\"output\":2,\"samples\":7}]"), std::string::npos) << run.out;
    EXPECT_NE (run.out.find ("Warning: input 2 clipped (7 samples at full scale) during the signal of output 2."), std::string::npos);
}

// A recording of nothing but zeros is analysed and written as any other, and every input is
// named in a warning, printed first and in the JSON's warnings.
TEST (ConsoleDeconvolve, ARecordingOfDigitalSilenceIsWrittenWithAWarningForEachInput)
{
    TempFolder temp;
    // 124800 frames, as long as the signal file, so that the recording is not turned away as too
    // short.
    const int frames = 4800 + 2 * (48000 + 12000);   // the delay, then two outputs' sweeps and gaps
    writeRecording (temp.path / "silence.wav", std::vector<int16_t> (static_cast<size_t> (frames * 2), 0), 2, 48000,
                    SF_FORMAT_PCM_16);
    const std::vector<std::string> warnings {
        "Warning: input 1 recorded digital silence. Check its connection and measure again.",
        "Warning: input 2 recorded digital silence. Check its connection and measure again."
    };

    const auto text = runQuorvel (temp.path, joined (joined ({ "deconvolve" }, sweepOptions), { "silence.wav" }));
    ASSERT_EQ (text.status, 0) << text.err;
    // rfind with position 0 matches at the very start of the text or not at all, so the warnings
    // have to come before any other output, in the order of the inputs.
    EXPECT_EQ (text.out.rfind (warnings[0] + "\n" + warnings[1] + "\n", 0), 0u) << text.out;
    EXPECT_TRUE (fs::exists (temp.path / "impulse.wav"));

    const auto json = runQuorvel (temp.path, joined (joined ({ "deconvolve", "--json" }, sweepOptions), { "silence.wav" }));
    ASSERT_EQ (json.status, 0) << json.err;
    nlohmann::json value;
    ASSERT_TRUE (parseJson (json.out, value)) << json.out;
    ASSERT_EQ (value.at ("warnings").size(), 2u) << json.out;
    for (size_t k = 0; k < warnings.size(); ++k)
        EXPECT_EQ (value.at ("warnings").at (k).get<std::string>(), warnings[k]);
}

// ---- files written beside the responses: harmonic responses and the acoustics table ----------
// With --harmonics every response file of a sweep has companions "_H2" ... "_H5" (inserted
// before the extension) in its own format and organisation; with --acoustics the parameters
// go to "<name>_acoustics.csv" in the same folder. Every written file is listed, responses first.
namespace
{
// "room_L.wav" with "_H2" gives "room_L_H2.wav". The name must contain a dot: without one, the
// second substr would start past the end and throw std::out_of_range.
std::string withSuffix (const std::string& file, const std::string& suffix)
{
    const auto dot = file.rfind ('.');
    return file.substr (0, dot) + suffix + file.substr (dot);
}

// What sox itself reads of a file: "channels rate", or empty when it cannot open it.
std::string soxInfo (const fs::path& path)
{
    // soxi prints the channels and then the rate, each on its own line, and the second call runs
    // only when the first succeeded. Its errors are discarded, so a file it cannot open yields an
    // empty string, and so does a machine without soxi. The loops below turn "2\n48000\n" into "2
    // 48000".
    const auto line = "soxi -c " + quoted (path.string()) + " 2>/dev/null && soxi -r " + quoted (path.string()) + " 2>/dev/null";
    std::string text;
    if (FILE* pipe = popen (line.c_str(), "r"))
    {
        char buffer[128];
        while (std::fgets (buffer, sizeof (buffer), pipe) != nullptr)
            text += buffer;
        pclose (pipe);
    }
    std::replace (text.begin(), text.end(), '\n', ' ');
    while (! text.empty() && text.back() == ' ')
        text.pop_back();
    return text;
}

struct ExtrasCase
{
    // Names both the test and its output folder, so it must be unique among the cases.
    const char* name;
    std::vector<std::string> options;        // organisation and format
    std::vector<std::string> responseFiles;  // in naming order
};

void PrintTo (const ExtrasCase& c, std::ostream* out) { *out << c.name; }

// The signal and the recording are made once per suite, and the tests then read them and write to
// subfolders of their own. googletest treats the parameterised tests and the TEST_F below as
// separate suites, so the setup runs for each of them with a new folder, which the teardown
// deletes.
class ConsoleHarmonicsAndAcousticsFiles : public ::testing::TestWithParam<ExtrasCase>
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        ASSERT_EQ (runQuorvel (folder->path, joined ({ "signal" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
        writeRecording (folder->path / "recording.wav", recordInRoom (readAudio (folder->path / "signal.wav"), 2, 11), 2, 48000, SF_FORMAT_PCM_16);
    }
    static void TearDownTestSuite() { delete folder; }
    static TempFolder* folder;
};

TempFolder* ConsoleHarmonicsAndAcousticsFiles::folder = nullptr;
} // namespace

TEST_P (ConsoleHarmonicsAndAcousticsFiles, EveryResponseFileHasItsHarmonicsInItsFormatAndTheTableIsBesideThem)
{
    const auto& c = GetParam();
    const auto out = folder->path / c.name;
    fs::create_directory (out);
    const auto run = runQuorvel (folder->path, joined (joined (joined ({ "deconvolve" }, sweepOptions), c.options),
                                                       { "--harmonics", "--acoustics", "--name", "room", "--json", "-o", out.string(), "recording.wav" }));
    ASSERT_EQ (run.status, 0) << run.err;

    // Four harmonics per response file, plus one table for the whole run. With two response files
    // that makes 2 + 8 + 1 = 11 files, and the exact comparison below also fails on a file too
    // many.
    std::vector<std::string> extras;
    for (const auto& file : c.responseFiles)
        for (int k = 2; k <= 5; ++k)
            extras.push_back (withSuffix (file, "_H" + std::to_string (k)));
    extras.push_back ("room_acoustics.csv");

    auto everything = c.responseFiles;
    everything.insert (everything.end(), extras.begin(), extras.end());
    std::sort (everything.begin(), everything.end());
    EXPECT_EQ (filesIn (out), everything);

    // The summary lists every file: the responses' first, in naming order.
    std::string listed;
    // The comma after the last response file is part of the searched text, so the list has to go
    // on after the responses. The order of the other files is not checked.
    for (const auto& file : c.responseFiles)
        listed += "\"" + (out / file).string() + "\",";
    EXPECT_NE (run.out.find ("\"files\":[" + listed), std::string::npos) << run.out;
    for (const auto& file : extras)
        EXPECT_NE (run.out.find ("\"" + (out / file).string() + "\""), std::string::npos) << file << " not listed: " << run.out;

    // Each harmonic response opens with libsndfile and with sox, in its response file's format.
    for (const auto& file : c.responseFiles)
    {
        // The response file is the yardstick for its harmonics, so the checks need no format
        // written out for each case. libsndfile fills this struct on opening, and it stays valid
        // after the file is closed.
        SF_INFO linear {};
        SNDFILE* opened = sf_open ((out / file).c_str(), SFM_READ, &linear);
        ASSERT_NE (opened, nullptr) << file;
        sf_close (opened);
        for (int k = 2; k <= 5; ++k)
        {
            const auto harmonic = withSuffix (file, "_H" + std::to_string (k));
            SF_INFO info {};
            opened = sf_open ((out / harmonic).c_str(), SFM_READ, &info);
            ASSERT_NE (opened, nullptr) << harmonic << ": " << sf_strerror (nullptr);
            sf_close (opened);
            EXPECT_EQ (info.format, linear.format) << harmonic;
            EXPECT_EQ (info.channels, linear.channels) << harmonic;
            EXPECT_EQ (info.samplerate, 48000) << harmonic;
            EXPECT_GT (info.frames, 0) << harmonic;
            EXPECT_EQ (soxInfo (out / harmonic), std::to_string (linear.channels) + " 48000") << harmonic;
        }
    }

    // The table: its header, and nine rows (63 Hz - 8 kHz and broadband) for each of the four paths.
    const auto csv = readText (out / "room_acoustics.csv");
    EXPECT_EQ (csv.rfind ("Response,Band,Centre (Hz),EDT (s),", 0), 0u) << csv.substr (0, 200);
    size_t rows = 0;
    // Steps past each line end found, so none is counted twice. Every row, the last included, must
    // end in CR LF to reach the expected 1 + 4 * 9 = 37, which is the same however the responses
    // are divided into files.
    for (size_t at = 0; (at = csv.find ("\r\n", at)) != std::string::npos; at += 2)
        ++rows;
    EXPECT_EQ (rows, 1u + 4u * 9u) << csv;
}

INSTANTIATE_TEST_SUITE_P (
    Organisations, ConsoleHarmonicsAndAcousticsFiles,
    ::testing::Values (ExtrasCase { "Single", { "--files", "single" }, { "room.wav" } },
                       ExtrasCase { "PerOutput16", { "--files", "per-output", "--format", "wav16" }, { "room_L.wav", "room_R.wav" } },
                       ExtrasCase { "PerResponseFloat", { "--files", "per-response", "--format", "wav32" },
                                    { "room_LL.wav", "room_LR.wav", "room_RL.wav", "room_RR.wav" } }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

// A plain TEST_F on a parameterised fixture may use its shared folder but must not call GetParam,
// as there is no parameter.
TEST_F (ConsoleHarmonicsAndAcousticsFiles, WithoutHarmonicsOrWithMlsOnlyTheTableIsAdded)
{
    const auto sweep = folder->path / "sweep-acoustics";
    fs::create_directory (sweep);
    const auto run = runQuorvel (folder->path, joined (joined ({ "deconvolve" }, sweepOptions), { "--acoustics", "-o", sweep.string(), "recording.wav" }));
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_EQ (filesIn (sweep), (std::vector<std::string> { "impulse.wav", "impulse_acoustics.csv" }));
    // The text summary names both files.
    EXPECT_NE (run.out.find ("  " + (sweep / "impulse.wav").string() + "\n  " + (sweep / "impulse_acoustics.csv").string() + "\n"),
               std::string::npos) << run.out;

    // The MLS signal and recording get a folder of their own, so they do not replace the shared
    // sweep files, and the results go one level deeper, so that the listing holds nothing but what
    // the run wrote.
    const auto mls = folder->path / "mls";
    fs::create_directory (mls);
    ASSERT_EQ (runQuorvel (mls, joined ({ "signal" }, joined (mlsOptions, { "signal.wav" }))).status, 0);
    writeRecording (mls / "recording.wav", recordInRoom (readAudio (mls / "signal.wav"), 2, 12), 2, 48000, SF_FORMAT_PCM_16);
    fs::create_directory (mls / "out");
    const auto mlsRun = runQuorvel (mls, joined (joined ({ "deconvolve" }, mlsOptions), { "--acoustics", "-o", "out", "recording.wav" }));
    ASSERT_EQ (mlsRun.status, 0) << mlsRun.err;
    EXPECT_EQ (filesIn (mls / "out"), (std::vector<std::string> { "impulse.wav", "impulse_acoustics.csv" }));
}

// ---- --align --------------------------------------------------------------------------------
TEST (ConsoleAlign, FindsTheSignalToTheSampleAndGivesTheAlignedRecordingsFiles)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined ({ "signal" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
    const auto recording = recordInRoom (readAudio (temp.path / "signal.wav"), 2, 3);
    writeRecording (temp.path / "aligned.wav", recording, 2, 48000, SF_FORMAT_PCM_16);
    fs::create_directory (temp.path / "aligned");
    // The aligned responses begin 10 ms (480 frames) before the arrival: the files of the
    // recording that starts with the signal, analysed from 10 ms before the initial delay's end.
    ASSERT_EQ (runQuorvel (temp.path, joined (joined ({ "deconvolve" }, sweepOptions), { "--delay", "0.09", "-o", "aligned", "aligned.wav" })).status, 0);

    const int delayFrames = 4800;   // --delay 0.1
    for (const double lead : { 0.3, 2.0, 7.77 })
    {
        SCOPED_TRACE (lead);
        // Rounded because a lead such as 7.77 has no exact double and a plain cast could lose a
        // frame.
        const int leadFrames = static_cast<int> (std::lround (lead * 48000));
        writeRecording (temp.path / "early.wav", withLeadIn (recording, 2, leadFrames, 4), 2, 48000, SF_FORMAT_PCM_16);
        const auto folder = "early" + std::to_string (leadFrames);
        fs::create_directory (temp.path / folder);

        const auto run = runQuorvel (temp.path, joined (joined ({ "deconvolve", "--align", "--json" }, sweepOptions),
                                                        { "-o", folder, "early.wav" }));
        ASSERT_EQ (run.status, 0) << run.err;
        // The offset counts from the file's start to the first sweep: a lead of 0.3 s gives 14400
        // + 4800 = 19200. The comma after the number keeps 192000 from matching as well.
        EXPECT_NE (run.out.find ("\"offsetFrames\":" + std::to_string (leadFrames + delayFrames) + ","), std::string::npos) << run.out;
        expectSameFiles (temp.path / folder, temp.path / "aligned");
    }
}

TEST (ConsoleAlign, MlsIsFoundToTheSampleToo)
{
    TempFolder temp;
    ASSERT_EQ (runQuorvel (temp.path, joined ({ "signal" }, joined (mlsOptions, { "signal.wav" }))).status, 0);
    const auto recording = recordInRoom (readAudio (temp.path / "signal.wav"), 2, 5);
    // The expected offset is 12345 + 4800 = 17145 frames. The lead-in is not a round number of
    // milliseconds, so an offset found merely to the nearest millisecond would fail.
    writeRecording (temp.path / "early.wav", withLeadIn (recording, 2, 12345, 6), 2, 48000, SF_FORMAT_PCM_16);

    const auto run = runQuorvel (temp.path, joined (joined ({ "deconvolve", "--align", "--json" }, mlsOptions), { "early.wav" }));
    ASSERT_EQ (run.status, 0) << run.err;
    EXPECT_NE (run.out.find ("\"offsetFrames\":" + std::to_string (12345 + 4800) + ","), std::string::npos) << run.out;
}

// ---- bad input --------------------------------------------------------------------------------
struct BadInputCase
{
    const char* name;
    std::vector<std::string> arguments;   // after "quorvel"; the folder holds good.wav, damaged.wav, ...
    // In the table below, 1 stands for a recording that cannot be read or does not fit the
    // settings, and 2 for arguments that are refused.
    int status;
    const char* message;                  // a part of the message on standard error
};

void PrintTo (const BadInputCase& c, std::ostream* out) { *out << c.name; }

class ConsoleBadInput : public ::testing::TestWithParam<BadInputCase>
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        const auto& dir = folder->path;
        ASSERT_EQ (runQuorvel (dir, joined ({ "signal" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
        const auto signal = readAudio (dir / "signal.wav");
        const auto recording = recordInRoom (signal, 2, 7);
        writeRecording (dir / "good.wav", recording, 2, 48000, SF_FORMAT_PCM_16);
        // The same samples under a header that says 44100 Hz, so the rate is the one thing wrong.
        writeRecording (dir / "rate.wav", recording, 2, 44100, SF_FORMAT_PCM_16);
        // 60000 frames are 1.25 s, while the second sweep ends at 0.1 + 1.25 + 1 = 2.35 s. With
        // --align the message gives the difference, 1.1 s.
        writeRecording (dir / "short.wav", std::vector<int16_t> (recording.begin(), recording.begin() + 2 * 60000), 2, 48000, SF_FORMAT_PCM_16);
        // Leaves out the first 0.2 s. The signal began at 0.1 s, so this recording starts 0.1 s
        // after it.
        writeRecording (dir / "late.wav", std::vector<int16_t> (recording.begin() + 2 * 9600, recording.end()), 2, 48000, SF_FORMAT_PCM_16);
        // 150000 frames are 3.125 s, longer than the signal, so the refusal must come from the
        // search and not from the length.
        writeRecording (dir / "noise.wav", withLeadIn ({}, 2, 150000, 8), 2, 48000, SF_FORMAT_PCM_16);
        // The length 12 is given explicitly because the header contains zero bytes, at which a
        // plain C string would end. The RIFF size 0x24 is 36, the 4 bytes of the form type and the
        // 32 that follow, so the wrong form type is what stops the reader.
        std::ofstream (dir / "damaged.wav", std::ios::binary) << std::string ("RIFF\x24\x00\x00\x00WAVX", 12) << std::string (32, '\0');
        fs::remove (dir / "signal.wav");
    }
    static void TearDownTestSuite() { delete folder; }
    static TempFolder* folder;
};

TempFolder* ConsoleBadInput::folder = nullptr;

TEST_P (ConsoleBadInput, ClearMessageRightStatusNothingWritten)
{
    const auto& c = GetParam();
    // The listing before and after must be the same, so a refused run may not leave even an empty
    // or partial file behind. The folder is shared by the cases, and a stray file would otherwise
    // stay in it for the next ones.
    const auto before = filesIn (folder->path);
    const auto run = runQuorvel (folder->path, c.arguments);
    EXPECT_EQ (run.status, c.status) << run.err;
    EXPECT_NE (run.err.find (c.message), std::string::npos) << run.err;
    EXPECT_EQ (run.out, "");
    EXPECT_EQ (filesIn (folder->path), before);
}

// The extra arguments come last, so a case can override a sweep option, as --outputs 17 does, or
// leave one without its value at the end of the line.
static std::vector<std::string> deconvolve (std::vector<std::string> extra)
{
    return joined (joined ({ "deconvolve" }, sweepOptions), extra);
}

// Cases about options name good.wav where they need a recording, so that the refusal comes from
// the option itself. The message for -o speaks of --dir, the option's long name. In SignalTooLong
// the sixteen slots of 7200 s add up to 115200 s.
INSTANTIATE_TEST_SUITE_P (
    Table, ConsoleBadInput,
    ::testing::Values (
        BadInputCase { "MissingFile", deconvolve ({ "missing.wav" }), 1, "cannot read missing.wav: No such file or directory" },
        BadInputCase { "DamagedWav", deconvolve ({ "damaged.wav" }), 1, "cannot read damaged.wav: Can't find 'WAVE' chunk" },
        BadInputCase { "OtherRate", deconvolve ({ "rate.wav" }), 1, "rate.wav is recorded at 44100 Hz, the signal is at 48000 Hz" },
        BadInputCase { "TooShort", deconvolve ({ "short.wav" }), 1, "short.wav is too short: it lasts 1.250 s, the signal of these settings ends at 2.350 s" },
        BadInputCase { "TooShortAligned", deconvolve ({ "--align", "short.wav" }), 1, "the recording ends 1.100 s before the signal found at 0.100 s does" },
        BadInputCase { "StartsLate", deconvolve ({ "--align", "late.wav" }), 1, "the recording starts 0.100 s after the signal did" },
        BadInputCase { "NoSignal", deconvolve ({ "--align", "noise.wav" }), 1, "no measurement signal of these settings found" },
        BadInputCase { "UnknownOption", deconvolve ({ "--frobnicate", "good.wav" }), 2, "unknown option --frobnicate" },
        BadInputCase { "MissingValue", deconvolve ({ "good.wav", "--gap" }), 2, "--gap needs a value" },
        BadInputCase { "OutOfRange", deconvolve ({ "--outputs", "17", "good.wav" }), 2, "--outputs 17: out of range (1 to 16)" },
        BadInputCase { "NotANumber", deconvolve ({ "--seconds", "ten", "good.wav" }), 2, "--seconds ten: not a number" },
        BadInputCase { "UnknownChoice", deconvolve ({ "--files", "many", "good.wav" }), 2, "--files many: not one of single, per-output, per-response" },
        BadInputCase { "NoFolder", deconvolve ({ "-o", "nowhere", "good.wav" }), 2, "--dir nowhere: no such folder" },
        BadInputCase { "TooManyInputs", deconvolve ({ "--inputs", "3", "good.wav" }), 2, "--inputs 3: good.wav has only 2 channels" },
        BadInputCase { "NoRecording", deconvolve ({}), 2, "the recording (a WAV file) is missing" },
        BadInputCase { "HarmonicsOfMls", joined (joined ({ "deconvolve" }, mlsOptions), { "--harmonics", "good.wav" }), 2, "--harmonics needs a sweep" },
        BadInputCase { "AveragesOutOfRange", deconvolve ({ "--averages", "65", "good.wav" }), 2, "--averages 65: out of range (1 to 64)" },
        BadInputCase { "AveragesOfMls", joined (joined ({ "deconvolve" }, mlsOptions), { "--averages", "4", "good.wav" }), 2, "--averages needs a sweep" },
        BadInputCase { "FadeOfMls", joined (joined ({ "deconvolve" }, mlsOptions), { "--fade", "10", "good.wav" }), 2, "--fade needs a sweep" },
        BadInputCase { "UnknownResolution", deconvolve ({ "--resolution", "24", "good.wav" }), 2, "--resolution 24: not one of 16, float" },
        BadInputCase { "NoCalibrationFile", deconvolve ({ "--calibration", "mic.txt", "good.wav" }), 2, "--calibration mic.txt: no such file" },
        BadInputCase { "CalibrateWithoutFile", deconvolve ({ "--calibrate-responses", "good.wav" }), 2, "--calibrate-responses needs a calibration file" },
        BadInputCase { "ReferenceOutOfRange", deconvolve ({ "--reference", "0", "good.wav" }), 2, "--reference 0: out of range (1 to 16)" },
        BadInputCase { "SignalBits", { "signal", "--bits", "20", "out.wav" }, 2, "--bits 20: not one of 16, 24, 32" },
        BadInputCase { "SignalTooLong", { "signal", "--outputs", "16", "--seconds", "3600", "--gap", "3600", "out.wav" }, 2, "too long" },
        BadInputCase { "UnknownCommand", { "frobnicate" }, 2, "unknown command 'frobnicate'" }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });

TEST (ConsoleHelp, EveryCommandDescribesItsOptions)
{
    TempFolder temp;
    for (const std::string command : { "signal", "deconvolve" })
    {
        const auto run = runQuorvel (temp.path, { command, "--help" });
        EXPECT_EQ (run.status, 0);
        EXPECT_EQ (run.out.rfind ("Usage: quorvel " + command, 0), 0u) << run.out;
        EXPECT_NE (run.out.find ("--outputs N"), std::string::npos);
    }
    // Without a command the status is that of refused arguments, whereas asking for help succeeds.
    EXPECT_EQ (runQuorvel (temp.path, {}).status, 2);
}
