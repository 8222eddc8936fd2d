#pragma once
// A measurement session's device through JUCE's audio device layer: the device manager's
// current device, started with the session as its only callback (not registered with the
// manager, so the manager's own callbacks stay detached for the run).
#include "session/MeasurementSession.h"

#include <juce_audio_devices/juce_audio_devices.h>

class JuceSessionDevice : public SessionDevice,
                          private juce::AudioIODeviceCallback
{
public:
    explicit JuceSessionDevice (juce::AudioDeviceManager& manager);
    ~JuceSessionDevice() override;

    bool start (MeasurementSession& session) override;
    void stop() override;
    int dropoutCount() const override;

    // The device the last start started, while the manager still has it as its current one.
    juce::AudioIODevice* startedDevice() const;

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override {}
    void audioDeviceStopped() override {}

    juce::AudioDeviceManager& deviceManager;
    juce::AudioIODevice* device = nullptr;
    std::atomic<MeasurementSession*> session { nullptr };
};
