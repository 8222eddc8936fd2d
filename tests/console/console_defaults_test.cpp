// The defaults the console's help texts name are the values its commands use when the option
// is not given: an option given with the value its help calls the default changes nothing.
#include "console/CommandLine.h"
#include "console/MeasurementOptions.h"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// Every field a command's options set, as one text to compare.
std::string describe (const MeasurementParams& p, const OutputSettings& o)
{
    std::ostringstream text;
    text << "rate " << p.sampleRate << ", outputs " << p.numPlayChan << ", inputs " << p.numRecChan
         << ", mls " << p.isMls << ", seconds " << p.sweepTime << ", level " << p.ampDb << ", order " << p.mlsBits
         << ", periods " << p.mlsPeriods << ", delay " << p.initDelay << ", gap " << p.gapDelay
         << ", samples " << p.sweepSamples << "/" << p.initDelaySamples << "/" << p.gapSamples << "/" << p.mlsLength
         << "; normalise " << o.normalize << ", crop " << o.autoCrop << " " << o.cropThreshDb
         << ", organisation " << o.outFileFmt << ", format " << o.formatIndex << ", order " << o.trueStereoIndex
         << ", dir '" << o.dirText << "', name '" << o.fileText << "', harmonics " << o.writeHarmonics
         << ", acoustics " << o.writeAcoustics << ", averages " << p.averages << ", reference " << p.referenceInput
         << ", float " << p.floatResolution << ", sweep " << p.sweepStartHz << " ... " << p.sweepEndHz << " fade " << p.sweepFadeMs
         << ", calibration '" << o.calibrationFile << "' " << o.calibrateResponses;
    return text.str();
}

// The value in "... (default VALUE)", or nothing for no default or a described one ("(default: ...)").
std::string namedDefault (const char* help)
{
    const std::string text (help);
    const auto start = text.rfind ("(default ");
    if (start == std::string::npos)
        return {};
    const auto from = start + std::string ("(default ").size();
    return text.substr (from, text.rfind (')') - from);
}
} // namespace

TEST (ConsoleDefaults, EveryDefaultAHelpTextNamesIsWhatTheCommandUsesWithoutTheOption)
{
    const auto defaults = describe (defaultMeasurementParams(), defaultOutputSettings());

    std::vector<OptionSpec> specs = signalOptionSpecs (true);
    for (const auto& spec : outputOptionSpecs())
        specs.push_back (spec);

    std::set<std::string> named;
    for (const auto& spec : specs)
    {
        const auto value = namedDefault (spec.help);
        if (value.empty())
            continue;
        SCOPED_TRACE (std::string ("--") + spec.name + " " + value);
        named.insert (spec.name);

        ParsedArguments parsed;
        parsed.values[spec.name] = value;
        auto params = defaultMeasurementParams();
        auto output = defaultOutputSettings();
        EXPECT_EQ (readSignalOptions (parsed, params), "");
        EXPECT_EQ (readOutputOptions (parsed, output), "");
        EXPECT_EQ (describe (params, output), defaults);
    }

    // Every option with a value of its own names its default.
    const std::set<std::string> expected { "type", "level", "seconds", "mls-order", "reps", "delay", "gap", "outputs",
                                           "rate", "files", "order", "format", "name",
                                           "averages", "start-freq", "fade", "resolution" };
    EXPECT_EQ (named, expected);
}
