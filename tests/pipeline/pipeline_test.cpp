// The analysis of whole measurements made without a device: response lengths and values,
// normalisation, crop, the three organisations with the true-stereo order, the summary and
// its log line, failed writes and memory that runs out.
#include "PipelineFixtures.h"

#include "analysis/Fft.h"
#include "log/Log.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <mutex>

#include "common/ParallelFor.h"

namespace
{
// The low rate keeps the recordings short. One sample lasts 0.125 ms, which the seconds in the
// crop messages below are worked out from.
constexpr int rate = 8000;

// Path (o, i): one tap of value 0.1 * (2o + i + 1) at 3 + o + 2i; so every response differs.
Taps distinctPath (int o, int i)
{
    // Path (1, 0) has 0.3 at sample 4 and path (0, 1) has 0.2 at sample 5, so swapped outputs and
    // inputs show in both place and value. In larger sets a value can repeat, as for (1, 0) and
    // (0, 2), but never together with the same delay.
    return { { 3 + o + 2 * i, 0.1f * static_cast<float> (2 * o + i + 1) } };
}

// No taps at all: the input records zeros.
Taps silentPath (int, int) { return {}; }

// Keeps the log's lines for the test.
struct CapturedLog
{
    std::vector<std::string> lines;
    // These initialisers run before the constructor's body, so they hold the settings from before
    // the capture.
    int savedLevel = logLevel;
    LogOutputFn savedOutput = logOutput;
    void* savedContext = logOutputContext;

    // The global log output keeps a pointer to this object, so it must stay where it is until its
    // destructor has run.
    CapturedLog()
    {
        logLevel = 2;
        // The log takes a plain function pointer, so the lambda can capture nothing and finds its
        // object through the context instead.
        logOutput = [] (void* context, int, const char* line) { static_cast<CapturedLog*> (context)->lines.push_back (line); };
        logOutputContext = this;
    }
    // Restoring in the destructor also covers a test that an ASSERT leaves early; otherwise the
    // log would go on writing into a destroyed object.
    ~CapturedLog()
    {
        logLevel = savedLevel;
        logOutput = savedOutput;
        logOutputContext = savedContext;
    }
};
}

// Checks the whole way from the recording to the file for both signals, and reads every file with
// two independent readers, so that an error shared by our writer and our reader does not go
// unnoticed.
TEST (Pipeline, ResponsesHaveTheMeasurementsLengthAndPeakWhereThePathsDo)
{
    ScratchFolder folder ("quorvel-pipeline-length");

    // The tolerance is a share of the path's gain, not an absolute error. The sweep has no use for
    // periods.
    struct Case { bool mls; int periods; int expectedLength; float tolerance; };
    // A sweep's response is as long as the sweep and its gap together. An MLS of order 10 gives
    // 2^10 - 1 = 1023 samples however many periods are played, because the periods do not lengthen
    // the response.
    const Case cases[] = {
        { false, 0, toSamples (rate, 0.25f) + toSamples (rate, 0.1f), 0.02f },
        { true, 1, 1023, 1e-3f },
        { true, 3, 1023, 1e-3f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.mls ? "MLS periods " + std::to_string (c.periods) : "sweep");
        // The last count is 3 although two inputs are analysed, so the step from one frame to the
        // next differs from the number of inputs used. Code that mixed up the two would read the
        // wrong samples.
        const auto m = c.mls ? makeMlsMeasurement (rate, 10, c.periods, 0.1f, 0.05f, 2, 2, 3, distinctPath)
                             : makeSweepMeasurement (rate, 0.25f, 0.1f, 0.05f, 2, 2, 3, distinctPath);
        const auto result = processRecording (m.params, m.view(), outputTo (folder, 2, 3));
        ASSERT_TRUE (result.success) << result.error.text;

        const char* names[] = { "room_LL.wav", "room_LR.wav", "room_RL.wav", "room_RR.wav" };
        EXPECT_EQ (result.writtenNames, std::vector<std::string> (std::begin (names), std::end (names)));

        // r counts output by output: r = 2 is output 1, input 0, hence r / 2 and r % 2 below.
        for (int r = 0; r < 4; ++r)
        {
            const auto ours = readWithOurReader (folder.file (names[r]));
            const auto theirs = readWithSndfile (folder.file (names[r]));
            ASSERT_TRUE (ours.ok && theirs.ok);
            EXPECT_EQ (ours.frames, c.expectedLength);
            EXPECT_EQ (ours.channels, 1);
            EXPECT_EQ (theirs.sampleRate, rate);
            // Both readers must deliver the same floats exactly; a tolerance is only for the
            // analysis further down.
            EXPECT_EQ (ours.samples, theirs.samples);

            const auto [delay, gain] = distinctPath (r / 2, r % 2).front();
            EXPECT_EQ (ours.peakIndex (0), delay);
            EXPECT_NEAR (ours.at (delay, 0), gain, c.tolerance * gain);
        }
    }
}

