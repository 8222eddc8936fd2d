// MainComponent's side of a measurement: the checks at Start, the description it hands to the
// session, the timer that drives the session and shows its progress, and the outcome.
#include "ui/MainComponent.h"

#include "analysis/OutputNaming.h"
#include "analysis/StagedFiles.h"
#include "session/StoredChoices.h"
#include "settings/ChoiceLists.h"
#include "settings/Defaults.h"
#include "settings/SettingsKeys.h"


#include <cstdlib>

namespace
{
    // The Directory field names a folder that exists: as the writers resolve it, a relative
    // path is taken from the current folder, and an empty field is the current folder.
    bool namesExistingFolder (const std::string& dirText)
    {
        // An empty text is accepted before isFolder is asked, so isFolder only sees a path with at
        // least one character.
        return dirText.empty() || isFolder (dirText);
    }
}

void MainComponent::showErrorBox (const juce::String& message)
{
    dialogs.showError (message);
}

// Counts the channels enabled on the current device, not those the hardware offers: with only the
// first and third enabled, two bits are set and the result is 2. Without a device the result is 0,
// the same as for a device with nothing enabled.
int MainComponent::countActiveOutputs() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveOutputChannels().countNumberOfSetBits() : 0;
}

int MainComponent::countActiveInputs() const
{
    auto* device = deviceManager.getCurrentAudioDevice();
    return device != nullptr ? device->getActiveInputChannels().countNumberOfSetBits() : 0;
}

// Runs the checks one after another and shows a box for the first that fails, returning before the
// session is touched. Only when all have passed are the fields read and handed to session.start,
// which can still refuse with a text of its own.
void MainComponent::startMeasurement()
{
    // The files go into the Directory, under a name without a folder of its own.
    if (fileText->getText().containsChar ('/'))
        return showErrorBox ("The file name \"" + fileText->getText() + "\" holds '/': "
                             "enter a name without a folder, and the folder under Directory");

    const auto folderText = dirText->getText().toStdString();
    if (! namesExistingFolder (folderText))
        return showErrorBox ("The directory \"" + dirText->getText() + "\" does not exist. "
                             "Choose an existing folder with browse, or create it first.");

    auto* device = deviceManager.getCurrentAudioDevice();

    // This has to come before the channel counts, which are also 0 without a device and would give
    // the wrong message, and before device is dereferenced further down.
    if (device == nullptr)
        return showErrorBox ("No audio devices selected, check Audio Settings");

    if (fileText->getText().isEmpty())
        return showErrorBox ("Please enter a filename");

    const auto numInputs = countActiveInputs();

    if (numInputs == 0)
        return showErrorBox ("No recording channels available, check Audio Settings");

    // The stored count is compared because readMeasurementParams hands over that same value. With
    // 4 stored and 2 active the start is refused; equal counts pass.
    if (storedChannelCount (SettingsKeys::numRecChan) > numInputs)
        return showErrorBox ("Only " + juce::String (numInputs) + " recording channels available, check Audio Settings");

    const auto numOutputs = countActiveOutputs();

    if (numOutputs == 0)
        return showErrorBox ("No playback channels available, check Audio Settings");

    if (storedChannelCount (SettingsKeys::numPlayChan) > numOutputs)
        return showErrorBox ("Only " + juce::String (numOutputs) + " playback channels available, check Audio Settings");

    if (! device->isOpen())
        return showErrorBox ("Error, audio device is not open!");

    // The files go where the fields pointed at Start, whatever is changed while it runs.
    const auto output = readOutputSettings();
    // An empty text means the session has started; anything else is the reason it did not, as
    // UTF-8.
    const auto problem = session.start (readMeasurementParams(), output, sessionDevice,
                                        numOutputs, numInputs);
    if (! problem.empty())
        return showErrorBox (juce::String::fromUTF8 (problem.c_str()));
    // Set only after a successful start, and from the same output the session received, so the
    // paths listed later match this measurement even if the Directory field is edited meanwhile.
    startedDirText = output.dirText;

    // Shows the new state at once instead of at the next timer tick.
    updateProgress();
}

