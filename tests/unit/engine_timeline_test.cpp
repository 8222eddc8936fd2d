// The measurement timeline: parameters derived from the settings, the values refused before
// anything is allocated, the layout of the play buffer, and allocation failures.
#include "common/HookedAlloc.h"
#include "measure/MeasurementEngine.h"
#include "measure/Mls.h"
#include "support/AllocFailure.h"

#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <limits>
#include <vector>

namespace
{
// Fills in the raw settings and lets completeMeasurementParams derive the sample counts, the
// linear level and the sweep description. Averages and float resolution are not set here and keep
// the struct's defaults; tests that need others assign them on the returned value.
MeasurementParams sweepParams (float sweepTime, float gap, float delay, int numPlay, int numRec = 1, int rate = 48000)
{
    MeasurementParams p;
    p.sampleRate = rate;
    p.numPlayChan = numPlay;
    p.numRecChan = numRec;
    p.isMls = false;
    p.sweepTime = sweepTime;
    p.gapDelay = gap;
    p.initDelay = delay;
    p.ampDb = -6.0f;
    p.mlsBits = 16;
    p.mlsPeriods = 1;
    completeMeasurementParams (p);
    return p;
}

// Starts from a complete sweep set-up and switches it to MLS. The derived values have to be
// computed a second time, because the first completion ran with order 16 and one period. The 1 s
// sweep time is only a valid filler.
MeasurementParams mlsParams (int bits, int periods, float gap, float delay, int numPlay, int numRec = 1)
{
    auto p = sweepParams (1.0f, gap, delay, numPlay, numRec);
    p.isMls = true;
    p.mlsBits = bits;
    p.mlsPeriods = periods;
    completeMeasurementParams (p);
    return p;
}

int16_t playSample (const EngineState& e, int frame, int channel)
{
    // Samples are interleaved by device output, not by measured output: with 2 outputs, frame
    // 24000 of channel 1 is element 48001. The factors are widened before multiplying so that a
    // long timeline cannot overflow an int.
    return e.playBuffer[static_cast<std::size_t> (frame) * static_cast<std::size_t> (e.numDeviceOutputs) + static_cast<std::size_t> (channel)];
}

// Every sample of playBuffer against an expectation per (frame, channel).
template <typename Expected>
void expectPlayBuffer (const EngineState& e, Expected expected)
{
    // The count is checked once per frame, so a wrong layout ends the scan after about five
    // failures instead of printing one for each sample. An empty timeline would pass without
    // comparing anything, which is why callers first assert that the build succeeded.
    int mismatches = 0;
    for (int f = 0; f < e.totalSamples && mismatches < 5; ++f)
        for (int c = 0; c < e.numDeviceOutputs; ++c)
            if (playSample (e, f, c) != expected (f, c))
            {
                ADD_FAILURE() << "frame " << f << " channel " << c << ": " << playSample (e, f, c) << " != " << expected (f, c);
                ++mismatches;
            }
}

bool allZero (const int16_t* data, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
        if (data[i] != 0)
            return false;
    return true;
}
} // namespace

TEST (EngineParams, DerivedValuesFollowTheSettings)
{
    const auto p = sweepParams (1.0f, 1.0f, 0.5f, 2);
    EXPECT_EQ (p.sweepSamples, 48000);
    EXPECT_EQ (p.gapSamples, 48000);
    EXPECT_EQ (p.initDelaySamples, 24000);
    // -6 dB is 10^(-6/20) = 0.501187 as a linear factor.
    EXPECT_NEAR (p.ampLinear, 0.501187f, 1e-6f);
    // The MLS length is derived even for a sweep: order 16 gives 2^16 - 1 = 65535.
    EXPECT_EQ (p.mlsLength, 65535);
    EXPECT_EQ (p.sweep.sampleRate, 48000.0);
    EXPECT_EQ (p.sweep.startFreq, 20.0);
    // The sweep ends at half the sample rate, 48000 / 2.
    EXPECT_EQ (p.sweep.endFreq, 24000.0);
    EXPECT_EQ (p.sweep.duration, 1.0);
    EXPECT_DOUBLE_EQ (p.sweep.amplitude, static_cast<double> (p.ampLinear));
}

