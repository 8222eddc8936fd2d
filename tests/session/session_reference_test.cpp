// The loopback timing reference through real JACK servers (the dummy driver at periods of 64,
// 256 and 1024 frames): a client program of its own (jack_delay_client) copies the measured
// output unchanged to input 1, the reference, and delayed by a known number of samples to
// input 2. Whatever the server's period and so its latency, input 2's written response peaks
// exactly that many samples after time zero, and the reference's own response is not written.
#include "PipelineFixtures.h"
#include "SessionRun.h"
#include "gui/PanelTestSupport.h"
#include "support/DelayClient.h"
#include "support/JackServer.h"

#include "session/JuceSessionDevice.h"
#include "session/MeasurementSession.h"

#include <cstdio>

namespace
{
constexpr int knownDelay = 137;   // samples from input 1 to input 2

// Every connection of the program's ports replaced by: out_1 -> the client -> in_1 (plain) and in_2 (delayed).
bool wireThroughClient (const std::string& server, const std::string& clientName)
{
    auto* patch = jack_client_open ("quorvel_reference_patch", static_cast<jack_options_t> (JackNoStartServer | JackServerName),
                                    nullptr, server.c_str());
    if (patch == nullptr)
        return false;
    for (const char* port : { "Quorvel:in_1", "Quorvel:in_2", "Quorvel:out_1", "Quorvel:out_2" })
        if (auto* p = jack_port_by_name (patch, port))
            jack_port_disconnect (patch, p);
    const bool ok = jack_connect (patch, "Quorvel:out_1", (clientName + ":in").c_str()) == 0
                    && jack_connect (patch, (clientName + ":plain").c_str(), "Quorvel:in_1") == 0
                    && jack_connect (patch, (clientName + ":delayed").c_str(), "Quorvel:in_2") == 0;
    jack_client_close (patch);
    return ok;
}
} // namespace

class SessionReferenceTest : public PanelTest {};

TEST_F (SessionReferenceTest, TheDelayedInputPeaksAtTimeZeroPlusItsDelayAtEveryServerPeriod)
{
    for (const int period : { 64, 256, 1024 })
    {
        SCOPED_TRACE ("period " + std::to_string (period));
        JackServer server (period, 2);
        ASSERT_TRUE (server.ready);
        const std::string clientName = "quorvel_delay_" + std::to_string (period);
        DelayClient client (QUORVEL_DELAY_CLIENT, clientName, knownDelay);
        ASSERT_TRUE (client.ready);

        juce::AudioDeviceManager devices;
        devices.initialise (2, 2, nullptr, false);
        devices.setCurrentAudioDeviceType ("JACK", true);
        auto setup = devices.getAudioDeviceSetup();
        setup.inputChannels.clear();
        setup.outputChannels.clear();
        setup.inputChannels.setRange (0, 2, true);
        setup.outputChannels.setRange (0, 2, true);
        setup.useDefaultInputChannels = setup.useDefaultOutputChannels = false;
        setup.sampleRate = 48000.0;
        const auto problem = devices.setAudioDeviceSetup (setup, true);
        ASSERT_TRUE (problem.isEmpty() && devices.getCurrentAudioDevice() != nullptr) << problem;
        ASSERT_EQ (devices.getCurrentAudioDevice()->getCurrentBufferSizeSamples(), period);
        ASSERT_TRUE (wireThroughClient (server.name, clientName));
        runMessageLoopFor (200);

        MeasurementParams params;
        params.sampleRate = 48000;
        params.numPlayChan = 1;
        params.numRecChan = 2;
        params.sweepTime = 0.5f;
        params.ampDb = -6.0f;
        params.gapDelay = 0.25f;
        params.initDelay = 0.1f;
        completeMeasurementParams (params);
        params.referenceInput = 1;

        const auto out = folder.getChildFile ("out" + std::to_string (period));
        ASSERT_TRUE (out.createDirectory().wasOk());
        OutputSettings output;
        output.outFileFmt = 2;
        output.formatIndex = 3;
        output.dirText = out.getFullPathName().toStdString();
        output.fileText = "ir";

        JuceSessionDevice device (devices);
        MeasurementSession session;
        ASSERT_EQ (session.start (params, output, device, 2, 2), "");
        ASSERT_TRUE (runUntilFinished (session, 30000));
        const auto& report = session.report();
        ASSERT_EQ (report.outcome, SessionOutcome::written) << report.error.text;

        // One response (output 1 -> input 2); the reference's is not written.
        ASSERT_EQ (report.writtenNames, std::vector<std::string> { "ir_LL.wav" });
        ASSERT_EQ (out.findChildFiles (juce::File::findFiles, false).size(), 1);
        ASSERT_EQ (report.referenceLatencies.size(), 1u);
        const int timeZero = report.timeZeroSamples;
        EXPECT_EQ (timeZero, 48);

        const auto wav = readWithSndfile (out.getChildFile ("ir_LL.wav").getFullPathName().toStdString());
        ASSERT_TRUE (wav.ok);
        ASSERT_EQ (wav.channels, 1);
        const int peak = wav.peakIndex (0);
        std::printf ("period %d: latency %d samples, time zero at %d, input 2's peak at %d (time zero + %d), "
                     "delay error %d samples\n",
                     period, report.referenceLatencies[0], timeZero, peak, peak - timeZero, peak - timeZero - knownDelay);
        EXPECT_EQ (peak, timeZero + knownDelay);
        EXPECT_NE (report.summary.find ("Time zero at sample 48 (the loopback reference, input 1, not written); latency "
                                        + std::to_string (report.referenceLatencies[0]) + " samples."),
                   std::string::npos) << report.summary;
        ASSERT_EQ (report.responses->responses.size(), 1u);
        EXPECT_EQ (report.responses->responses[0].input, 1);

        devices.closeAudioDevice();
    }
}
