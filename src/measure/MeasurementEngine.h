#pragma once
// The measurement engine's state and work, free of any framework code: the timeline
// of one measurement in a play buffer, the record buffer, and the per-block exchange
// with the device's real-time thread.
//
// Threads: the message thread builds the buffers before the device is started with the
// engine and reads recordBuffer only after the device has stopped. While the device runs,
// the callback is the only writer of playPos, playDone, the peaks and peaksFresh (the
// message thread only resets them before a start and clears peaksFresh); these are atomics
// written with release and read with acquire ordering.
#include "measure/MeasurementParams.h"

#include <atomic>
#include <cstdint>
#include <string>

constexpr int maxMeteredChannels = 16;

struct EngineState
{
    // Written by the message thread before the device starts with the engine.
    int numDeviceOutputs = 0;     // interleave stride of playBuffer
    int numDeviceInputs = 0;      // interleave stride of recordBuffer
    int slotSamples = 0;          // one output's signals, each followed by the gap
    int totalSamples = 0;         // frames in playBuffer and recordBuffer
    int16_t* playBuffer = nullptr;
    int16_t* recordBuffer = nullptr;
    int16_t* mlsSequence = nullptr;   // one MLS period, kept for the analysis
    int16_t* sweepSignal = nullptr;   // the sweep as played
    // At float resolution these take the place of playBuffer and recordBuffer (which are then
    // absent): the same frames as floats on the 16-bit scale (full scale 32768), off its grid.
    float* playFloat = nullptr;
    float* recordFloat = nullptr;
    int firstSlotFrame = 0;           // the initial delay: where output 0's slot begins
    int numSlots = 0;                 // measured outputs, one slot each

    // Written by the audio callback, read only after the device has stopped: per input c and
    // slot k, the inputs that saturated (at or beyond full scale) at clipCounts[c * numSlots + k].
    long long* clipCounts = nullptr;

    // Written by the audio callback.
    std::atomic<int> playPos { 0 };
    std::atomic<bool> playDone { false };
    std::atomic<float> outPeak[maxMeteredChannels] {};
    std::atomic<float> inPeak[maxMeteredChannels] {};
    std::atomic<bool> peaksFresh { false };

    // Controlling thread only: how many finished measurements have been analysed.
    int measurementsAnalysed = 0;

    EngineState() = default;
    ~EngineState() { releaseBuffers(); }
    EngineState (const EngineState&) = delete;
    EngineState& operator= (const EngineState&) = delete;

    // Frees all the arrays. Only while no device calls processAudioBlock on this state.
    void releaseBuffers();
};

// Longest response (one output's slot) that still fits a mono 32-bit WAV file.
constexpr int64_t maxSlotSamples = (INT64_C (0xFFFFFFFF) - 36) / 4;

// Fills the derived fields of params from the ones read off the controls (sampleRate,
// sweepTime, ampDb, mlsBits, initDelay, gapDelay, sweepStartHz, sweepEndHz, sweepFadeMs):
// sample counts, linear level, MLS length and the sweep generator (its range and fades
// included: the played sweep, the inverse filter, the harmonic analysis and the views' range
// all read them from there). sweepSamples is the sweep generator's own length, so the
// analysed sweep part and the played sweep always agree. Values that cannot be converted
// (not finite, out of range) give 0 samples; checkMeasurementParams reports them.
void completeMeasurementParams (MeasurementParams& params);

// Checks the values of a measurement before anything is allocated: returns an empty text
// when the measurement can be laid out, else the message for an "Error" box naming the
// field and its value.
std::string checkMeasurementParams (const MeasurementParams& params);

// Empty when the loopback reference input (if any) is one of the recorded inputs and leaves at
// least one other to measure, else why not.
std::string checkReferenceInput (const MeasurementParams& params);

// Samples of input c at full scale during output k's slot (after the device has stopped).
long long clippedSamples (const EngineState& engine, int input, int output);

// Sweeps per output: the averages of a sweep measurement, 1 for an MLS.
int sweepsPerSlot (const MeasurementParams& params);

// Lays out the whole timeline: playBuffer with each measured output's signal in its slot
// (a sweep as many times as it is averaged, each followed by the gap),
// a silent recordBuffer of the same length, and the signal array of the measurement's type
// (the other type's array stays). On an allocation failure returns false with the message
// in error and leaves no buffer of this start behind (playBuffer and recordBuffer are then
// absent and the counts 0). Buffers larger than the machine's memory are refused the same
// way before they are asked for: the system may grant them and end the process once they are
// filled. Refuses, the same way, parameters that checkMeasurementParams
// refuses and measured channel counts above the device's.
bool buildPlayBuffer (EngineState& engine, const MeasurementParams& params,
                      int numOutputs, int numInputs, std::string& error);

// Puts the recording of single, a timeline of one slot (the same delay and slot length, built
// for the same inputs), into slot k of whole's recording, with its clip counts: an output
// measured again replaces its slot of the first run. False, and nothing changed, when the two
// layouts do not match. Only while no device plays either.
bool copyRecordedSlot (EngineState& whole, int k, const EngineState& single);

// Resets the position, end flag and peaks before the device starts with the engine.
void resetPlayback (EngineState& engine);

// One device block on the real-time thread: plays the next frames of the timeline, records
// the inputs at the same frames and leaves the block's peaks. Allocates and locks nothing.
// Channels beyond the counts the buffers were built for get silence and are not recorded;
// inputs at or beyond full scale saturate to -32768 ... 32767 (at float resolution they are
// kept as they come, and still counted as clipped).
void processAudioBlock (EngineState& engine,
                        const float* const* inputs, int numInputs,
                        float* const* outputs, int numOutputs,
                        int numSamples) noexcept;