TEST (Pipeline, TheFirstMlsPeriodNeverEntersTheAnalysis)
{
    ScratchFolder folder ("quorvel-pipeline-settle");
    // Two periods per output: the first lets the system settle and the second is analysed. With a
    // single input a frame is one sample, so the index below needs no channel step.
    auto m = makeMlsMeasurement (rate, 10, 2, 0.0f, 0.0f, 2, 1, 1, distinctPath);

    // Garbage where each output's first period was recorded.
    for (int o = 0; o < 2; ++o)
        for (int k = 0; k < m.params.mlsLength; ++k)
            m.record[static_cast<size_t> (o * m.slotSamples + k)] = static_cast<int16_t> ((k * 7919) % 20000 - 10000);

    // Organisation 0 puts both outputs into one file, where output o is channel o.
    ASSERT_TRUE (processRecording (m.params, m.view(), outputTo (folder, 0, 3)).success);
    const auto wav = readWithOurReader (folder.file ("room.wav"));
    ASSERT_EQ (wav.channels, 2);
    for (int o = 0; o < 2; ++o)
    {
        const auto [delay, gain] = distinctPath (o, 0).front();
        EXPECT_EQ (wav.peakIndex (o), delay);
        // The garbage reaches 10000 of 32768, about 0.3 of full scale. Had it entered the
        // analysis, this tolerance could hardly be met.
        EXPECT_NEAR (wav.at (delay, o), gain, 1e-3f);
    }
}

TEST (Pipeline, NormalisationAppliesOneGainToTheWholeSet)
{
    ScratchFolder folder ("quorvel-pipeline-norm");

    // Loudest response 0.5: gain 2 (6.0 dB); the others keep their ratios.
    const auto m = makeMlsMeasurement (rate, 10, 1, 0.0f, 0.0f, 2, 2, 2, [] (int o, int i)
                                       { return Taps { { 4, o == 1 && i == 0 ? 0.5f : 0.125f } }; });
    auto out = outputTo (folder, 0, 3);
    out.normalize = true;
    auto result = processRecording (m.params, m.view(), out);
    ASSERT_TRUE (result.success);
    // The loudest response is 0.5, so the gain is 1 / 0.5 = 2, and 20 * log10 (2) = 6.02 dB.
    EXPECT_EQ (result.summary, "Applied 6.0 dB normalization gain. Wrote a single 4-channel impulse response file: room.wav");
    auto wav = readWithSndfile (folder.file ("room.wav"));
    // Channel 2 is output 1, input 0 (1 * 2 + 0), the loudest one. It is scaled to full scale by
    // its own peak, so it can be held to a tighter tolerance than the others, which carry the
    // analysis error.
    EXPECT_NEAR (wav.at (4, 2), 1.0f, 1e-6f);
    EXPECT_NEAR (wav.at (4, 0), 0.25f, 1e-3f);

    // A silent set stays as it is, with 0.0 dB.
    const auto silent = makeMlsMeasurement (rate, 10, 1, 0.0f, 0.0f, 1, 1, 1, silentPath);
    result = processRecording (silent.params, silent.view(), out);
    // A peak of zero allows no gain of 1 / peak. The run still succeeds and says 0.0 dB, so the
    // message appears whenever normalisation was asked for.
    EXPECT_EQ (result.summary, "Applied 0.0 dB normalization gain. Wrote a single 1-channel impulse response file: room.wav");
    wav = readWithOurReader (folder.file ("room.wav"));
    EXPECT_EQ (wav.frames, 1023);
    // A division by the zero peak would have left NaN here, and NaN compares unequal to zero.
    EXPECT_TRUE (std::all_of (wav.samples.begin(), wav.samples.end(), [] (float v) { return v == 0.0f; }));

    // Neither normalised nor cropped: only the write message.
    out.normalize = false;
    result = processRecording (m.params, m.view(), out);
    EXPECT_EQ (result.summary, "Wrote a single 4-channel impulse response file: room.wav");
}

