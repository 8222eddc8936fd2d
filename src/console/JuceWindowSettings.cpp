/*
 * Turns the window's stored properties file into the parameters, output settings and device state
 * a console measurement starts from. readWindowSettings first rejects a file that is absent, too
 * large or without XML, then copies the stored values into a property set, fills in the seeded
 * defaults and has unusable values corrected. Only after that are the fields converted, so the
 * conversions below work on corrected values. A failure returns before settings is touched and
 * leaves the reason in error.
 */
#include "console/JuceWindowSettings.h"

#include "session/StoredChoices.h"

#include "settings/ChoiceLists.h"
#include "settings/Defaults.h"
#include "settings/JuceSettingsReader.h"
#include "settings/SettingsKeys.h"
#include "settings/StoredValues.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>

namespace
{
// The index of the item whose text the value is; a list that selects by text shows its first
// item for any other value, as the window's lists do.
template <typename Items>
int itemIndexOf (const Items& items, const juce::String& text)
{
    // No match and a match on the first item both give 0, so a caller cannot tell them apart.
    for (std::size_t k = 0; k < items.size(); ++k)
        if (text == items[k])
            return static_cast<int> (k);
    return 0;
}

// atof reads the leading number and gives 0 for a missing or non-numeric text, so "0.5" becomes
// 0.5 and "abc" becomes 0.
float seconds (const juce::PropertySet& values, const char* key)
{
    return static_cast<float> (std::atof (values.getValue (key).toRawUTF8()));
}
} // namespace

bool readWindowSettings (const std::string& path, WindowSettings& settings, std::string& error)
{
    using Status = StoredSettingsRead::Status;

    // getChildFile keeps an absolute path as it is and resolves a relative one against the working
    // directory.
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    if (! file.existsAsFile())
    {
        error = "--settings " + path + ": no such file";
        return false;
    }

    const auto read = readStoredSettings (file);
    if (read.status == Status::tooLarge)
    {
        error = "--settings " + path + ": larger than 1 MB, not a settings file the window would read";
        return false;
    }
    if (read.status != Status::read)
    {
        error = "--settings " + path + ": not a settings file (no XML in it)";
        return false;
    }

    // The values as the window has them once it has started: seeded where missing, then
    // every value its panel cannot show replaced.
    juce::PropertySet stored (true);
    // Seeding comes before the correction, so that seeded values pass through correctStoredValues
    // as well.
    stored.getAllProperties() = read.values;
    for (const auto& seed : StoredValues::seededDefaults)
        if (! stored.containsKey (seed.key))
            stored.setValue (seed.key, juce::String (seed.value));

    settings.notes = correctStoredValues (stored);

    namespace Keys = SettingsKeys;

    auto& p = settings.params;
    // Starting from fresh parameters keeps anything the caller left in settings from showing
    // through in fields not read here.
    p = MeasurementParams {};
    p.numRecChan = stored.getIntValue (Keys::numRecChan, Defaults::numRecChan);
    p.numPlayChan = stored.getIntValue (Keys::numPlayChan, Defaults::numPlayChan);
    p.isMls = stored.getValue (Keys::type) == MeasurementTypes::mls;
    p.sweepTime = seconds (stored, Keys::sweepTime);

    const auto levelText = stored.getValue (Keys::ampDb);
    // The default level stands unless the stored text equals a listed level exactly as
    // juce::String writes it.
    p.ampDb = static_cast<float> (Defaults::levelDb);
    for (const auto level : ChoiceLists::ampLevelsDb)
        if (levelText == juce::String (level))
            p.ampDb = static_cast<float> (level);

    p.mlsBits = stored.getIntValue (Keys::mlsBits, Defaults::mlsOrder);

    // "#Reps" items "2" ... "10": the item's index + 1 periods are analysed; the seeded "1"
    // shows the first item.
    const auto reps = stored.getIntValue (Keys::numReps, Defaults::mlsRepetitions);
    // A stored 5 gives 4 periods; a value outside the list is taken as minReps before the 1 is
    // subtracted.
    p.mlsPeriods = (reps >= ChoiceLists::minReps && reps <= ChoiceLists::maxReps ? reps : ChoiceLists::minReps) - 1;

    p.initDelay = seconds (stored, Keys::initDelay);
    p.gapDelay = seconds (stored, Keys::gapDelay);

    auto& o = settings.output;
    o = OutputSettings {};
    o.normalize = stored.getBoolValue (Keys::normalize, Defaults::normalise);
    o.autoCrop = stored.getBoolValue (Keys::autoCrop, Defaults::autoCrop);
    o.cropThreshDb = static_cast<float> (stored.getDoubleValue (Keys::cropThresh, Defaults::cropThresholdDb));
    o.outFileFmt = stored.getIntValue (Keys::outFileFmt, Defaults::fileOrganisation);
    o.formatIndex = itemIndexOf (ChoiceLists::outFmtItems, stored.getValue (Keys::fmt));
    o.trueStereoIndex = itemIndexOf (ChoiceLists::trueStereoFmtItems, stored.getValue (Keys::trueStereoFmt));
    o.fileText = stored.getValue (Keys::file, Defaults::fileName).toStdString();
    o.dirText = stored.getValue (Keys::dir, Defaults::folder).toStdString();
    o.writeHarmonics = stored.getBoolValue (Keys::writeHarmonics, Defaults::writeHarmonics);
    o.writeAcoustics = stored.getBoolValue (Keys::writeAcoustics, Defaults::writeAcoustics);
    const auto storedText = [&stored] (const char* key) { return stored.getValue (key).toStdString(); };
    StoredChoices::readSignal (storedText, p);
    StoredChoices::readOutput (storedText, o);

    // parseXML returns null for text that is not XML, and the caller then starts from an empty
    // device state.
    settings.audioState = juce::parseXML (stored.getValue (Keys::audioSettings));
    return true;
}