// Gathers the values from two places: the channel counts and the readSignal values come from the
// stored settings, the others from the device and the controls as they stand now.
MeasurementParams MainComponent::readMeasurementParams() const
{
    const auto seconds = [] (const juce::ComboBox& combo)
    {
        // atof reads the leading number and ignores what follows, so "2.5 s" gives 2.5; a text
        // that does not begin with a number gives 0.
        return static_cast<float> (std::atof (combo.getText().toRawUTF8()));
    };

    MeasurementParams params;
    auto* device = deviceManager.getCurrentAudioDevice();
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    // The range test keeps the cast within int32_t, and a fraction is cut off. No device, a zero
    // rate or one of 1.0e9 and above all become 0.
    params.sampleRate = (rate > 0.0 && rate < 1.0e9) ? static_cast<int32_t> (rate) : 0;
    params.numRecChan = storedChannelCount (SettingsKeys::numRecChan);
    params.numPlayChan = storedChannelCount (SettingsKeys::numPlayChan);
    params.isMls = typeCombo->getText() == MeasurementTypes::mls;

    params.sweepTime = seconds (*sweepTimeCombo);

    // The index is -1 when nothing is selected, which the range test below turns away. The list's
    // items must stand in the order of ampLevelsDb, since the position alone picks the level.
    const auto ampIndex = ampCombo->getSelectedItemIndex();
    // Loading selects a level for every stored value; without one, the default level, never full scale.
    params.ampDb = static_cast<float> (juce::isPositiveAndBelow (ampIndex, static_cast<int> (ChoiceLists::ampLevelsDb.size()))
                                           ? ChoiceLists::ampLevelsDb[static_cast<size_t> (ampIndex)]
                                           : Defaults::levelDb);

    // Here the item's ID is itself the value, so the IDs given to this list matter; with no
    // selection it is 0.
    params.mlsBits = mlsLenCombo->getSelectedId();
    // Positions count from 0, so the first item means 1 period and the third 3; no selection gives
    // 0.
    params.mlsPeriods = repsCombo->getSelectedItemIndex() + 1;
    params.initDelay = seconds (*initDelayCombo);
    params.gapDelay = seconds (*gapDelayCombo);
    StoredChoices::readSignal ([this] (const char* key) { return properties->getValue (key).toStdString(); }, params);

    // Sample counts, linear level, MLS length and the sweep generator.
    completeMeasurementParams (params);
    // completeMeasurementParams derives its values from the fields above, so a new field it
    // depends on must be set before that call.
    return params;
}

OutputSettings MainComponent::readOutputSettings() const
{
    OutputSettings output;
    output.normalize = properties->getBoolValue (SettingsKeys::normalize, Defaults::normalise);
    output.autoCrop = properties->getBoolValue (SettingsKeys::autoCrop, Defaults::autoCrop);
    output.cropThreshDb = static_cast<float> (properties->getDoubleValue (SettingsKeys::cropThresh, Defaults::cropThresholdDb));
    output.outFileFmt = properties->getIntValue (SettingsKeys::outFileFmt, Defaults::fileOrganisation);
    // Item IDs start at 1 because JUCE keeps 0 for no selection: ID 1 becomes index 0, and no
    // selection becomes -1.
    output.formatIndex = outFmtCombo->getSelectedId() - 1;
    output.trueStereoIndex = tsFmtCombo->getSelectedItemIndex();
    output.dirText = dirText->getText().toStdString();
    output.fileText = fileText->getText().toStdString();
    output.writeHarmonics = properties->getBoolValue (SettingsKeys::writeHarmonics, Defaults::writeHarmonics);
    output.writeAcoustics = properties->getBoolValue (SettingsKeys::writeAcoustics, Defaults::writeAcoustics);
    StoredChoices::readOutput ([this] (const char* key) { return properties->getValue (key).toStdString(); }, output);
    return output;
}

