#pragma once
// The items of the panel's choice lists and the values they stand for. The lists are filled
// from these tables, and the handlers and the measurement start turn a selection back into a
// value through them, so both sides always agree.
#include <array>

namespace ChoiceLists
{
    constexpr int numChannelItems = 16;                 // "1" ... "16", IDs 1 ... 16

    constexpr std::array<int, 5> ampLevelsDb { 0, -6, -12, -18, -24 };   // IDs 1 ... 5

    constexpr std::array<const char*, 5> gapDelayItems { "0.5", "1", "2", "5", "10" };
    constexpr std::array<const char*, 4> sweepTimeItems { "1", "2", "5", "10" };
    constexpr std::array<const char*, 7> initDelayItems { "0", "0.5", "1", "2", "5", "10", "20" };

    // The MLS list's item IDs are the register orders; each item reads 2^order - 1.
    constexpr int minMlsBits = 8;
    constexpr int maxMlsBits = 20;
    constexpr int mlsLengthForBits (int bits) { return (1 << bits) - 1; }

    // Repetitions "2" ... "10" with IDs 1 ... 9: the ID is the number of analysed periods.
    constexpr int minReps = 2;
    constexpr int maxReps = 10;

    // Crop thresholds -6 ... -96 dB with IDs 1 ... 16: threshold = -6 x ID.
    constexpr int numCropThresholds = 16;
    constexpr int cropThresholdStepDb = -6;
    constexpr int cropThresholdForId (int id) { return cropThresholdStepDb * id; }

    constexpr std::array<const char*, 4> outFmtItems {
        "txt (ASCII floats)", "WAV 16-bit", "WAV 24-bit", "WAV 32-bit float" };

    constexpr std::array<const char*, 3> trueStereoFmtItems {
        "LL, LR, RL, RR", "LL, RR, LR, RL", "LL, LR, RR, RL" };

    // The stored value of the organisation list is the item's index 0, 1 or 2.
    constexpr std::array<const char*, 3> outFileItems {
        "Single - one multichannel file with ALL responses",
        "Per output - one multichannel file per output channel",
        "Per response - one mono file per response" };
}