// Sweep times whose product with the rate lies just below a half sample: single and double
// precision round them differently. The sweep part of a response must still end inside
// the recording.
TEST (EngineParams, SweepLengthIsOneRoundedValue)
{
    // In the first case 0.258135408 x 48000 is about 12390.4996. A float near that value has steps
    // of roughly 0.001 and holds it as 12390.5, which rounds to 12391, while double precision
    // rounds to 12390.
    struct Case { int rate; float seconds; };
    for (const Case c : { Case { 48000, 0.258135408f }, Case { 44100, 0.0864058957f }, Case { 96000, 0.129067704f } })
    {
        SCOPED_TRACE (c.seconds);
        const auto p = sweepParams (c.seconds, 0.0f, 0.0f, 2, 1, c.rate);
        EXPECT_EQ (p.sweepSamples, p.sweep.numSamples());

        EngineState engine;
        std::string error;
        ASSERT_TRUE (buildPlayBuffer (engine, p, 2, 1, error)) << error;
        // The end of the last output's sweep, counted from frame 0. Delay and gap are both zero
        // here, so there is no slack: if the slot were laid out with the smaller rounding and the
        // response read with the larger, this end would lie beyond the recording.
        const int lastResponseEnd = p.initDelaySamples + (p.numPlayChan - 1) * engine.slotSamples + p.sweepSamples;
        EXPECT_LE (lastResponseEnd, engine.totalSamples);
    }
}