// One range is found for the whole set and cut from every response, so the channels stay aligned
// with each other. The silent second input must neither widen the range nor upset the search.
TEST (Pipeline, CropKeepsTheCommonRangeAboveTheThreshold)
{
    ScratchFolder folder ("quorvel-pipeline-crop");

    struct Case
    {
        const char* name;
        Taps path;           // of output 0 into input 0; input 1 stays silent
        float thresholdDb;
        // Expected range in samples of the uncropped response.
        int start, length;
        const char* message;
    };
    // In the range case 0.05 lies 20 dB below the peak of 0.5 and counts, while 0.001 lies 54 dB
    // below and does not. Samples 40 to 300, both included, are 300 - 40 + 1 = 261, or 261 / 8000
    // = 0.033 s, from 40 / 8000 = 0.005 s. The full 1023 samples are 0.128 s.
    const Case cases[] = {
        // Nothing lies above the peak itself: full length, the message still there.
        { "threshold 0 dB", { { 40, 0.5f }, { 300, 0.05f } }, 0.0f, 0, 1023, "Cropped to 0.128 sec starting at 0.000 sec. " },
        // From the first to the last sample above -30 dB, both kept.
        { "range", { { 40, 0.5f }, { 300, 0.05f }, { 600, 0.001f } }, -30.0f, 40, 261, "Cropped to 0.033 sec starting at 0.005 sec. " },
        // One sample index k >= 1 above the threshold: that sample alone.
        { "single index", { { 100, 0.5f } }, -20.0f, 100, 1, "Cropped to 0.000 sec starting at 0.013 sec. " },
        // Only index 0 above the threshold: the downward search ends before 0, full length.
        { "only index 0", { { 0, 0.5f } }, -20.0f, 0, 1023, "Cropped to 0.128 sec starting at 0.000 sec. " },
        // Silence keeps its length; the range found is the whole response.
        { "silence", {}, -20.0f, 0, 1023, "Cropped to 0.128 sec starting at 0.000 sec. " },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto m = makeMlsMeasurement (rate, 10, 1, 0.0f, 0.0f, 1, 2, 2, [&] (int, int i)
                                           { return i == 0 ? c.path : Taps {}; });
        auto out = outputTo (folder, 0, 3);
        out.autoCrop = true;
        out.cropThreshDb = c.thresholdDb;
        const auto result = processRecording (m.params, m.view(), out);
        ASSERT_TRUE (result.success);
        // Without normalisation the summary begins with the crop message, which is there even when
        // nothing was cut off.
        EXPECT_EQ (result.summary, std::string (c.message) + "Wrote a single 2-channel impulse response file: room.wav");

        const auto wav = readWithOurReader (folder.file ("room.wav"));
        // An ASSERT, because the taps below are looked up by index and need this length.
        ASSERT_EQ (wav.frames, c.length);
        // Taps inside the range have moved forward by its start: in the range case the one at 300
        // is found at 260. Those outside it are gone and are not looked for.
        for (const auto& [index, gain] : c.path)
            if (index >= c.start && index < c.start + c.length)
                EXPECT_NEAR (wav.at (index - c.start, 0), gain, 1e-3f) << "tap " << index;
    }
}

