#include "session/JuceSessionDevice.h"

JuceSessionDevice::JuceSessionDevice (juce::AudioDeviceManager& manager) : deviceManager (manager) {}

JuceSessionDevice::~JuceSessionDevice()
{
    stop();
}

juce::AudioIODevice* JuceSessionDevice::startedDevice() const
{
    // A device the manager has closed since is gone; only the current one may be touched.
    auto* current = deviceManager.getCurrentAudioDevice();
    return current != nullptr && current == device ? current : nullptr;
}

bool JuceSessionDevice::start (MeasurementSession& measurement)
{
    auto* current = deviceManager.getCurrentAudioDevice();
    if (current == nullptr || ! current->isOpen())
        return false;

    // Stopping detaches whatever callback the manager had given the device.
    if (current->isPlaying())
        current->stop();

    device = current;
    session.store (&measurement, std::memory_order_release);
    current->start (this);
    return current->isPlaying();
}

void JuceSessionDevice::stop()
{
    if (auto* started = startedDevice())
        started->stop();
    device = nullptr;
    session.store (nullptr, std::memory_order_release);
}

int JuceSessionDevice::dropoutCount() const
{
    auto* started = startedDevice();
    return started != nullptr ? started->getXRunCount() : -1;
}

void JuceSessionDevice::audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                                          float* const* outputs, int numOutputs, int numSamples,
                                                          const juce::AudioIODeviceCallbackContext&)
{
    if (auto* measurement = session.load (std::memory_order_acquire))
        return measurement->audioBlock (inputs, numInputs, outputs, numOutputs, numSamples);

    for (int c = 0; c < numOutputs; ++c)
        if (outputs[c] != nullptr)
            std::fill (outputs[c], outputs[c] + numSamples, 0.0f);
}