// Each tick updates the button, lets the session advance, then refreshes progress and meters.
// insideModalLoop is tested first, so under a dialog session.update is not called at all; the
// outcome is shown only when update returns true and the state is finished.
void MainComponent::timerCallback()
{
    if (deviceManager.getCurrentAudioDevice() != nullptr)
    {
        const juce::String wantedText (session.isBusy() ? "Stop" : "Start");

        if (startButton->getButtonText() != wantedText)
            startButton->setButtonText (wantedText);
    }

    // A measurement whose signal ended under a dialog is completed once the dialog has gone.
    if (! insideModalLoop() && session.update() && session.state() == SessionState::finished)
        showOutcome (session.report(), startedDirText);

    // Runs under a dialog too, so the display keeps moving while completion waits.
    updateProgress();

    const auto& engine = session.engineState();
    // Asked once per tick, before the loop, so all bars of both meters get the same answer.
    const bool fresh = session.takePeaksFresh();

    // maxMeteredChannels bounds the peak arrays, while each meter's own visible count bounds its
    // bars, as the two may show different numbers of channels.
    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        if (c < inMeterComp->getNumVisible())
            inMeterComp->updateBarLevel (c, engine.inPeak[c].load (std::memory_order_acquire), fresh);

        if (c < outMeterComp->getNumVisible())
            outMeterComp->updateBarLevel (c, engine.outPeak[c].load (std::memory_order_acquire), fresh);
    }
}

// Draws only while measuring or analysing. In other states it leaves the area alone, so the
// closing word set by showOutcome stays despite further ticks.
void MainComponent::updateProgress()
{
    if (session.state() == SessionState::measuring)
    {
        const auto progress = session.measureProgress();
        progressComp->showMeasuring (progress.output, progress.numOutputs, progress.elapsedSeconds,
                                     progress.remainingSeconds);
    }
    else if (session.state() == SessionState::analysing)
    {
        progressComp->showAnalysing (session.analysisProgress());
    }
}

juce::String MainComponent::writtenMessage (const SessionReport& report, const std::string& directoryAtStart)
{
    auto message = juce::String::fromUTF8 (report.message().c_str());
    // Without names the text ends here, with no heading over an empty list.
    if (report.writtenNames.empty())
        return message;

    // The folder as the writers resolved the Directory of Start a moment ago.
    message << "\n\nFiles written:";
    // The root folder is cleared because the loop adds its own slash: "/" with "a.wav" gives
    // "/a.wav" rather than "//a.wav", and "/data" gives "/data/a.wav".
    auto folder = outputDirectory (directoryAtStart);
    if (folder == "/")
        folder.clear();
    for (const auto& name : report.writtenNames)
        message << "\n" << juce::String::fromUTF8 ((folder + "/" + name).c_str());
    return message;
}

void MainComponent::showOutcome (const SessionReport& report, const std::string& directoryAtStart)
{
    const auto message = report.outcome == SessionOutcome::written ? writtenMessage (report, directoryAtStart)
                                                                    : juce::String::fromUTF8 (report.message().c_str());

    switch (report.outcome)
    {
        case SessionOutcome::written:
            // The word is set before the callback and the box, so it is already in place when they
            // run.
            progressComp->showMessage (report.warnings.empty() ? "Written" : "Written, with warnings");
            // Both tests are needed: calling an empty std::function throws, and the receiver is
            // spared a null set.
            if (onResponsesMeasured && report.responses != nullptr)
                onResponsesMeasured (report.responses);
            return dialogs.showWritten (juce::String::fromUTF8 (report.writtenTitle().c_str()), message,
                                        ! report.warnings.empty());

        case SessionOutcome::failed:
            progressComp->showMessage ("Failed");
            return showErrorBox (message);

        // A stopped measurement gets its text in the progress area only, without a box.
        case SessionOutcome::stopped:
            progressComp->showMessage (juce::String::fromUTF8 (report.error.text.c_str()));
            return;

        case SessionOutcome::none:
            return;
    }
}