// The first sample of the range comes from one response and the last from another, so the numbers
// come out right only if the search covers the whole set and runs after the gain.
TEST (Pipeline, SummaryOfNormalisationCropAndOneFile)
{
    ScratchFolder folder ("quorvel-pipeline-summary");

    // Peak 0.5 at 0.004 s; the last sample above -20 dB (after the gain of 2) at 0.53575 s.
    const auto m = makeMlsMeasurement (rate, 13, 1, 0.0f, 0.0f, 2, 2, 2, [] (int o, int i)
                                       {
                                           if (o == 0 && i == 0)
                                               return Taps { { 32, 0.5f } };
                                           // After the gain of 2 these are 0.4 and 0.2, both above
                                           // the threshold of 0.1. The second one sets the end of
                                           // the range.
                                           if (o == 1 && i == 1)
                                               return Taps { { 100, 0.2f }, { 4287, 0.1f } };
                                           // After the gain this is 0.06, below the threshold, so
                                           // the two remaining responses do not affect the range.
                                           return Taps { { 50, 0.03f } };
                                       });
    // The 2 asks for 24-bit samples, as the reader confirms below.
    auto out = outputTo (folder, 0, 2);
    out.normalize = true;
    out.autoCrop = true;
    out.cropThreshDb = -20.0f;
    CapturedLog log;
    const auto result = processRecording (m.params, m.view(), out);

    const std::string summary = "Applied 6.0 dB normalization gain. Cropped to 0.532 sec starting at 0.004 sec. "
                                "Wrote a single 4-channel impulse response file: room.wav";
    EXPECT_EQ (result.summary, summary);
    // A run without warnings logs one line, the summary that the caller gets as well.
    ASSERT_EQ (log.lines.size(), 1u);
    EXPECT_NE (log.lines[0].find ("Pipeline " + summary), std::string::npos) << log.lines[0];

    const auto wav = readWithSndfile (folder.file ("room.wav"));
    EXPECT_EQ (wav.bits, 24);
    // From sample 32 to sample 4287, both included: 4287 - 32 + 1 = 4256 frames, which are 0.532 s
    // at 8000 Hz.
    EXPECT_EQ (wav.frames, 4256);
    EXPECT_NEAR (wav.at (0, 0), 1.0f, 1e-3f);
    // Channel 3 is output 1, input 1. Its tap at 4287 is now the last frame, 4287 - 32 = 4255, at
    // 0.1 * 2 = 0.2.
    EXPECT_NEAR (wav.at (4255, 3), 0.2f, 1e-3f);
}

