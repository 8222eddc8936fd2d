// A loopback timing reference: one input records each output through a cable, and every
// response of that output is timed from the reference's peak. Offline recordings with a
// different latency per output show the responses' peaks at time zero plus their true delay,
// in files read back by libsndfile, with the reference's own responses left out.
#include "PipelineFixtures.h"

#include "analysis/OutputNaming.h"
#include "analysis/TimingReference.h"
#include "measure/MeasurementEngine.h"

#include <gtest/gtest.h>

#include <random>

namespace
{
// At 48 kHz one millisecond is 48 samples, the pre-roll the tests expect before time zero.
constexpr int rate = 48000;

// Output o reaches every input after latencies[o] (the interface and the server); the reference
// input hears it at once, input i otherwise after a further delays[i].
struct Layout
{
    int inputs = 3;
    int reference = 1;                 // 1-based
    // The size of this vector also sets the number of outputs.
    std::vector<int> latencies;        // per output
    // Indexed by the 0-based recorded input, so it needs at least one entry per input; the
    // reference keeps its place with a 0 that the paths do not read.
    std::vector<int> delays;           // per recorded input (the reference's is 0)
};

// Synthesises a recording through the layout's paths. The signal makers are not told of the
// reference: it is only a number in the parameters, set last, so a test can replace it afterwards
// without changing the recording.
SyntheticMeasurement measure (bool mls, const Layout& layout)
{
    const int outputs = static_cast<int> (layout.latencies.size());
    // The paths keep their own copy of the layout. They are asked with 0-based outputs and inputs,
    // while the reference is 1-based.
    const PathTaps paths = [layout] (int o, int i)
    {
        const int latency = layout.latencies[static_cast<size_t> (o)];
        if (i == layout.reference - 1)
            return Taps { { latency, 0.5f } };
        // A direct sound and a reflection, different per output and input.
        const int arrival = latency + layout.delays[static_cast<size_t> (i)] + 3 * o;
        // The alternating sign makes inputs with an odd index peak downwards, so a search for the
        // peak must go by magnitude. The reflection has a quarter of the direct sound's level and
        // cannot take the peak. In the first case below, output 1 reaches input index 2 at 517 +
        // 90 + 3 = 610.
        return Taps { { arrival, i % 2 == 0 ? 0.4f : -0.4f }, { arrival + 700, 0.1f } };
    };
    auto m = mls ? makeMlsMeasurement (rate, 14, 2, 0.05f, 0.05f, outputs, layout.inputs, layout.inputs, paths)
                 : makeSweepMeasurement (rate, 0.5f, 0.2f, 0.05f, outputs, layout.inputs, layout.inputs, paths);
    m.params.referenceInput = layout.reference;
    return m;
}
} // namespace

