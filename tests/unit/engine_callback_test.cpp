// The audio block, driven block by block as a device would: playing, recording with its
// conversions, the end of the timeline, and the peaks for the meters.
#include "common/HookedAlloc.h"
#include "measure/MeasurementEngine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
// An engine with a timeline of the given length whose play samples are fill(frame, channel).
template <typename Fill>
void prepare (EngineState& e, int frames, int outputs, int inputs, Fill fill)
{
    e.releaseBuffers();
    e.totalSamples = frames;
    e.slotSamples = frames;
    e.numDeviceOutputs = outputs;
    e.numDeviceInputs = inputs;
    e.playBuffer = hookedAllocArray<int16_t> (static_cast<std::size_t> (frames * outputs) + 1);
    e.recordBuffer = hookedAllocArray<int16_t> (static_cast<std::size_t> (frames * inputs) + 1);
    for (int f = 0; f < frames; ++f)
    {
        for (int c = 0; c < outputs; ++c)
            e.playBuffer[f * outputs + c] = fill (f, c);
        for (int c = 0; c < inputs; ++c)
            e.recordBuffer[f * inputs + c] = 0;
    }
    resetPlayback (e);
}

// Device-side channel buffers for one block.
struct Block
{
    Block (int outputs, int inputs, int frames)
        : out (static_cast<std::size_t> (outputs), std::vector<float> (static_cast<std::size_t> (frames), 99.0f)),
          in (static_cast<std::size_t> (inputs), std::vector<float> (static_cast<std::size_t> (frames), 0.0f)),
          numFrames (frames)
    {
        for (auto& ch : out) outPtrs.push_back (ch.data());
        for (auto& ch : in) inPtrs.push_back (ch.data());
    }

    void run (EngineState& e)
    {
        processAudioBlock (e, inPtrs.data(), static_cast<int> (inPtrs.size()),
                           outPtrs.data(), static_cast<int> (outPtrs.size()), numFrames);
    }

    std::vector<std::vector<float>> out, in;
    std::vector<float*> outPtrs;
    std::vector<const float*> inPtrs;
    int numFrames;
};

int16_t ramp (int frame, int channel) { return static_cast<int16_t> (frame % 1000 + 1 + channel * 1000); }
} // namespace

TEST (EngineCallback, TimelineOf1000FramesInBlocksOf512)
{
    EngineState e;
    prepare (e, 1000, 2, 1, ramp);

    Block block (2, 1, 512);
    for (int i = 0; i < 512; ++i)
        block.in[0][static_cast<std::size_t> (i)] = 1.0f / 32768.0f * static_cast<float> (i);

    for (int n = 0; n < 3; ++n)
    {
        SCOPED_TRACE (n);
        block.run (e);
        for (int c = 0; c < 2; ++c)
            for (int i = 0; i < 512; ++i)
            {
                const int frame = n * 512 + i;
                const float expected = frame < 1000 ? static_cast<float> (ramp (frame, c)) / 32768.0f : 0.0f;
                ASSERT_EQ (block.out[static_cast<std::size_t> (c)][static_cast<std::size_t> (i)], expected) << "channel " << c << " frame " << frame;
            }
        EXPECT_EQ (e.playPos.load(), std::min (1000, (n + 1) * 512));
        EXPECT_EQ (e.playDone.load(), n == 2);
    }

    // The input was stored at the frames played with it, up to the end of the timeline.
    for (int f = 0; f < 1000; ++f)
        ASSERT_EQ (e.recordBuffer[f], f % 512) << f;

    block.run (e);
    EXPECT_TRUE (e.playDone.load());
    EXPECT_EQ (e.playPos.load(), 1000);
}

TEST (EngineCallback, TimelineEndingOnABlockBoundaryEndsWithTheNextBlock)
{
    for (const int frames : { 0, 512 })
    {
        SCOPED_TRACE (frames);
        EngineState e;
        prepare (e, frames, 1, 1, ramp);
        Block block (1, 1, 512);
        if (frames > 0)
        {
            block.run (e);
            EXPECT_FALSE (e.playDone.load());
        }
        block.run (e);
        EXPECT_TRUE (e.playDone.load());
    }
}

