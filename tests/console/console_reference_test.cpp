// quorvel measure --reference through JACK servers of their own (the dummy driver at periods of
// 64, 256 and 1024 frames), the program's device being a client program (jack_delay_client)
// that copies the measured output unchanged to input 1, the reference, and a known number of
// samples later to input 2. The latency the summary gives follows the period, while input 2's
// written response, read back with libsndfile, peaks exactly that many samples after time zero.
#include "../support/DelayClient.h"
#include "../support/JackServer.h"

#include "MeasureProgram.h"

using namespace measure_program;

namespace
{
constexpr int knownDelay = 137;   // samples from input 1 to input 2
}

TEST (ConsoleReference, TheDelayedInputPeaksAtTimeZeroPlusItsDelayAtEveryServerPeriod)
{
    TempFolder temp;
    for (const int period : { 64, 256, 1024 })
    {
        SCOPED_TRACE ("period " + std::to_string (period));
        JackServer server (period, 2);
        ASSERT_TRUE (server.ready);
        const std::string device = "quorvel_delay_" + std::to_string (period);
        DelayClient client (QUORVEL_DELAY_CLIENT, device, knownDelay);
        ASSERT_TRUE (client.ready);

        const auto folder = temp.path / ("period" + std::to_string (period));
        fs::create_directory (folder);
        int status = -1;
        std::string out, err;
        // Measured again (up to three runs) when the machine disturbed a run with late cycles.
        for (int attempt = 0; attempt < 3; ++attempt)
        {
            Program program (temp.path, { "measure", "--device-type", "jack", "--device", device, "--outputs", "1",
                                          "--inputs", "2", "--reference", "1", "--seconds", "0.5", "--delay", "0.1",
                                          "--gap", "0.25", "--level", "-6", "--format", "wav32", "--name", "delayed",
                                          "-o", folder.string(), "--json", "--quiet" });
            status = program.wait (std::chrono::seconds (60));
            out = program.out();
            err = program.err();
            if (status != 0 || out.find ("\"dropouts\":0,") != std::string::npos)
                break;
        }
        ASSERT_EQ (status, 0) << err;

        // One file of one channel: input 2; the reference's response is not written.
        EXPECT_NE (out.find ("\"files\":[\"" + (folder / "delayed.wav").string() + "\"]"), std::string::npos) << out;
        EXPECT_NE (out.find ("\"timeZeroSamples\":48,"), std::string::npos) << out;
        const auto latencyAt = out.find ("\"latency\":[{\"output\":1,\"samples\":");
        ASSERT_NE (latencyAt, std::string::npos) << out;
        const int latency = std::atoi (out.c_str() + latencyAt + std::string ("\"latency\":[{\"output\":1,\"samples\":").size());

        const auto wav = readAudio (folder / "delayed.wav");
        ASSERT_EQ (wav.channels, 1);
        const int peak = wav.peakIndex (0);
        std::printf ("period %d: latency %d samples, input 2's peak at %d = time zero 48 + %d, delay error %d samples\n",
                     period, latency, peak, peak - 48, peak - 48 - knownDelay);
        EXPECT_EQ (peak, 48 + knownDelay);
        EXPECT_GE (latency, period);   // the server's own share of it, at least
    }
}