// Since the latencies differ between outputs but are absent from the expected positions, a
// response timed from another output's reference peak would miss its place by the difference, 217
// samples in the first case.
TEST (PipelineReference, EveryResponsePeaksAtTimeZeroPlusItsDelayAndTheReferenceIsNotWritten)
{
    struct Case
    {
        const char* name;
        bool mls;
        Layout layout;
        // 2 gives a file per response, 1 a file per output, 0 a single file.
        int outFileFmt;
        bool autoCrop;
        std::vector<std::string> names;
    };
    // The latency of 10 in the second case is shorter than the 48 samples kept before time zero,
    // so there the range to keep starts 38 samples before lag 0.
    const Case cases[] = {
        { "sweep, reference 1 of 3, two latencies, per response", false, { 3, 1, { 300, 517 }, { 0, 37, 90 } }, 2, false,
          { "room_LL.wav", "room_LR.wav", "room_RL.wav", "room_RR.wav" } },
        { "sweep, reference 2 of 3, a latency below the pre-roll, per output, cropped", false,
          { 3, 2, { 10, 517 }, { 25, 0, 90 } }, 1, true, { "room_L.wav", "room_R.wav" } },
        { "MLS, reference 3 of 4, one output, per output", true, { 4, 3, { 1200 }, { 11, 37, 0, 90 } }, 1, false,
          { "room_L.wav" } },
        { "sweep, true stereo from 3 inputs, reference 3", false, { 3, 3, { 256, 700 }, { 21, 60, 0 } }, 0, false,
          { "room.wav" } },
        { "MLS, true stereo from 3 inputs, reference 1, cropped", true, { 3, 1, { 64, 64 }, { 0, 21, 60 } }, 0, true,
          { "room.wav" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // A new folder for each case, so that its listing holds this case's files alone.
        ScratchFolder folder ("quorvel-pipeline-reference");
        const auto m = measure (c.mls, c.layout);
        // An empty text means that the parameters were accepted.
        ASSERT_EQ (checkMeasurementParams (m.params), "");
        auto out = outputTo (folder, c.outFileFmt, 3);
        out.normalize = true;
        out.autoCrop = c.autoCrop;
        // The expected positions do not depend on the crop: with a reference it may shorten the
        // end, but must not move time zero.
        out.cropThreshDb = -60.0f;
        PipelineControl control;
        control.keepResponses = true;
        const auto result = processRecording (m.params, m.view(), out, control);
        ASSERT_TRUE (result.success) << result.error.text;

        const int timeZero = rate / 1000;
        EXPECT_EQ (result.timeZeroSamples, timeZero);
        EXPECT_EQ (result.referenceLatencies, c.layout.latencies);
        EXPECT_EQ (folder.names(), c.names);
        EXPECT_EQ (result.writtenNames, c.names);
        std::vector<std::string> planned;
        // The names announced before a run have to be those the run writes, in the same order, so
        // the reference must be missing from both.
        for (const auto& path : plannedOutputFiles (m.params, out))
            planned.push_back (fileNameOf (path));
        EXPECT_EQ (planned, c.names);
        EXPECT_NE (result.summary.find ("Time zero at sample 48 (the loopback reference, input "
                                        + std::to_string (c.layout.reference) + ", not written)"),
                   std::string::npos) << result.summary;

        // The written inputs in order, the reference left out; each (o, i) where its organisation puts it.
        const int outputs = m.params.numPlayChan, written = c.layout.inputs - 1;
        ASSERT_EQ (result.responses.size(), static_cast<size_t> (outputs * written));
        for (int o = 0; o < outputs; ++o)
            for (int w = 0; w < written; ++w)
            {
                // Written inputs are numbered without the reference. With reference 2 of 3, w = 0
                // and 1 stand for the recorded inputs 0 and 2.
                const int recorded = recordedInputOf (m.params, w);
                ASSERT_NE (recorded, c.layout.reference - 1);
                // The output's latency is gone, its true delay stays. In the second case output 1
                // and recorded input 2 give 48 + 90 + 3 = 141.
                const int expected = timeZero + c.layout.delays[static_cast<size_t> (recorded)] + 3 * o;

                std::string file;
                int channel = 0;
                // Files and channels count the written inputs only: in the first case o = 1, w = 0
                // gives index 1 * 2 + 0 = 2, room_RL.wav.
                if (c.outFileFmt == 2)
                    file = c.names[static_cast<size_t> (o * written + w)];
                else if (c.outFileFmt == 1)
                    file = c.names[static_cast<size_t> (o)], channel = w;
                else
                    file = c.names[0], channel = o * written + w;   // true stereo, order 0: LL LR RL RR
                const auto wav = readWithSndfile (folder.file (file));
                ASSERT_TRUE (wav.ok) << file;
                EXPECT_EQ (wav.peakIndex (channel), expected) << file << " channel " << channel;

                // In memory the responses lie output by output, whatever the organisation of the
                // files.
                const auto& kept = result.responses[static_cast<size_t> (o * written + w)];
                EXPECT_EQ (std::max_element (kept.begin(), kept.end(), [] (float a, float b) { return std::fabs (a) < std::fabs (b); })
                               - kept.begin(),
                           expected);
            }
    }
}

// Without a peak in the reference there is no time zero, so the run must fail before it writes,
// rather than deliver files with arbitrary timing.
TEST (PipelineReference, AReferenceWithoutAClearPeakFailsTheRunAndNamesTheInput)
{
    struct Case { const char* name; bool mls; bool noise; };
    const Case cases[] = { { "sweep, silent", false, false }, { "sweep, noise", false, true },
                           { "MLS, silent", true, false }, { "MLS, noise", true, true } };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        ScratchFolder folder ("quorvel-pipeline-reference-bad");
        auto m = measure (c.mls, { 2, 2, { 300, 400 }, { 40, 0 } });
        // Input 2, the reference, loses its loopback: silence, or -30 dBFS of noise.
        std::mt19937 random (3);
        std::normal_distribution<double> noise (0.0, 0.03 * 32768.0);
        // Frames are interleaved, so + 1 picks input 2 in each. The loopback is overwritten, not
        // mixed with the noise, and nothing of it remains. The clamp keeps rare large values
        // within 16 bits.
        for (int frame = 0; frame < m.totalSamples; ++frame)
            m.record[static_cast<size_t> (frame * m.numDeviceInputs + 1)]
                = c.noise ? static_cast<int16_t> (std::clamp (std::round (noise (random)), -32768.0, 32767.0)) : int16_t { 0 };

        const auto result = processRecording (m.params, m.view(), outputTo (folder, 2, 3));
        EXPECT_FALSE (result.success);
        EXPECT_EQ (result.error.code, FailureCode::badInput);
        // A result of 0 from rfind with position 0 means that the text starts so; the rest in the
        // parentheses is left open. Both outputs lack the peak and the first one is named.
        EXPECT_EQ (result.error.text.rfind ("The reference, input 2, shows no clear peak during the signal of output 1 (", 0), 0u)
            << result.error.text;
        EXPECT_NE (result.error.text.find ("check its loopback connection"), std::string::npos) << result.error.text;
        EXPECT_TRUE (folder.names().empty());
        EXPECT_TRUE (result.writtenNames.empty());
    }
}

TEST (PipelineReference, AReferenceBeyondTheInputsOrWithoutAnotherInputIsRefused)
{
    // An empty message marks the case that has to succeed.
    struct Case { int inputs; int reference; std::string message; };
    const Case cases[] = {
        { 2, 3, "Reference input 3 is not one of the 2 recorded inputs" },
        { 1, 1, "A reference input needs at least 2 recorded inputs: the reference and one to measure" },
        { 2, -1, "Reference input -1 is not one of the 2 recorded inputs" },
        { 2, 2, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        ScratchFolder folder ("quorvel-pipeline-reference-refused");
        // Made with the valid reference 1; only the parameter changes below. In the accepted case
        // input 2 serves as the reference although its signal came through an ordinary path, at
        // 300 + 40 = 340, which still has a clear peak.
        auto m = measure (false, { c.inputs, 1, { 300 }, { 0, 40 } });
        m.params.referenceInput = c.reference;
        EXPECT_EQ (checkMeasurementParams (m.params), c.message);
        const auto result = processRecording (m.params, m.view(), outputTo (folder, 2, 3));
        EXPECT_EQ (result.success, c.message.empty());
        if (! c.message.empty())
        {
            EXPECT_EQ (result.error.code, FailureCode::badInput);
            // The run reports the parameter check's own text, so a caller that checks beforehand
            // and one that does not tell the user the same.
            EXPECT_EQ (result.error.text, c.message);
            EXPECT_TRUE (folder.names().empty());
        }
    }
}

// The harmonic sets and the distortion curves leave the reference out like the linear set:
// the same files and channels, as planned.
TEST (PipelineReference, TheHarmonicSetsAndCurvesLeaveTheReferenceOutToo)
{
    ScratchFolder folder ("quorvel-pipeline-reference-harmonics");
    // One output and three inputs with the middle one as the reference: the written channels are
    // the recorded inputs 0 and 2, which are not adjacent.
    const auto m = measure (false, { 3, 2, { 300 }, { 25, 0, 90 } });
    auto out = outputTo (folder, 1, 3);
    out.writeHarmonics = true;
    PipelineControl control;
    control.keepResponses = true;
    control.distortionCurves = true;
    const auto result = processRecording (m.params, m.view(), out, control);
    ASSERT_TRUE (result.success) << result.error.text;

    // With one file per output, each harmonic order adds a file of its own next to the linear one.
    const std::vector<std::string> names { "room_L.wav", "room_L_H2.wav", "room_L_H3.wav", "room_L_H4.wav", "room_L_H5.wav" };
    EXPECT_EQ (result.writtenNames, names);
    EXPECT_EQ (folder.names(), names);
    std::vector<std::string> planned;
    for (const auto& path : plannedOutputFiles (m.params, out))
        planned.push_back (fileNameOf (path));
    EXPECT_EQ (planned, names);
    for (const auto& name : names)
    {
        const auto wav = readWithSndfile (folder.file (name));
        ASSERT_TRUE (wav.ok) << name;
        // Three channels here would mean that the reference had slipped into this set.
        EXPECT_EQ (wav.channels, 2) << name;
    }
    // One output times two written inputs; the curves are counted like the responses.
    EXPECT_EQ (result.responses.size(), 2u);
    EXPECT_EQ (result.distortion.size(), 2u);
}