TEST (Pipeline, TrueStereoOrderAppliesToTheSingleTwoByTwoFileOnly)
{
    ScratchFolder folder ("quorvel-pipeline-stereo");
    const auto m = makeMlsMeasurement (rate, 10, 1, 0.0f, 0.0f, 2, 2, 2, [] (int o, int i)
                                       { return Taps { { 5, 0.1f * static_cast<float> (2 * o + i + 1) } }; });

    // responses[channel] is the index, counted output by output, of the response expected in that
    // channel.
    struct Case { int item; int responses[4]; };
    // Item 1 puts the two direct paths first, LL RR LR RL, and item 2 gives LL LR RR RL. Item 7
    // does not exist and has to fall back to the order of item 0 instead of reading past a table.
    const Case cases[] = { { 0, { 0, 1, 2, 3 } }, { 1, { 0, 3, 1, 2 } }, { 2, { 0, 1, 3, 2 } }, { 7, { 0, 1, 2, 3 } } };

    for (const auto& c : cases)
    {
        SCOPED_TRACE ("item " + std::to_string (c.item));
        auto out = outputTo (folder, 0, 3);
        out.trueStereoIndex = c.item;
        ASSERT_TRUE (processRecording (m.params, m.view(), out).success);
        const auto wav = readWithOurReader (folder.file ("room.wav"));
        ASSERT_EQ (wav.channels, 4);
        // The values 0.1 to 0.4 tell the responses apart: with item 1, channel 1 holds response 3
        // and must read 0.4.
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_NEAR (wav.at (5, channel), 0.1f * static_cast<float> (c.responses[channel] + 1), 1e-3f);
    }

    // One file per output: each holds its output's responses, input 0 first, whatever the item.
    auto out = outputTo (folder, 1, 3);
    // This item would reorder a single file, so an order applied here by mistake would show in the
    // channels.
    out.trueStereoIndex = 1;
    const auto result = processRecording (m.params, m.view(), out);
    EXPECT_EQ (result.summary, "Wrote 2 2-channel impulse response files: room_L.wav, room_R.wav");
    for (int o = 0; o < 2; ++o)
    {
        const auto wav = readWithOurReader (folder.file (o == 0 ? "room_L.wav" : "room_R.wav"));
        ASSERT_EQ (wav.channels, 2);
        for (int i = 0; i < 2; ++i)
            EXPECT_NEAR (wav.at (5, i), 0.1f * static_cast<float> (2 * o + i + 1), 1e-3f);
    }
}

TEST (Pipeline, TextFilesPerResponse)
{
    ScratchFolder folder ("quorvel-pipeline-text");
    // Order 8 gives 2^8 - 1 = 255 samples. With three inputs the file names number them from 0
    // instead of using L and R.
    const auto m = makeMlsMeasurement (rate, 8, 1, 0.0f, 0.0f, 1, 3, 3, distinctPath);
    const auto result = processRecording (m.params, m.view(), outputTo (folder, 2, 0));
    EXPECT_EQ (result.summary, "Wrote 3 mono impulse response files: room_L0.txt, room_L1.txt, room_L2.txt");

    std::ifstream in (folder.file ("room_L1.txt"));
    std::string line;
    int lines = 0;
    while (std::getline (in, line))
    {
        // A mono file has one column, so there is no separator.
        EXPECT_EQ (line.find ('\t'), std::string::npos);
        // Lines count from 0, like samples. Input 1 of output 0 has its tap at 3 + 2 * 1 = 5 with
        // the value 0.2.
        if (lines++ == 5)
            EXPECT_NEAR (std::stod (line), 0.2, 1e-3);
    }
    EXPECT_EQ (lines, 255);
}

// The blocked file is the second of four, so the set has begun when the failure comes, and what
// was already made for room_LL.wav has to disappear again.
TEST (Pipeline, AFailedWriteStopsTheRemainingFilesAndLeavesNoneOfTheSet)
{
    ScratchFolder folder ("quorvel-pipeline-failed");
    const auto m = makeMlsMeasurement (rate, 8, 1, 0.0f, 0.0f, 2, 2, 2, distinctPath);
    fs::create_directory (folder.path / "room_LR.wav");   // cannot be opened as a file
    CapturedLog log;

    const auto result = processRecording (m.params, m.view(), outputTo (folder, 2, 1));
    EXPECT_FALSE (result.success);
    // A file that cannot be made must not be reported as a lack of memory, which has its own code.
    EXPECT_NE (result.error.code, FailureCode::outOfMemory);
    EXPECT_EQ (result.error.text, "Error creating file " + folder.file ("room_LR.wav") + " : a folder of that name is in the way");
    EXPECT_EQ (folder.names(), (std::vector<std::string> { "room_LR.wav" }));   // the set is written whole or not at all
    // The cleanup must not take away the folder that was in the way: it belongs to the user.
    EXPECT_TRUE (fs::is_directory (folder.path / "room_LR.wav"));
    EXPECT_TRUE (result.writtenNames.empty());
    // The summary is logged only for a set that was written, so a failed run leaves the log empty.
    EXPECT_TRUE (log.lines.empty());

    // A folder that cannot hold files: the text writer names the full path.
    std::ofstream (folder.path / "plain") << "x";
    auto out = outputTo (folder, 0, 0);
    // "plain" is an ordinary file, so opening anything beneath it fails with the system's own
    // reason, which the message has to pass on.
    out.fileText = "plain/room";
    const auto text = processRecording (m.params, m.view(), out);
    EXPECT_FALSE (text.success);
    EXPECT_EQ (text.error.text, "Error creating file " + folder.file ("plain/room.txt") + " : Not a directory");
}

