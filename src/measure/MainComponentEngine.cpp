// MainComponent's measurement start, audio callback and progress timer.
//
// Interim version: Start runs its checks but does not yet lay out or start a measurement,
// and a finished measurement is not yet analysed.
#include "ui/MainComponent.h"

#include "ui/ChoiceLists.h"
#include "ui/SettingsKeys.h"

#include <cmath>
#include <cstdlib>

void MainComponent::showErrorBox (const juce::String& message)
{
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

    // Laying out and starting the measurement comes with the engine.
}

void MainComponent::readMeasurementParams()
{
    const auto toSamples = [] (int rate, float seconds)
    {
        return static_cast<int32_t> (std::round (static_cast<float> (rate) * seconds));
    };
    const auto seconds = [] (const juce::ComboBox& combo)
    {
        return static_cast<float> (std::atof (combo.getText().toRawUTF8()));
    };

    auto* device = deviceManager.getCurrentAudioDevice();
    params.sampleRate = device != nullptr ? static_cast<int32_t> (device->getCurrentSampleRate()) : 0;
    params.numRecChan = properties->getIntValue (SettingsKeys::numRecChan, 0);
    params.numPlayChan = properties->getIntValue (SettingsKeys::numPlayChan, 0);
    params.isMls = typeCombo->getText() == MeasurementTypes::mls;

    params.sweepTime = seconds (*sweepTimeCombo);
    params.sweepSamples = toSamples (params.sampleRate, params.sweepTime);

    const auto ampIndex = ampCombo->getSelectedItemIndex();
    params.ampDb = juce::isPositiveAndBelow (ampIndex, static_cast<int> (ChoiceLists::ampLevelsDb.size()))
                       ? static_cast<float> (ChoiceLists::ampLevelsDb[static_cast<size_t> (ampIndex)])
                       : 0.0f;
    params.ampLinear = std::pow (10.0f, params.ampDb / 20.0f);

    params.mlsBits = mlsLenCombo->getSelectedId();
    params.mlsLength = ChoiceLists::mlsLengthForBits (params.mlsBits);
    params.mlsPeriods = repsCombo->getSelectedItemIndex() + 1;

    params.initDelay = seconds (*initDelayCombo);
    params.initDelaySamples = toSamples (params.sampleRate, params.initDelay);
    params.gapDelay = seconds (*gapDelayCombo);
    params.gapSamples = toSamples (params.sampleRate, params.gapDelay);

    params.sweep.sampleRate = params.sampleRate;
    params.sweep.startFreq = 20.0;
    params.sweep.endFreq = params.sampleRate * 0.5;
    params.sweep.duration = params.sweepTime;
    params.sweep.amplitude = params.ampLinear;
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
            device->stop();
            measuring = false;
            processMeasurement();
        }
    }

    const bool fresh = engine.peaksFresh.load (std::memory_order_acquire);

    for (int c = 0; c < maxMeteredChannels; ++c)
    {
        if (c < inMeterComp->getNumVisible())
            inMeterComp->updateBarLevel (c, engine.inPeak[c].load (std::memory_order_relaxed), fresh);

        if (c < outMeterComp->getNumVisible())
            outMeterComp->updateBarLevel (c, engine.outPeak[c].load (std::memory_order_relaxed), fresh);
    }

    engine.peaksFresh.store (false, std::memory_order_release);
}