TEST (EngineCallback, SampleConversions)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();

    // (played 16-bit sample, float that reaches the device, device input, recorded sample, input peak)
    struct Case { int16_t play; float played; float input; int16_t recorded; float inPeak; };
    const Case cases[] = {
        { -32768, -1.0f, -1.0f, -32768, 1.0f },
        { 32767, 32767.0f / 32768.0f, 1.0f, 32767, 32767.0f / 32768.0f },
        { 1, 1.0f / 32768.0f, 1.5f, 32767, 32767.0f / 32768.0f },
        { -1, -1.0f / 32768.0f, -1.5f, -32768, 1.0f },
        { 0, 0.0f, 1.0e9f, 32767, 32767.0f / 32768.0f },
        { 0, 0.0f, 0.5f / 32768.0f, 1, 1.0f / 32768.0f },        // half away from zero
        { 0, 0.0f, -0.5f / 32768.0f, -1, 1.0f / 32768.0f },
        { 0, 0.0f, 0.49f / 32768.0f, 0, 0.0f },
        { 0, 0.0f, nan, 0, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.input);
        EngineState e;
        prepare (e, 1, 1, 1, [&] (int, int) { return c.play; });
        Block block (1, 1, 1);
        block.in[0][0] = c.input;
        block.run (e);

        EXPECT_EQ (block.out[0][0], c.played);
        EXPECT_EQ (e.recordBuffer[0], c.recorded);
        EXPECT_EQ (e.inPeak[0].load(), c.inPeak);
        EXPECT_EQ (e.outPeak[0].load(), std::abs (static_cast<float> (c.play)) / 32768.0f);
    }
}

TEST (EngineCallback, PeaksCoverTheBlocksTimelineFramesAndSixteenChannels)
{
    // 20 outputs and inputs: channels 16 ... 19 are played and recorded but not metered.
    EngineState e;
    prepare (e, 600, 20, 20, [] (int f, int c) -> int16_t { return c >= 16 ? 30000 : static_cast<int16_t> (c == 3 && f == 550 ? -16384 : 0); });
    Block block (20, 20, 512);
    for (int c = 0; c < 20; ++c)
        block.in[static_cast<std::size_t> (c)].assign (512, c >= 16 ? 0.75f : 0.0f);

    block.run (e);
    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        EXPECT_EQ (e.outPeak[c].load(), 0.0f) << c;
        EXPECT_EQ (e.inPeak[c].load(), 0.0f) << c;
    }
    EXPECT_EQ (block.out[17][0], 30000.0f / 32768.0f);
    EXPECT_EQ (e.recordBuffer[100 * 20 + 19], 24576);
    EXPECT_TRUE (e.peaksFresh.load());

    // The second block holds frame 550 of output 3; the inputs after frame 599 are not stored.
    block.in[5].assign (512, -0.25f);
    block.run (e);
    EXPECT_EQ (e.outPeak[3].load(), 0.5f);
    EXPECT_EQ (e.inPeak[5].load(), 0.25f);
    EXPECT_EQ (e.outPeak[0].load(), 0.0f);

    // A block wholly after the end: all peaks 0, still fresh.
    e.peaksFresh.store (false);
    block.run (e);
    EXPECT_TRUE (e.peaksFresh.load());
    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        EXPECT_EQ (e.outPeak[c].load(), 0.0f) << c;
        EXPECT_EQ (e.inPeak[c].load(), 0.0f) << c;
    }
    for (auto& ch : block.out)
        for (float v : ch)
            ASSERT_EQ (v, 0.0f);
}

// The buffers were built for the channels active at the start; a device that calls with
// more (or fewer) channels than that must neither read nor write outside them.
TEST (EngineCallback, ChannelCountsOtherThanTheBuffersAreHandledSafely)
{
    EngineState e;
    prepare (e, 100, 2, 2, [] (int, int) -> int16_t { return 8192; });

    Block wide (4, 4, 64);
    for (auto& ch : wide.in) ch.assign (64, 0.5f);
    wide.run (e);
    EXPECT_EQ (wide.out[1][10], 0.25f);
    EXPECT_EQ (wide.out[2][10], 0.0f);
    EXPECT_EQ (wide.out[3][63], 0.0f);
    EXPECT_EQ (e.recordBuffer[10 * 2 + 1], 16384);

    Block narrow (1, 1, 64);
    narrow.in[0].assign (64, -0.5f);
    narrow.run (e);
    EXPECT_EQ (narrow.out[0][0], 0.25f);
    EXPECT_EQ (e.recordBuffer[64 * 2 + 0], -16384);
    EXPECT_EQ (e.recordBuffer[64 * 2 + 1], 0);
    EXPECT_EQ (e.playPos.load(), 100);
}