TEST (Pipeline, AnUnknownOrganisationWritesNothingAndStillReports)
{
    ScratchFolder folder ("quorvel-pipeline-unknown");
    const auto m = makeMlsMeasurement (rate, 8, 1, 0.0f, 0.0f, 1, 1, 1, distinctPath);

    // One value past the last organisation and one below the first.
    for (int organisation : { 3, -1 })
    {
        auto out = outputTo (folder, organisation, 3);
        out.normalize = true;
        CapturedLog log;
        const auto result = processRecording (m.params, m.view(), out);
        EXPECT_TRUE (result.success);
        // Path (0, 0) has the value 0.1, so the gain is 10, or 20 dB. The trailing space is the
        // separator before the write message, which does not follow here.
        EXPECT_EQ (result.summary, "Applied 20.0 dB normalization gain. ");
        EXPECT_TRUE (result.writtenNames.empty());
        // The run counts as a success, so its summary goes to the log although no file was
        // written.
        EXPECT_EQ (log.lines.size(), 1u);
    }
    EXPECT_TRUE (folder.names().empty());
}

TEST (Pipeline, PercentSignsInNamesReachTheLogUnchanged)
{
    ScratchFolder folder ("quorvel-pipeline-percent");
    const auto m = makeMlsMeasurement (rate, 8, 1, 0.0f, 0.0f, 1, 1, 1, distinctPath);
    auto out = outputTo (folder, 0, 1);
    // Each of these would be taken as a conversion if the text reached a printf-style function as
    // its format; %s and %n would even use arguments that were never passed.
    out.fileText = "room 100%s%d%n";
    CapturedLog log;
    const auto result = processRecording (m.params, m.view(), out);
    ASSERT_TRUE (result.success);
    ASSERT_EQ (log.lines.size(), 1u);
    EXPECT_NE (log.lines[0].find ("file: room 100%s%d%n.wav"), std::string::npos);
}

TEST (Pipeline, ASegmentReachingPastTheRecordingReadsSilence)
{
    ScratchFolder folder ("quorvel-pipeline-clamp");
    // The analysed sweep length one larger than the one laid out, without a gap: the last
    // output's segment ends one frame after the recording.
    auto m = makeSweepMeasurement (rate, 0.25f, 0.0f, 0.0f, 2, 1, 1, distinctPath);
    // Slots of 2000 frames were laid out, but 2001 are now analysed for each. Output 1 covers
    // frames 2000 to 4000, while the recording ends with frame 3999.
    m.params.sweepSamples += 1;
    // Asks the vector to give up spare capacity, so that a read past the last sample is more
    // likely to leave the allocation, where a memory checker can see it.
    m.record.shrink_to_fit();

    const auto result = processRecording (m.params, m.view(), outputTo (folder, 0, 3));
    ASSERT_TRUE (result.success);
    // The response keeps the length asked for, 2000 + 1 frames, and is not shortened to what was
    // recorded.
    EXPECT_EQ (readWithOurReader (folder.file ("room.wav")).frames, 2001);
}