TEST (EngineParams, UnusableValuesAreRefusedWithFieldAndValue)
{
    // NaN compares false with everything, so a check written as "value < 0" would let it through;
    // it needs rows of its own beside the negative values.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();

    struct Case { const char* what; MeasurementParams params; const char* message; };
    // Each row spoils one setting and completes the parameters all the same, so the completion
    // must cope with NaN, infinity and overflow. At 48 kHz, 1e-6 s is 0.048 samples and rounds to
    // none; 50000 s is 2.4e9 frames, above the int limit of 2147483647. A response of 30000 s fits
    // an int but exceeds 2^30 frames, the 22369.6 s of the message, while 3 x 20000 s stays below
    // that limit per response and only overflows as a sum, past 44739.2 s.
    const Case cases[] = {
        { "sweep 0", sweepParams (0.0f, 1, 0, 1), "Sweep time must be a positive number of seconds, not 0" },
        { "sweep negative", sweepParams (-2.5f, 1, 0, 1), "Sweep time must be a positive number of seconds, not -2.5" },
        { "sweep nan", sweepParams (nan, 1, 0, 1), "Sweep time must be a positive number of seconds, not nan" },
        { "sweep tiny", sweepParams (1e-6f, 1, 0, 1), "Sweep time of 1e-06 seconds is shorter than one sample" },
        { "gap negative", sweepParams (1, -0.5f, 0, 1), "Gap must be a number of seconds, 0 or more, not -0.5" },
        { "gap nan", sweepParams (1, nan, 0, 1), "Gap must be a number of seconds, 0 or more, not nan" },
        { "delay negative", sweepParams (1, 1, -1, 1), "Delay must be a number of seconds, 0 or more, not -1" },
        { "delay inf", sweepParams (1, 1, inf, 1), "Delay must be a number of seconds, 0 or more, not inf" },
        { "no outputs", sweepParams (1, 1, 0, 0), "#Chan to play must be at least 1, not 0" },
        { "no inputs", sweepParams (1, 1, 0, 1, 0), "#Chan to rec must be at least 1, not 0" },
        { "gap beyond int", sweepParams (1, 1e6f, 0, 1), "Gap of 1e+06 seconds is too long" },
        { "delay beyond int", sweepParams (1, 0, 5e4f, 1), "Delay of 50000 seconds is too long" },
        { "response beyond WAV", sweepParams (30000, 0, 0, 1),
          "Each response would be 30000 seconds long (signal plus gap), too long for a WAV file; at most 22369.6 seconds fit" },
        { "timeline beyond int", sweepParams (20000, 0, 0, 3),
          "The measurement would last 60000 seconds (delay plus 3 x (signal plus gap)), too long; at most 44739.2 seconds fit" },
        { "MLS without length", mlsParams (0, 1, 0, 0, 1), "MLS Len: no valid sequence length selected (order 0)" },
        { "MLS without repetitions", mlsParams (16, 0, 0, 0, 1), "#Reps: no valid number of repetitions selected" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        EXPECT_EQ (checkMeasurementParams (c.params), c.message);

        // Refused before a single allocation, leaving nothing behind.
        EngineState engine;
        std::string error;
        // Index -1 matches no allocation, so this object only counts. The messages are too long
        // for a string's internal storage and the count is still expected to be zero, so it covers
        // the hooked allocations and not those of std::string.
        ScopedAllocFailure counter (-1);
        // The device offers 4 x 4 channels, more than any row asks for, so the refusal cannot come
        // from the check against the available channels.
        EXPECT_FALSE (buildPlayBuffer (engine, c.params, 4, 4, error));
        EXPECT_EQ (error, c.message);
        EXPECT_EQ (ScopedAllocFailure::allocationsSeen(), 0);
        EXPECT_EQ (engine.playBuffer, nullptr);
        EXPECT_EQ (engine.totalSamples, 0);
    }

    // An empty message means accepted. Zero is a valid gap and a valid delay, unlike a zero sweep
    // time.
    EXPECT_EQ (checkMeasurementParams (sweepParams (1, 0, 0, 1)), "");
    EXPECT_EQ (checkMeasurementParams (mlsParams (8, 1, 0, 0, 1)), "");
}

TEST (EngineTimeline, SweepSlotsFollowOneAnother)
{
    const auto p = sweepParams (1.0f, 1.0f, 0.5f, 2);
    EngineState engine;
    std::string error;
    ASSERT_TRUE (buildPlayBuffer (engine, p, 2, 1, error)) << error;

    // A slot is sweep plus gap, 48000 + 48000 frames; the timeline is the delay and one slot per
    // output, 24000 + 2 x 96000 = 216000.
    EXPECT_EQ (engine.slotSamples, 96000);
    EXPECT_EQ (engine.totalSamples, 216000);
    EXPECT_EQ (engine.numDeviceOutputs, 2);
    EXPECT_EQ (engine.numDeviceInputs, 1);
    ASSERT_NE (engine.sweepSignal, nullptr);
    // A start builds only the signal of its own type.
    EXPECT_EQ (engine.mlsSequence, nullptr);

    // Output 0's sweep at frames 24000 ..., output 1's at 120000 ..., silence elsewhere.
    const int16_t* sweep = engine.sweepSignal;
    expectPlayBuffer (engine, [&] (int f, int c) -> int16_t
    {
        // Output 1 begins one slot after output 0: 24000 + 96000 = 120000.
        const int start = c == 0 ? 24000 : 120000;
        return (f >= start && f < start + 48000) ? sweep[f - start] : 0;
    });
    // The expectation above is taken from the engine's own sweep, so a sweep of nothing but zeros
    // would have matched it. One sample a little way in rules that out.
    EXPECT_NE (playSample (engine, 24000 + 100, 0), 0);
    // One input, so the record buffer has as many samples as the timeline has frames. It must
    // start out as silence.
    EXPECT_TRUE (allZero (engine.recordBuffer, 216000));
}

TEST (EngineTimeline, MlsPeriodIsPlayedBackToBack)
{
    const auto p = mlsParams (16, 1, 0.5f, 0.0f, 1);   // repetitions "2"
    EngineState engine;
    std::string error;
    ASSERT_TRUE (buildPlayBuffer (engine, p, 1, 2, error)) << error;

    // One configured period is played twice, because the response to a periodic sequence is only
    // settled once a full period has gone by. With the gap of 0.5 s that makes 131070 + 24000 =
    // 155070 frames.
    EXPECT_EQ (engine.slotSamples, 2 * 65535 + 24000);
    EXPECT_EQ (engine.totalSamples, engine.slotSamples);
    ASSERT_NE (engine.mlsSequence, nullptr);

    // The reference is generated apart from the engine, at the same level, so the test checks the
    // content of the sequence as well as its placement.
    std::vector<int16_t> period (65535);
    generateMls (16, mlsLevel (p.ampLinear), period.data());
    EXPECT_TRUE (std::equal (period.begin(), period.end(), engine.mlsSequence));

    // Frame 65535 must already be the first sample of the second period; a single silent frame
    // between the periods would break the periodicity.
    expectPlayBuffer (engine, [&] (int f, int) -> int16_t { return f < 2 * 65535 ? period[static_cast<std::size_t> (f % 65535)] : 0; });
}

TEST (EngineTimeline, UnmeasuredOutputsStaySilent)
{
    // Two outputs are measured on a device with four, so the buffer has a stride of four while the
    // timeline has only two slots of 4800 + 2400 = 7200 frames.
    const auto p = sweepParams (0.1f, 0.05f, 0.0f, 2);
    EngineState engine;
    std::string error;
    ASSERT_TRUE (buildPlayBuffer (engine, p, 4, 1, error)) << error;
    EXPECT_EQ (engine.numDeviceOutputs, 4);

    expectPlayBuffer (engine, [&] (int f, int c) -> int16_t
    {
        const int start = c * engine.slotSamples;
        return (c < 2 && f >= start && f < start + 4800) ? engine.sweepSignal[f - start] : 0;
    });
}

TEST (EngineTimeline, SecondStartKeepsTheOtherTypesSignal)
{
    EngineState engine;
    std::string error;
    ASSERT_TRUE (buildPlayBuffer (engine, sweepParams (0.1f, 0, 0, 1), 1, 1, error));
    const int16_t* sweep = engine.sweepSignal;
    // The pointer shows whether the block was replaced, the copy whether its contents were
    // overwritten in place. Both are compared after the MLS start.
    const std::vector<int16_t> sweepCopy (sweep, sweep + 4800);

    ASSERT_TRUE (buildPlayBuffer (engine, mlsParams (10, 2, 0, 0, 1), 1, 1, error));
    EXPECT_EQ (engine.sweepSignal, sweep);
    EXPECT_TRUE (std::equal (sweepCopy.begin(), sweepCopy.end(), engine.sweepSignal));
    const int16_t* mls = engine.mlsSequence;
    ASSERT_NE (mls, nullptr);
    // Order 10 gives 1023 samples per period, and two configured periods are played as three.
    EXPECT_EQ (engine.totalSamples, 3 * 1023);

    // A sweep of another length changes the timeline to 0.2 x 48000 = 9600 frames while the MLS
    // block stays. The pointer taken from the first sweep is not used from here on.
    ASSERT_TRUE (buildPlayBuffer (engine, sweepParams (0.2f, 0, 0, 1), 1, 1, error));
    EXPECT_EQ (engine.mlsSequence, mls);
    EXPECT_EQ (engine.totalSamples, 9600);
}

TEST (EngineTimeline, MoreMeasuredChannelsThanTheDeviceHasIsRefused)
{
    EngineState engine;
    std::string error;
    EXPECT_FALSE (buildPlayBuffer (engine, sweepParams (0.1f, 0, 0, 3, 1), 2, 1, error));
    // The message names what the device offers, not what was asked for.
    EXPECT_EQ (error, "Only 2 playback and 1 recording channels available, check Audio Settings");
    EXPECT_FALSE (buildPlayBuffer (engine, sweepParams (0.1f, 0, 0, 1, 2), 2, 1, error));
    EXPECT_EQ (engine.playBuffer, nullptr);
}

// Every allocation of a start refused in turn: the start fails with a message, leaves no
// play or record buffer, and keeps the other type's signal of an earlier start.
TEST (EngineTimeline, AllocationFailureLeavesNothingHalfBuilt)
{
    for (const bool mls : { false, true })
    {
        SCOPED_TRACE (mls ? "MLS" : "sweep");
        const auto p = mls ? mlsParams (12, 1, 0.01f, 0.01f, 2, 2) : sweepParams (0.05f, 0.01f, 0.01f, 2, 2);

        EngineState engine;
        std::string error;
        // An earlier, successful start of the other type provides the signal that must survive. It
        // also leaves buffers behind, so the null checks below show that a failed start releases
        // those of its predecessor too.
        ASSERT_TRUE (buildPlayBuffer (engine, mls ? sweepParams (0.05f, 0, 0, 1) : mlsParams (8, 1, 0, 0, 1), 2, 2, error));
        int16_t* otherSignal = mls ? engine.sweepSignal : engine.mlsSequence;

        // Runs the start again and again with a later allocation failing each time, calls the
        // second function after each failure and returns how many allocations a full start makes.
        // The engine is not reset between runs, so each one begins from what the last failure
        // left.
        const long allocations = forEachAllocationFailure (
            [&] { buildPlayBuffer (engine, p, 2, 2, error); },
            [&] (long failed)
            {
                SCOPED_TRACE (failed);
                // rfind with position 0 tests for a prefix; the rest of the text depends on the
                // size of the measurement.
                EXPECT_EQ (error.rfind ("Not enough memory for a measurement of ", 0), 0u) << error;
                EXPECT_EQ (engine.playBuffer, nullptr);
                EXPECT_EQ (engine.recordBuffer, nullptr);
                EXPECT_EQ (engine.totalSamples, 0);
                EXPECT_EQ (engine.numDeviceOutputs, 0);
                EXPECT_EQ (mls ? engine.sweepSignal : engine.mlsSequence, otherSignal);
            });
        EXPECT_EQ (allocations, 4);   // play, record, clip counts, signal
    }
}

TEST (EngineTimeline, BuffersLargerThanTheMachinesMemoryAreRefusedBeforeTheyAreAskedFor)
{
    // 16 x 16 channels of a 10-minute slot each at 192 kHz: about 118 GB of 16-bit samples.
    EngineState e;
    std::string error;
    // The parameters themselves are valid: 600 s x 192000 x 16 slots is 1.84e9 frames, which still
    // fits an int. The refusal therefore has to come from comparing the buffer sizes with the
    // memory.
    auto p = sweepParams (600.0f, 0.0f, 0.0f, 16, 16, 192000);
    {
        // Counting is what proves the order: a system that overcommits memory may grant such a
        // request and only fail when the pages are touched.
        ScopedAllocFailure counter (-1);
        EXPECT_FALSE (buildPlayBuffer (e, p, 16, 16, error));
        EXPECT_EQ (ScopedAllocFailure::allocationsSeen(), 0);
    }
    EXPECT_EQ (error.rfind ("Not enough memory for a measurement of", 0), 0u) << error;
    EXPECT_EQ (e.playBuffer, nullptr);
    EXPECT_EQ (e.recordBuffer, nullptr);
}

TEST (EngineTimeline, FullScaleInputsAreCountedPerInputAndOutputSlot)
{
    EngineState e;
    std::string error;
    // 100 frames of delay, then two slots of 1000 frames; three inputs.
    auto p = sweepParams (0.02f, 0.0f, 0.002f, 2, 3, 50000);
    ASSERT_TRUE (buildPlayBuffer (e, p, 2, 3, error)) << error;
    ASSERT_EQ (e.slotSamples, 1000);
    ASSERT_EQ (e.firstSlotFrame, 100);
    // Puts playback back at the first frame, so that index f of the input blocks below is frame f
    // of the timeline.
    resetPlayback (e);

    // The slots cover frames 100 to 1099 and 1100 to 2099. The background of 0.25 never counts as
    // clipped, so the counts come from the samples set below alone.
    std::vector<std::vector<float>> in (3, std::vector<float> (static_cast<size_t> (e.totalSamples), 0.25f));
    in[1][50] = 1.0f;      // in the initial delay: belongs to no output
    in[1][150] = 1.5f;     // output 0's slot, beyond full scale
    // Counts as full scale although -32768 does fit a 16-bit sample.
    in[1][151] = -1.0f;
    in[2][1100] = -2.0f;   // output 1's slot
    // Scaled by 32768 this is 32767.67, which rounds to 32768, one more than a 16-bit sample can
    // hold. Frame 1099 is also the last one of output 0's slot.
    in[0][1099] = 0.99999f;   // beyond 32767.5 / 32768: saturates
    in[0][150] = 32767.0f / 32768.0f;   // a full-scale digital signal: not clipped
    std::vector<float> out0 (static_cast<size_t> (e.totalSamples)), out1 (out0);
    const float* inputs[] = { in[0].data(), in[1].data(), in[2].data() };
    float* outputs[] = { out0.data(), out1.data() };
    processAudioBlock (e, inputs, 3, outputs, 2, e.totalSamples);

    EXPECT_EQ (clippedSamples (e, 1, 0), 2);
    EXPECT_EQ (clippedSamples (e, 2, 1), 1);
    // Only the sample at frame 1099; the one of exactly 32767 / 32768 at frame 150 is not counted.
    EXPECT_EQ (clippedSamples (e, 0, 0), 1);
    EXPECT_EQ (clippedSamples (e, 0, 1), 0);
    EXPECT_EQ (clippedSamples (e, 2, 0), 0);
    EXPECT_EQ (clippedSamples (e, 1, 1), 0);
    EXPECT_EQ (clippedSamples (e, 3, 0), 0);   // outside the counts
}

TEST (EngineParams, AveragesOutsideOneTo64AreRefusedForASweepOnly)
{
    struct Case { int averages; bool mls; const char* message; };
    const Case cases[] = {
        { 0, false, "Averages must be from 1 to 64 sweeps, not 0" },
        { -3, false, "Averages must be from 1 to 64 sweeps, not -3" },
        { 65, false, "Averages must be from 1 to 64 sweeps, not 65" },
        { 64, false, "" },
        { 1, false, "" },
        { 0, true, "" },      // an MLS measurement plays no sweeps
        { 65, true, "" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::to_string (c.averages) + (c.mls ? " MLS" : " sweep"));
        auto p = c.mls ? mlsParams (10, 1, 0.1f, 0, 1) : sweepParams (0.1f, 0.1f, 0, 1);
        // Assigned after the completion and not completed again, so the check has to read this
        // field itself.
        p.averages = c.averages;
        EXPECT_EQ (checkMeasurementParams (p), c.message);
    }

    // The slot's length counts every sweep: 22 x 2 x 1000 s do not fit an int of frames.
    auto p = sweepParams (1000, 0, 0, 2);
    // 2 x 23 x 1000 s is 46000 s, above the limit of 44739.2 s; with 22 sweeps it would be 44000 s
    // and fit.
    p.averages = 23;
    EXPECT_EQ (checkMeasurementParams (p), "The measurement would last 46000 seconds (delay plus 2 x 23 x (signal plus gap)), too long; "
                                           "at most 44739.2 seconds fit");
}

TEST (EngineTimeline, AveragedSweepsPlayBackToBackEachFollowedByTheGapInTheirOutputsSlot)
{
    for (const bool floats : { false, true })
        for (const int averages : { 1, 3 })
        {
            SCOPED_TRACE (std::to_string (averages) + (floats ? " float" : " 16-bit"));
            // 1000 frames of sweep, 500 of gap, 100 of delay; two outputs of three inputs.
            auto p = sweepParams (0.02f, 0.01f, 0.002f, 2, 3, 50000);
            p.averages = averages;
            p.floatResolution = floats;
            EngineState e;
            std::string error;
            ASSERT_TRUE (buildPlayBuffer (e, p, 2, 3, error)) << error;
            ASSERT_EQ (e.slotSamples, 1500 * averages);
            ASSERT_EQ (e.totalSamples, 100 + 2 * 1500 * averages);
            // Exactly one set of buffers exists, 16-bit or float, depending on the resolution.
            ASSERT_EQ (e.playBuffer == nullptr, floats);
            ASSERT_EQ (e.playFloat == nullptr, ! floats);
            ASSERT_EQ (e.recordFloat == nullptr, ! floats);

            // The sweep as the 16-bit timeline plays it; at float resolution the same within half a step.
            const auto sixteen = sweepParams (0.02f, 0.01f, 0.002f, 1, 1, 50000);
            HookedBlock<int16_t> sweep (sixteen.sweep.makeSweep());
            int offGrid = 0, mismatches = 0;
            for (int f = 0; f < e.totalSamples; ++f)
                for (int c = 0; c < 2; ++c)
                {
                    // The frame's position within the slot of output c, negative before it. With
                    // three averages a slot has 4500 frames, so frame 6100 on output 1 is 1500
                    // frames in, where n is 0 again and the second sweep starts.
                    const int intoSlot = f - 100 - c * e.slotSamples;
                    const bool inSlot = intoSlot >= 0 && intoSlot < e.slotSamples;
                    const int n = intoSlot % 1500;
                    // The slot test must come first: just before a slot n is negative, which
                    // passes n < 1000 and would index in front of the sweep.
                    const float expected = inSlot && n < 1000 ? sweep.data[n] : 0.0f;
                    const auto at = static_cast<std::size_t> (f) * 2 + static_cast<std::size_t> (c);
                    const float played = floats ? e.playFloat[at] : e.playBuffer[at];
                    if (std::fabs (played - expected) > (floats ? 0.5f : 0.0f) && ++mismatches < 5)
                        ADD_FAILURE() << "frame " << f << " channel " << c << ": " << played << " != " << expected;
                    offGrid += played != std::round (played);
                }
            // Float samples must really lie between the 16-bit steps; rounded values stored as
            // floats would pass the tolerance above. Even a single average plays 2000 sweep
            // samples over both outputs, so 1000 is within reach, and the 16-bit buffer gives 0.
            EXPECT_EQ (offGrid > 1000, floats);

            // A full-scale input in the last sweep of output 0 is output 0's, the first frame after
            // its slot output 1's.
            resetPlayback (e);
            std::vector<std::vector<float>> in (3, std::vector<float> (static_cast<size_t> (e.totalSamples), 0.0f));
            // The last frame of the slot lies in the gap after the final sweep and still belongs
            // to output 0. With three averages it is frame 4599, and 4600 is the first of output
            // 1.
            in[1][static_cast<size_t> (100 + e.slotSamples - 1)] = 1.0f;
            in[1][static_cast<size_t> (100 + e.slotSamples)] = -1.0f;
            in[2][static_cast<size_t> (100 + 2 * e.slotSamples - 1)] = 1.0f;
            // Frame 7 lies in the initial delay, which is recorded like the rest. Scaled, the
            // value is about 4045.43, so 16-bit storage must round it to 4045 and float storage
            // must not.
            in[0][7] = 0.123456789f;
            std::vector<float> out0 (static_cast<size_t> (e.totalSamples)), out1 (out0);
            const float* inputs[] = { in[0].data(), in[1].data(), in[2].data() };
            float* outputs[] = { out0.data(), out1.data() };
            processAudioBlock (e, inputs, 3, outputs, 2, e.totalSamples);
            EXPECT_EQ (clippedSamples (e, 1, 0), 1);
            EXPECT_EQ (clippedSamples (e, 1, 1), 1);
            EXPECT_EQ (clippedSamples (e, 2, 1), 1);
            EXPECT_EQ (clippedSamples (e, 2, 0), 0);

            // What is played is the buffer over 32768; what is recorded is on the 16-bit scale, off
            // its grid at float resolution.
            const auto playedAt = [&] (int f) { return floats ? e.playFloat[static_cast<std::size_t> (f) * 2] : e.playBuffer[static_cast<std::size_t> (f) * 2]; };
            // Frame 150 is 50 frames into output 0's first sweep. Dividing by a power of two is
            // exact here, so the comparison needs no tolerance.
            EXPECT_EQ (out0[150], static_cast<float> (playedAt (150)) / 32768.0f);
            // Recordings are interleaved by input: frame 7 of input 0 out of three is element 21.
            const float recorded = floats ? e.recordFloat[7 * 3] : e.recordBuffer[7 * 3];
            EXPECT_EQ (recorded, floats ? 0.123456789f * 32768.0f : std::round (0.123456789f * 32768.0f));
            // The peak stays on the scale of the input, where full scale is 1, not on the 16-bit
            // scale of the recording.
            EXPECT_FLOAT_EQ (e.inPeak[1].load(), 1.0f);
        }
}
