// MainComponent's measurement start, audio callback and progress timer. The engine's work
// itself (timeline, block processing) is framework-free, in MeasurementEngine.cpp; this file
// connects it to the controls, the settings and the audio device.
#include "ui/MainComponent.h"

#include "settings/ChoiceLists.h"
#include "settings/SettingsKeys.h"

#include <cstdlib>

void MainComponent::showErrorBox (const juce::String& message)
{
    if (errorSink)
        return errorSink (message);

    // Asynchronous and without a callback: the answer makes no difference. (showOkCancelBox
    // without a callback would run a modal loop here, since modal loops are enabled.)
    juce::AlertWindow::showAsync (juce::MessageBoxOptions()
                                      .withIconType (juce::MessageBoxIconType::WarningIcon)
                                      .withTitle ("Error")
                                      .withMessage (message)
                                      .withButton ("OK")
                                      .withButton ("Cancel"),
                                  nullptr);
}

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

void MainComponent::startMeasurement()
{
    auto* device = deviceManager.getCurrentAudioDevice();

    if (device == nullptr)
        return showErrorBox ("No audio devices selected, check Audio Settings");

    if (fileText->getText().isEmpty())
        return showErrorBox ("Please enter a filename");

    const auto numInputs = countActiveInputs();

    if (numInputs == 0)
        return showErrorBox ("No recording channels available, check Audio Settings");

    if (properties->getIntValue (SettingsKeys::numRecChan, 0) > numInputs)
        return showErrorBox ("Only " + juce::String (numInputs) + " recording channels available, check Audio Settings");

    const auto numOutputs = countActiveOutputs();

    if (numOutputs == 0)
        return showErrorBox ("No playback channels available, check Audio Settings");

    if (properties->getIntValue (SettingsKeys::numPlayChan, 0) > numOutputs)
        return showErrorBox ("Only " + juce::String (numOutputs) + " playback channels available, check Audio Settings");

    if (! device->isOpen())
        return showErrorBox ("Error, audio device is not open!");

    // Values that cannot be laid out are refused before anything is allocated, and the
    // previous measurement's parameters stay.
    const auto previousParams = params;
    readMeasurementParams();

    const auto problem = checkMeasurementParams (params);
    if (! problem.empty())
    {
        params = previousParams;
        return showErrorBox (juce::String (problem));
    }

    // The device is not running the engine here (Start is only reachable while nothing is
    // measured), so the old buffers can go.
    if (! buildPlayBuffer (numOutputs, numInputs))
        return;

    if (device->isPlaying())
        device->stop();

    resetPlayback (engine);
    device->start (this);
    measuring = true;
}

void MainComponent::readMeasurementParams()
{
    const auto seconds = [] (const juce::ComboBox& combo)
    {
        return static_cast<float> (std::atof (combo.getText().toRawUTF8()));
    };

    auto* device = deviceManager.getCurrentAudioDevice();
    const auto rate = device != nullptr ? device->getCurrentSampleRate() : 0.0;
    params.sampleRate = (rate > 0.0 && rate < 1.0e9) ? static_cast<int32_t> (rate) : 0;
    params.numRecChan = properties->getIntValue (SettingsKeys::numRecChan, 0);
    params.numPlayChan = properties->getIntValue (SettingsKeys::numPlayChan, 0);
    params.isMls = typeCombo->getText() == MeasurementTypes::mls;

    params.sweepTime = seconds (*sweepTimeCombo);

    const auto ampIndex = ampCombo->getSelectedItemIndex();
    params.ampDb = juce::isPositiveAndBelow (ampIndex, static_cast<int> (ChoiceLists::ampLevelsDb.size()))
                       ? static_cast<float> (ChoiceLists::ampLevelsDb[static_cast<size_t> (ampIndex)])
                       : 0.0f;

    params.mlsBits = mlsLenCombo->getSelectedId();
    params.mlsPeriods = repsCombo->getSelectedItemIndex() + 1;
    params.initDelay = seconds (*initDelayCombo);
    params.gapDelay = seconds (*gapDelayCombo);

    // Sample counts, linear level, MLS length and the sweep generator.
    completeMeasurementParams (params);
}

bool MainComponent::buildPlayBuffer (int outputs, int inputs)
{
    std::string error;

    if (::buildPlayBuffer (engine, params, outputs, inputs, error))
        return true;

    showErrorBox (error);
    return false;
}

void MainComponent::audioDeviceIOCallbackWithContext (const float* const* inputChannelData, int numInputChannels,
                                                      float* const* outputChannelData, int numOutputChannels,
                                                      int numSamples, const juce::AudioIODeviceCallbackContext&)
{
    processAudioBlock (engine, inputChannelData, numInputChannels,
                       outputChannelData, numOutputChannels, numSamples);
}

void MainComponent::audioDeviceAboutToStart (juce::AudioIODevice*) {}
void MainComponent::audioDeviceStopped() {}
void MainComponent::audioDeviceError (const juce::String&) {}

void MainComponent::timerCallback()
{
    if (auto* device = deviceManager.getCurrentAudioDevice())
    {
        const juce::String wantedText (measuring ? "Stop" : "Start");

        if (startButton->getButtonText() != wantedText)
            startButton->setButtonText (wantedText);

        if (measuring && engine.playDone.load (std::memory_order_acquire))
        {
            // Once stop() has returned the callback no longer runs, and the recording is ours.
            device->stop();
            measuring = false;
            ++engine.measurementsAnalysed;
            processMeasurement();
        }
    }

    const bool fresh = engine.peaksFresh.load (std::memory_order_acquire);

    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        if (c < inMeterComp->getNumVisible())
            inMeterComp->updateBarLevel (c, engine.inPeak[c].load (std::memory_order_acquire), fresh);

        if (c < outMeterComp->getNumVisible())
            outMeterComp->updateBarLevel (c, engine.outPeak[c].load (std::memory_order_acquire), fresh);
    }

    engine.peaksFresh.store (false, std::memory_order_release);
}
