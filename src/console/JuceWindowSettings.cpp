#include "console/JuceWindowSettings.h"

#include "settings/ChoiceLists.h"
#include "settings/SettingsKeys.h"

#include <juce_data_structures/juce_data_structures.h>

#include <cstdlib>

namespace
{
// The index of the item whose text the value is, -1 when none: a list that selects by text
// shows nothing selected for any other value, and the window then reads index -1.
template <typename Items>
int itemIndexOf (const Items& items, const juce::String& text)
{
    for (std::size_t k = 0; k < items.size(); ++k)
        if (text == items[k])
            return static_cast<int> (k);
    return -1;
}

float seconds (const juce::PropertiesFile& file, const char* key)
{
    return static_cast<float> (std::atof (file.getValue (key).toRawUTF8()));
}
} // namespace

bool readWindowSettings (const std::string& path, WindowSettings& settings, std::string& error)
{
    const juce::File file (juce::File::getCurrentWorkingDirectory().getChildFile (juce::String (path)));
    if (! file.existsAsFile())
    {
        error = "--settings " + path + ": no such file";
        return false;
    }
    if (juce::parseXML (file) == nullptr)
    {
        error = "--settings " + path + ": not a settings file (no XML in it)";
        return false;
    }

    juce::PropertiesFile::Options options;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.millisecondsBeforeSaving = -1;   // read only: nothing is ever written back
    const juce::PropertiesFile stored (file, options);
    namespace Keys = SettingsKeys;

    auto& p = settings.params;
    p = MeasurementParams {};
    p.numRecChan = stored.getIntValue (Keys::numRecChan, 0);
    p.numPlayChan = stored.getIntValue (Keys::numPlayChan, 0);
    p.isMls = stored.getValue (Keys::type, MeasurementTypes::sweep) == MeasurementTypes::mls;
    p.sweepTime = seconds (stored, Keys::sweepTime);

    // The level list holds "0 dB" ... "-24 dB"; another stored value selects nothing (0 dB).
    const auto levelText = stored.getValue (Keys::ampDb);
    p.ampDb = 0.0f;
    for (const auto level : ChoiceLists::ampLevelsDb)
        if (levelText == juce::String (level))
            p.ampDb = static_cast<float> (level);

    // The MLS list selects by the length's text; an order outside it selects nothing (0).
    const auto bits = stored.getIntValue (Keys::mlsBits, 0);
    p.mlsBits = bits >= ChoiceLists::minMlsBits && bits <= ChoiceLists::maxMlsBits ? bits : 0;

    // "#Reps" items "2" ... "10": the item's index + 1 periods are analysed; none selected gives 0.
    const auto reps = stored.getValue (Keys::numReps, "2");
    p.mlsPeriods = 0;
    for (int n = ChoiceLists::minReps; n <= ChoiceLists::maxReps; ++n)
        if (reps == juce::String (n))
            p.mlsPeriods = n - 1;

    p.initDelay = seconds (stored, Keys::initDelay);
    p.gapDelay = seconds (stored, Keys::gapDelay);

    auto& o = settings.output;
    o = OutputSettings {};
    o.normalize = stored.getBoolValue (Keys::normalize, false);
    o.autoCrop = stored.getBoolValue (Keys::autoCrop, false);
    o.cropThreshDb = static_cast<float> (stored.getDoubleValue (Keys::cropThresh, -96.0));
    o.outFileFmt = stored.getIntValue (Keys::outFileFmt, 0);
    o.formatIndex = itemIndexOf (ChoiceLists::outFmtItems, stored.getValue (Keys::fmt));
    o.trueStereoIndex = itemIndexOf (ChoiceLists::trueStereoFmtItems,
                                     stored.getValue (Keys::trueStereoFmt, ChoiceLists::trueStereoFmtItems[0]));
    o.fileText = stored.getValue (Keys::file, "impulse").toStdString();
    o.dirText = stored.getValue (Keys::dir).toStdString();
    o.writeHarmonics = stored.getBoolValue (Keys::writeHarmonics, false);
    o.writeAcoustics = stored.getBoolValue (Keys::writeAcoustics, false);

    settings.audioState = juce::parseXML (stored.getValue (Keys::audioSettings));
    return true;
}