TEST (Pipeline, MeasurementsThatCannotBeAnalysedAreRefused)
{
    ScratchFolder folder ("quorvel-pipeline-refused");
    const auto m = makeMlsMeasurement (rate, 8, 1, 0.0f, 0.0f, 1, 2, 2, distinctPath);

    // Only the parameters are altered. The recording holds two inputs, so asking for three
    // contradicts it.
    auto moreInputsThanRecorded = m.params;
    moreInputsThanRecorded.numRecChan = 3;
    auto noOutputs = m.params;
    noOutputs.numPlayChan = 0;

    for (const auto& params : { moreInputsThanRecorded, noOutputs })
    {
        // The refusal has to come from comparing the parameters with the recording, before any
        // sample is read, and as an error rather than a crash.
        const auto result = processRecording (params, m.view(), outputTo (folder, 0, 3));
        EXPECT_FALSE (result.success);
        EXPECT_FALSE (result.error.text.empty());
    }
    EXPECT_TRUE (folder.names().empty());
}

// The run is repeated with a different allocation failing each time, so every path out of the
// pipeline is taken. The first function is the run, the second judges the state that the failed
// run left.
TEST (Pipeline, RunningOutOfMemoryAnywhereWritesNoPartialFileAndReleasesEverything)
{
    ScratchFolder folder ("quorvel-pipeline-memory");
    const auto sweep = makeSweepMeasurement (rate, 0.1f, 0.05f, 0.0f, 2, 2, 2, distinctPath);
    const auto mls = makeMlsMeasurement (rate, 8, 2, 0.0f, 0.0f, 2, 2, 2, distinctPath);

    // The two cases take different ways through the code: a sweep into a single file, and an MLS
    // set into one file per response.
    struct Case { const SyntheticMeasurement* m; int organisation; };
    const Case cases[] = { { &sweep, 0 }, { &mls, 2 } };

    for (const auto& c : cases)
    {
        auto out = outputTo (folder, c.organisation, 3);
        out.normalize = true;
        out.autoCrop = true;
        // Declared outside both functions, because the run fills them and the check reads them.
        PipelineResult result;
        CapturedLog log;

        const long total = forEachAllocationFailure (
            [&]
            {
                // Files of the previous round must not be mistaken for those of this one.
                fs::remove_all (folder.path);
                fs::create_directories (folder.path);
                log.lines.clear();
                releaseFftTables();   // every run builds its tables anew, in the same order
                allocHook = &LiveBlocks::alloc;
                freeHook = &LiveBlocks::release;
                // The count starts only after the old tables have been released and the hooks set,
                // so it covers the blocks of this run alone.
                LiveBlocks::live = 0;
                result = processRecording (c.m->params, c.m->view(), out);
                // The FFT tables outlive a run on purpose. Unless they are released here, they
                // would be counted as a leak.
                releaseFftTables();
            },
            [&] (long failed)
            {
                SCOPED_TRACE ("allocation " + std::to_string (failed));
                // Whatever had been allocated before the failure must have been given back.
                EXPECT_EQ (LiveBlocks::live, 0);
                EXPECT_FALSE (result.success);
                EXPECT_EQ (result.error.code, FailureCode::outOfMemory);
                EXPECT_NE (result.error.text.find ("memory"), std::string::npos) << result.error.text;
                EXPECT_TRUE (result.summary.empty());
                for (const auto& line : log.lines)   // the FFT may tell of its failure, but no summary
                    EXPECT_EQ (line.find ("Pipeline"), std::string::npos) << line;
                for (const auto& name : folder.names())   // files before the failure are whole
                    EXPECT_EQ (readWithOurReader (folder.file (name)).frames, readWithSndfile (folder.file (name)).frames);
                // With a single file there is no earlier one that could have been finished, so the
                // folder must be empty.
                if (c.organisation == 0)
                    EXPECT_TRUE (folder.names().empty());
            });

        // Guards the test itself: if the hooks caught next to nothing, the checks above would pass
        // without having tried much.
        EXPECT_GT (total, 8);
    }
}

