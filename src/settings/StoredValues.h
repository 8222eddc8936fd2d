#pragma once
// What a stored value may be: the keys the program reads, the defaults a first run seeds, and
// the check that turns a hand-edited value the panel cannot show into the value it shows and
// measures with. The window and `quorvel measure --settings` both go through it, so they never
// disagree about a value.
#include "settings/ChoiceLists.h"
#include "settings/Defaults.h"
#include "settings/ResultsKeys.h"
#include "settings/SettingsKeys.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace StoredValues
{
    // A settings file larger than this is not read at all: the program's own file is a few
    // kilobytes, and one this large is kept aside like a damaged one.
    constexpr long long maxFileBytes = 1 << 20;

    // Names reach the file system with a suffix ("_H2", "_acoustics.csv") added; a folder is a path.
    constexpr std::size_t maxNameBytes = 200;
    constexpr std::size_t maxPathBytes = 4096;
    // The audio device's state, an XML element of a few hundred bytes.
    constexpr std::size_t maxDeviceStateBytes = 64 * 1024;
    // Every other value is a number or a short item text.
    constexpr std::size_t maxShortBytes = 256;

    constexpr std::array<const char*, 33> knownKeys {
        SettingsKeys::numPlayChan, SettingsKeys::numRecChan, SettingsKeys::type, SettingsKeys::ampDb,
        SettingsKeys::gapDelay, SettingsKeys::sweepTime, SettingsKeys::mlsBits, SettingsKeys::numReps,
        SettingsKeys::cropThresh, SettingsKeys::outFileFmt, SettingsKeys::normalize, SettingsKeys::initDelay,
        SettingsKeys::trueStereoFmt, SettingsKeys::fmt, SettingsKeys::autoCrop, SettingsKeys::file,
        SettingsKeys::dir, SettingsKeys::audioSettings, SettingsKeys::logLevel, SettingsKeys::logFile,
        SettingsKeys::writeAcoustics, SettingsKeys::writeHarmonics,
        SettingsKeys::averages, SettingsKeys::referenceInput, SettingsKeys::calibrationFile,
        SettingsKeys::calibrateResponses, SettingsKeys::resolution, SettingsKeys::sweepStart,
        SettingsKeys::sweepEnd, SettingsKeys::sweepFade,
        ResultsKeys::windowBounds, ResultsKeys::plot, ResultsKeys::smoothing };

    struct Seed { const char* key; const char* value; };

    namespace Detail
    {
        // A whole number as the file stores it, made at compile time so that the seeds below
        // can be a constant table: intText<-42> is "-42".
        constexpr long long magnitude (int value) { return value < 0 ? -static_cast<long long> (value) : value; }

        constexpr int textLength (int value)
        {
            int n = value < 0 ? 2 : 1;
            for (long long v = magnitude (value); v >= 10; v /= 10)
                ++n;
            return n;
        }

        template <int value>
        struct IntChars { char c[textLength (value) + 1] {}; };

        template <int value>
        constexpr IntChars<value> makeIntChars()
        {
            IntChars<value> t {};
            long long v = magnitude (value);
            for (int k = textLength (value) - 1; k >= (value < 0 ? 1 : 0); --k, v /= 10)
                t.c[k] = static_cast<char> ('0' + v % 10);
            if (value < 0)
                t.c[0] = '-';
            return t;
        }

        template <int value>
        inline constexpr IntChars<value> intChars = makeIntChars<value>();

        template <int value>
        inline constexpr const char* intText = intChars<value>.c;

        constexpr const char* flagText (bool on) { return on ? "1" : "0"; }
    }

    // What a first run writes, in this order: the defaults of Defaults.h as the file stores
    // them ("1" and "0" are how the file stores true and false).
    constexpr std::array<Seed, 14> seededDefaults { {
        { SettingsKeys::numRecChan, Detail::intText<Defaults::numRecChan> },
        { SettingsKeys::numPlayChan, Detail::intText<Defaults::numPlayChan> },
        { SettingsKeys::mlsBits, Detail::intText<Defaults::mlsOrder> },
        { SettingsKeys::ampDb, Detail::intText<Defaults::levelDb> },
        { SettingsKeys::numReps, Defaults::storedRepetitionsText },
        { SettingsKeys::gapDelay, Defaults::gapSecondsText },
        { SettingsKeys::initDelay, Defaults::initialDelaySecondsText },
        { SettingsKeys::fmt, ChoiceLists::outFmtItems[Defaults::formatIndex] },
        { SettingsKeys::normalize, Detail::flagText (Defaults::normalise) },
        { SettingsKeys::autoCrop, Detail::flagText (Defaults::autoCrop) },
        { SettingsKeys::cropThresh, Detail::intText<Defaults::cropThresholdDb> },
        { SettingsKeys::logLevel, Detail::intText<Defaults::logLevel> },
        { SettingsKeys::type, Defaults::isMls ? MeasurementTypes::mls : MeasurementTypes::sweep },
        { SettingsKeys::sweepTime, Defaults::sweepSecondsText } } };

    // Key names match without case, as the settings file matches them.
    inline bool sameKey (std::string_view a, std::string_view b)
    {
        if (a.size() != b.size())
            return false;
        for (std::size_t i = 0; i < a.size(); ++i)
        {
            const auto lower = [] (char c) { return c >= 'A' && c <= 'Z' ? static_cast<char> (c - 'A' + 'a') : c; };
            if (lower (a[i]) != lower (b[i]))
                return false;
        }
        return true;
    }

    // The key's own spelling when key is one the program reads, else nullptr.
    inline const char* knownKey (std::string_view key)
    {
        for (const auto* k : knownKeys)
            if (sameKey (key, k))
                return k;
        return nullptr;
    }

    inline const char* seededDefault (std::string_view key)
    {
        for (const auto& seed : seededDefaults)
            if (sameKey (key, seed.key))
                return seed.value;
        return nullptr;
    }

    // A stored value replaced: by value, or by no value at all (the key is removed, and the
    // program's built-in default applies) when remove is set. note says which and why, for the
    // log and the console.
    struct Correction
    {
        std::string value;
        bool remove = false;
        std::string note;
    };

    namespace Detail
    {
        // The text as a whole number, nothing else around it.
        inline std::optional<long long> wholeNumber (const std::string& text)
        {
            if (text.empty() || text.size() > 32)
                return std::nullopt;
            char* end = nullptr;
            errno = 0;
            const long long value = std::strtoll (text.c_str(), &end, 10);
            if (end != text.c_str() + text.size() || text.front() == ' ')
                return std::nullopt;
            return value;   // an overflow gives the limit in the right direction
        }

        // The text as a number of seconds: finite, not negative, nothing else around it.
        inline bool isSeconds (const std::string& text)
        {
            if (text.empty() || text.size() > 32 || text.front() == ' ')
                return false;
            char* end = nullptr;
            const double value = std::strtod (text.c_str(), &end);
            return end == text.c_str() + text.size() && std::isfinite (value) && value >= 0.0;
        }

        template <typename Items>
        bool isItem (const Items& items, const std::string& text)
        {
            for (const auto& item : items)
                if (text == item)
                    return true;
            return false;
        }

        inline std::string quotedForNote (const std::string& text)
        {
            constexpr std::size_t shown = 40;
            if (text.size() <= shown)
                return "\"" + text + "\"";
            return "\"" + text.substr (0, shown) + "...\" (" + std::to_string (text.size()) + " characters)";
        }

        inline Correction replaceWith (const char* key, const std::string& text, std::string value, const char* why)
        {
            Correction c;
            c.note = std::string ("Stored ") + key + " " + quotedForNote (text) + " " + why + "; using \"" + value + "\"";
            c.value = std::move (value);
            return c;
        }

        inline Correction removal (const char* key, const std::string& text, const char* why)
        {
            Correction c;
            c.remove = true;
            c.note = std::string ("Stored ") + key + " " + quotedForNote (text) + " " + why + "; using the default";
            return c;
        }
    }

    // The replacement for a stored text the panel cannot show, or nothing when the text is
    // one it shows as it is (and measures with). Unknown keys give nothing.
    inline std::optional<Correction> correct (std::string_view keyName, const std::string& text)
    {
        using namespace Detail;
        namespace Keys = SettingsKeys;
        const char* key = knownKey (keyName);
        if (key == nullptr)
            return std::nullopt;

        const std::string k (key);
        const auto is = [&k] (const char* name) { return k == name; };
        const auto seeded = [&k] { return std::string (seededDefault (k)); };
        const char* notInList = "is not in the list";
        const char* tooLong = "is too long";

        if (is (Keys::numPlayChan) || is (Keys::numRecChan))
        {
            const auto n = wholeNumber (text);
            if (! n)
                return replaceWith (key, text, seeded(), "is not a channel count");
            if (*n < 1 || *n > ChoiceLists::numChannelItems)
                return replaceWith (key, text, *n < 1 ? "1" : std::to_string (ChoiceLists::numChannelItems),
                                    "is outside 1 ... 16");
            if (std::to_string (*n) != text)   // "02": the list shows "2"
                return replaceWith (key, text, std::to_string (*n), notInList);
            return std::nullopt;
        }
        if (is (Keys::type))
            return text == MeasurementTypes::sweep || text == MeasurementTypes::mls
                       ? std::nullopt : std::optional (replaceWith (key, text, seeded(), notInList));
        if (is (Keys::ampDb))
        {
            for (const auto level : ChoiceLists::ampLevelsDb)
                if (text == std::to_string (level))
                    return std::nullopt;
            return replaceWith (key, text, seeded(), "is not one of the levels");
        }
        if (is (Keys::gapDelay) || is (Keys::sweepTime) || is (Keys::initDelay))
            return isSeconds (text) ? std::nullopt : std::optional (replaceWith (key, text, seeded(), "is not a number of seconds"));
        if (is (Keys::mlsBits))
        {
            const auto bits = wholeNumber (text);
            return bits && *bits >= ChoiceLists::minMlsBits && *bits <= ChoiceLists::maxMlsBits && std::to_string (*bits) == text
                       ? std::nullopt : std::optional (replaceWith (key, text, seeded(), notInList));
        }
        if (is (Keys::numReps))
        {
            // The seeded "1" stands for the list's first item, "2".
            const auto reps = wholeNumber (text);
            return reps && *reps >= 1 && *reps <= ChoiceLists::maxReps && std::to_string (*reps) == text
                       ? std::nullopt : std::optional (replaceWith (key, text, seeded(), notInList));
        }
        if (is (Keys::cropThresh))
        {
            for (int id = 1; id <= ChoiceLists::numCropThresholds; ++id)
                if (text == std::to_string (ChoiceLists::cropThresholdForId (id)))
                    return std::nullopt;
            return replaceWith (key, text, seeded(), notInList);
        }
        if (is (Keys::outFileFmt))
        {
            for (std::size_t i = 0; i < ChoiceLists::outFileItems.size(); ++i)
                if (text == std::to_string (i))
                    return std::nullopt;
            return replaceWith (key, text, Detail::intText<Defaults::fileOrganisation>, notInList);
        }
        if (is (Keys::fmt))
            return isItem (ChoiceLists::outFmtItems, text) ? std::nullopt : std::optional (replaceWith (key, text, seeded(), notInList));
        if (is (Keys::trueStereoFmt))
            return isItem (ChoiceLists::trueStereoFmtItems, text)
                       ? std::nullopt : std::optional (replaceWith (key, text, ChoiceLists::trueStereoFmtItems[Defaults::trueStereoIndex], notInList));
        if (is (Keys::file))
        {
            // As for the console's --name: a name is needed, without a folder of its own.
            if (text.empty())
                return replaceWith (key, text, Defaults::fileName, "is empty");
            if (text.size() > maxNameBytes)
                return replaceWith (key, text, Defaults::fileName, tooLong);
            if (text.find ('/') != std::string::npos)
                return replaceWith (key, text, Defaults::fileName, "is not a file name (it holds '/')");
            return std::nullopt;
        }
        // The measurement options, which a first run does not store: a value they cannot take
        // is removed, and the default (today's measurement) applies.
        if (is (Keys::averages) || is (Keys::referenceInput))
        {
            const auto n = wholeNumber (text);
            const bool averages = is (Keys::averages);
            const long long lowest = averages ? 1 : 0, highest = averages ? Defaults::maxAverages : ChoiceLists::numChannelItems;
            return n && *n >= lowest && *n <= highest && std::to_string (*n) == text
                       ? std::nullopt
                       : std::optional (removal (key, text, averages ? "is not a count of 1 ... 64" : "is not an input number"));
        }
        if (is (Keys::resolution))
            return text == "16" || text == "float" ? std::nullopt : std::optional (removal (key, text, notInList));
        if (is (Keys::sweepStart) || is (Keys::sweepEnd) || is (Keys::sweepFade))
            return isSeconds (text) ? std::nullopt : std::optional (removal (key, text, "is not a number"));
        if (is (Keys::dir) || is (Keys::logFile) || is (Keys::calibrationFile))
            return text.size() > maxPathBytes ? std::optional (removal (key, text, tooLong)) : std::nullopt;
        if (is (Keys::audioSettings))
            return text.size() > maxDeviceStateBytes ? std::optional (removal (key, text, tooLong)) : std::nullopt;

        // The switches, the log level and the results window's choices: read as they are; only
        // a text no such value needs is refused.
        if (text.size() > maxShortBytes)
        {
            if (const char* value = seededDefault (k))
                return replaceWith (key, text, value, tooLong);
            return removal (key, text, tooLong);
        }
        return std::nullopt;
    }
}
