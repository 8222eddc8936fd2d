#pragma once
// Every default of a measurement and of what is written from it, in one place. The window's
// first run stores these (StoredValues::seededDefaults), the window and `quorvel measure
// --settings` fall back on them for a key that is missing, and the console commands start
// from them and print them in their --help. Plain values and nothing else, so that every
// layer, down to the engine, may include this file.
//
// The first part is what a user gets without choosing anything. The last part (Bare) holds
// the few values that the analysis's and the signal generator's structs start with when
// constructed without a caller filling them: those differ from the user's defaults on purpose,
// see there.
#include "settings/ChoiceLists.h"

#include <cstddef>

namespace Defaults
{
    namespace Detail
    {
        // The value of a decimal text such as "0.5" or "5", for the times below, which the
        // window stores as the text its lists show.
        constexpr double decimal (const char* text)
        {
            double value = 0.0, scale = 1.0;
            bool fraction = false;
            for (const char* c = text; *c != '\0'; ++c)
            {
                if (*c == '.')
                    fraction = true;
                else if (fraction)
                    value += (scale /= 10.0) * (*c - '0');
                else
                    value = value * 10.0 + (*c - '0');
            }
            return value;
        }

        template <typename Items>
        constexpr bool isItem (const Items& items, const char* text)
        {
            for (const auto* item : items)
            {
                std::size_t k = 0;
                while (item[k] != '\0' && item[k] == text[k])
                    ++k;
                if (item[k] == '\0' && text[k] == '\0')
                    return true;
            }
            return false;
        }

        constexpr bool isLevel (int db)
        {
            for (const auto level : ChoiceLists::ampLevelsDb)
                if (level == db)
                    return true;
            return false;
        }
    }

    // --- The excitation ----------------------------------------------------------------------

    // An exponential sweep: it separates the harmonic distortion from the linear response and
    // needs a single pass, where an MLS needs repetitions and smears distortion into noise.
    constexpr bool isMls = false;

    // One output and one input: the smallest measurement, and what any interface has.
    constexpr int numPlayChan = 1;
    constexpr int numRecChan = 1;

    // 6 dB below full scale: headroom for a converter's reconstruction overshoot, while the
    // sweep is still loud enough for a good impulse-to-noise ratio.
    constexpr int levelDb = -6;

    // Five seconds of sweep: long enough for a good ratio to noise in an ordinary room, short
    // enough to sit through. Stored as the text the window's list shows.
    constexpr const char* sweepSecondsText = "5";
    constexpr double sweepSeconds = Detail::decimal (sweepSecondsText);

    // 2^15 - 1 samples, 0.68 s at 48 kHz: longer than the reverberation of most rooms, so that
    // the circular response does not wrap its tail onto its start.
    constexpr int mlsOrder = 15;

    // Periods of the MLS played: the first one fills the room and is not analysed, so two is
    // the fewest that give a response (one analysed period).
    constexpr int mlsRepetitions = 2;
    // What a first run stores for the repetitions: "1", which no item of the "#Reps" list
    // reads, so the list shows its first item, mlsRepetitions. Kept as it is because every
    // settings file written so far holds it and the first-run checks expect exactly this text.
    constexpr const char* storedRepetitionsText = "1";

    // Half a second of silence before the first signal: time for the device and the room to
    // settle after Start.
    constexpr const char* initialDelaySecondsText = "0.5";
    constexpr double initialDelaySeconds = Detail::decimal (initialDelaySecondsText);

    // Five seconds of silence after each output's signal: the room's decay is recorded before
    // the next output plays, and the responses are this long beyond the signal.
    constexpr const char* gapSecondsText = "5";
    constexpr double gapSeconds = Detail::decimal (gapSecondsText);

    // The console's rate when no device gives one (signal, deconvolve): the most common rate
    // of audio interfaces. The window and `quorvel measure` use the device's own.
    constexpr int sampleRateHz = 48000;

    // Where every sweep starts: the bottom of the audible range. It ends at half the rate.
    constexpr double sweepStartHz = 20.0;

    // Where a sweep ends when no end is chosen: 0 stands for half the rate, the top of the band.
    constexpr double sweepEndHz = 0.0;

    // No fade: the sweep starts and ends at full level, as it always has. A fade keeps a
    // tweeter from a click at the sweep's ends.
    constexpr float sweepFadeMs = 0.0f;

    // One sweep per output: averaging several is for a noisy room, and multiplies the time.
    constexpr int averages = 1;
    constexpr int maxAverages = 64;

    // No loopback timing reference: the responses are timed from the recording's own start.
    constexpr int referenceInput = 0;

    // Samples on the 16-bit grid, as every interface plays them; float is for a loopback or
    // a converter better than 16 bits.
    constexpr bool floatResolution = false;

    // No calibration file, and the written responses uncorrected when there is one.
    constexpr const char* calibrationFile = "";
    constexpr bool calibrateResponses = false;