TEST (Pipeline, FilesOfTheParallelAnalysisEqualThoseOfOneThreadByteForByte)
{
    // Sweep and MLS sets of 8 x 8 responses, every one different, in one file per response.
    const SyntheticMeasurement sets[] = {
        makeSweepMeasurement (rate, 2.0f, 0.5f, 0.1f, 8, 8, 8, distinctPath),
        makeMlsMeasurement (rate, 12, 2, 0.2f, 0.0f, 8, 8, 8, distinctPath),
    };

    for (const auto& m : sets)
    {
        SCOPED_TRACE (m.params.isMls ? "MLS" : "sweep");
        // Separate folders, because both runs write the same file names.
        ScratchFolder one ("quorvel-one-thread"), many ("quorvel-many-threads");

        // The single-threaded run is the reference for the parallel one. Sums taken in an order
        // that depends on the threads would round differently and change bytes.
        setWorkerThreadCount (1);
        auto single = processRecording (m.params, m.view(), outputTo (one, 2, 2));
        setWorkerThreadCount (4);
        PipelineControl control;
        std::vector<double> fractions;
        // The analysis may report progress from several worker threads at once, and a vector
        // cannot take concurrent push_back calls.
        std::mutex fractionsLock;
        control.progress = [&] (double f) { const std::lock_guard<std::mutex> lock (fractionsLock); fractions.push_back (f); };
        auto parallel = processRecording (m.params, m.view(), outputTo (many, 2, 2), control);
        // Withdrawn before the first ASSERT, which could leave the test and pass the four threads
        // on to the tests after it.
        setWorkerThreadCount (0);

        ASSERT_TRUE (single.success) << single.error.text;
        ASSERT_TRUE (parallel.success) << parallel.error.text;
        EXPECT_EQ (single.summary, parallel.summary);
        // 8 outputs times 8 inputs in one file each. This also keeps the loop below from passing
        // over an empty list.
        ASSERT_EQ (single.writtenNames.size(), 64u);
        for (const auto& name : single.writtenNames)
        {
            std::ifstream a (one.path / name, std::ios::binary), b (many.path / name, std::ios::binary);
            const std::string bytesA ((std::istreambuf_iterator<char> (a)), {}), bytesB ((std::istreambuf_iterator<char> (b)), {});
            // Two files that both failed to open would otherwise compare equal.
            EXPECT_FALSE (bytesA.empty());
            // Compared inside EXPECT_TRUE, so that a difference does not print two whole binary
            // files.
            EXPECT_TRUE (bytesA == bytesB) << name;
        }
        ASSERT_FALSE (fractions.empty());
        // Whoever shows the progress relies on the last report being exactly 1, as the sign that
        // the work is complete.
        EXPECT_DOUBLE_EQ (fractions.back(), 1.0);
    }
}

TEST (Pipeline, ACancelledAnalysisRemovesWhatItHadWritten)
{
    const auto m = makeSweepMeasurement (rate, 0.5f, 0.1f, 0.0f, 2, 2, 2, distinctPath);
    ScratchFolder folder ("quorvel-cancelled");
    // Counts the progress reports above 0.9, the part of the scale where the files are written.
    int filesSeen = 0;
    PipelineControl control;
    // Cancelled once the second file has been written.
    control.progress = [&] (double f) { if (f > 0.9) ++filesSeen; };
    // The run asks this itself and stops at its next check. With four files in the set, two are
    // still missing when it turns true.
    control.cancelled = [&] { return filesSeen >= 2; };

    const auto result = processRecording (m.params, m.view(), outputTo (folder, 2, 3), control);
    EXPECT_FALSE (result.success);
    // Cancelling has a code of its own, so a caller can tell it from a real failure.
    EXPECT_EQ (result.error.code, FailureCode::cancelled);
    EXPECT_EQ (result.error.text, analysisStoppedMessage);
    // Asks the folder itself, so a leftover under any name, a temporary one included, would be
    // noticed.
    EXPECT_TRUE (fs::is_empty (folder.path));
}
