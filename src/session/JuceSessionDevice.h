#pragma once
// A measurement session's device through JUCE's audio device layer: the device manager's
// current device, started with the session as its only callback (not registered with the
// manager, so the manager's own callbacks stay detached for the run). The device stays open
// across runs: closing a JACK device drops every connection the user made to its ports.
//
// It also keeps the JACK wiring of the program's ports (JUCE's JACK device names them
// out_N and in_N, and connects them to the chosen client whenever it opens): saveWiring takes
// what the ports are connected to, restoreWiring gives it back after the device was reopened.
#include "session/MeasurementSession.h"

#include <juce_audio_devices/juce_audio_devices.h>

#include <atomic>
#include <string>
#include <utility>
#include <vector>

// The connections of the program's JACK ports at one moment, by the ports' short names.
struct JackWiring
{
    juce::String deviceName;   // the client the device was opened on ("system")
    std::vector<std::pair<std::string, std::vector<std::string>>> connections;
};

class JuceSessionDevice : public SessionDevice,
                          private juce::AudioIODeviceCallback
{
public:
    explicit JuceSessionDevice (juce::AudioDeviceManager& manager);
    ~JuceSessionDevice() override;

    bool start (MeasurementSession& session) override;
    void stop() override;
    int dropoutCount() const override;
    bool hasFailed (std::string& detail) const override;

    // The device the last start started, while the manager still has it as its current one.
    juce::AudioIODevice* startedDevice() const;

    void abandon() override;

    // Whether the manager's current device can be closed without harm. Not so for an ALSA
    // device given up as gone mid-run: its thread can stay blocked in the driver for good (a
    // PCM whose server was killed), and JUCE's ALSA device, unable to stop that thread, closes
    // the PCM under it, which some drivers do not survive. Such a device is left to the system
    // when the program ends.
    bool mayCloseDevice() const;

    // The connections of the current JACK device's ports; empty for any other device or
    // when JACK's library or server cannot be reached. On the message thread.
    JackWiring saveWiring() const;

    // After the same JACK device was reopened: every port that the reopening connected
    // (an active channel) and that had connections of the user's gets exactly those back.
    // Ports left unconnected stay so, as does any device other than the saved one.
    void restoreWiring (const JackWiring& wiring) const;

private:
    void audioDeviceIOCallbackWithContext (const float* const* inputs, int numInputs,
                                           float* const* outputs, int numOutputs, int numSamples,
                                           const juce::AudioIODeviceCallbackContext& context) override;
    void audioDeviceAboutToStart (juce::AudioIODevice*) override;
    void audioDeviceStopped() override;
    void audioDeviceError (const juce::String& errorMessage) override;

    juce::AudioDeviceManager& deviceManager;
    juce::AudioIODevice* device = nullptr;
    juce::AudioIODevice* abandonedDevice = nullptr;   // only compared, never touched
    std::atomic<MeasurementSession*> session { nullptr };

    // Set by the device's own threads (a JACK server's shutdown, a driver's error) and read on
    // the controlling thread. The error text is written once, before errorReported.
    std::atomic<bool> stoppedByDevice { false };
    std::atomic<bool> errorClaimed { false };
    std::atomic<bool> errorReported { false };
    char errorText[256] {};
};