    // The sample format of the excitation `quorvel signal` writes: 16-bit, as the engine plays it.
    constexpr int signalFileBits = 16;

    // --- What is written ---------------------------------------------------------------------

    // Normalised to 0 dBFS with one gain for the whole set: the files use the format's range,
    // and the levels between responses are kept.
    constexpr bool normalise = true;

    // Not cropped: the whole response, noise included, is what is measured; cropping is chosen.
    constexpr bool autoCrop = false;
    // The threshold below the peak when cropping is turned on: 42 dB keeps the first part of
    // the decay, which a reverb needs, and drops the tail that is mostly noise in a quiet room.
    constexpr int cropThresholdDb = -42;

    // One file with all responses (the organisation list's item 0): the simplest to load.
    constexpr int fileOrganisation = 0;

    // 24-bit WAV (the format list's item 2): more resolution than any converter delivers, and
    // read by every program, which 32-bit float is not always.
    constexpr int formatIndex = 2;

    // The channel order of a 2 x 2 single file (item 0): LL, LR, RL, RR, each output's
    // responses together, in the order the outputs are measured.
    constexpr int trueStereoIndex = 0;

    // The files' name, before the channel tags.
    constexpr const char* fileName = "impulse";

    // The files' folder: empty is the current folder (for the window, where it was started).
    constexpr const char* folder = "";

    // The harmonic responses and the acoustics table are written only when asked for.
    constexpr bool writeHarmonics = false;
    constexpr bool writeAcoustics = false;

    // The log: on, with the summary of each measurement.
    constexpr int logLevel = 2;

    // --- What a bare struct holds --------------------------------------------------------------
    // MeasurementParams starts all zero: it is a snapshot every caller fills completely (the
    // window from its controls, the console from the defaults above), and a blank one is
    // refused by checkMeasurementParams rather than measured with guessed values.
    namespace Bare
    {
        // OutputSettings constructed without a caller's choices: the analysis writes the
        // responses as computed (not normalised, not cropped) as text, so that the pipeline's
        // tests, which build it bare and set only what they test, compare raw values. The
        // threshold is the list's lowest, used only when a caller turns cropping on.
        constexpr bool normalise = false;
        constexpr float cropThresholdDb = -96.0f;
        constexpr int formatIndex = 0;
        // No name: the window and the console always set one.
        constexpr const char* fileName = "";

        // A SweepGenerator constructed bare, as the signal tests build it: one second at full
        // scale over the whole band of the default rate. completeMeasurementParams overwrites
        // every field for a measurement.
        constexpr double sweepSeconds = 1.0;
        constexpr double sweepAmplitude = 1.0;
    }

    // The defaults are items the panel's lists can show.
    static_assert (numPlayChan >= 1 && numPlayChan <= ChoiceLists::numChannelItems, "a channel count the list shows");
    static_assert (numRecChan >= 1 && numRecChan <= ChoiceLists::numChannelItems, "a channel count the list shows");
    static_assert (mlsOrder >= ChoiceLists::minMlsBits && mlsOrder <= ChoiceLists::maxMlsBits, "an MLS order the list shows");
    static_assert (mlsRepetitions >= ChoiceLists::minReps && mlsRepetitions <= ChoiceLists::maxReps, "a count the list shows");
    static_assert (cropThresholdDb % ChoiceLists::cropThresholdStepDb == 0
                   && cropThresholdDb / ChoiceLists::cropThresholdStepDb >= 1
                   && cropThresholdDb / ChoiceLists::cropThresholdStepDb <= ChoiceLists::numCropThresholds,
                   "a threshold the list shows");
    static_assert (formatIndex >= 0 && formatIndex < static_cast<int> (ChoiceLists::outFmtItems.size()), "a format of the list");
    static_assert (trueStereoIndex >= 0 && trueStereoIndex < static_cast<int> (ChoiceLists::trueStereoFmtItems.size()), "an order of the list");
    static_assert (fileOrganisation >= 0 && fileOrganisation < static_cast<int> (ChoiceLists::outFileItems.size()), "an organisation of the list");
    static_assert (Detail::isItem (ChoiceLists::sweepTimeItems, sweepSecondsText), "a sweep time the list shows");
    static_assert (Detail::isItem (ChoiceLists::gapDelayItems, gapSecondsText), "a gap the list shows");
    static_assert (Detail::isItem (ChoiceLists::initDelayItems, initialDelaySecondsText), "a delay the list shows");
    static_assert (Detail::isLevel (levelDb), "a level the list shows");
    static_assert (signalFileBits == 16 || signalFileBits == 24 || signalFileBits == 32, "a format `signal --bits` takes");
    static_assert (Detail::decimal ("0.5") == 0.5 && Detail::decimal ("10") == 10.0, "decimal reads the lists' texts");
}
