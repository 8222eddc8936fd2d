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
                                          "-o", folder.string(), "--recording", (folder / "recording.wav").string(),
                                          "--json", "--quiet" });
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

        // deconvolve of the recording the program kept, with the same options, writes the same file.
        const auto again = folder / "again";
        fs::create_directory (again);
        Program deconvolve (temp.path, { "deconvolve", "--outputs", "1", "--reference", "1", "--seconds", "0.5", "--delay", "0.1",
                                         "--gap", "0.25", "--level", "-6", "--format", "wav32", "--name", "delayed",
                                         "-o", again.string(), (folder / "recording.wav").string() });
        ASSERT_EQ (deconvolve.wait (std::chrono::seconds (60)), 0) << deconvolve.err();
        EXPECT_TRUE (readText (again / "delayed.wav") == readText (folder / "delayed.wav"));
        EXPECT_EQ (readText (again / "recording.wav"), "");   // nothing else there
        EXPECT_NE (deconvolve.out().find ("Time zero at sample 48 (the loopback reference, input 1, not written); latency "
                                          + std::to_string (latency) + " samples."),
                   std::string::npos) << deconvolve.out();
    }
}

// A reference that is not one of the recorded inputs, or the only one, is refused before any
// device is opened; deconvolve refuses it once the recording has told how many inputs it holds.
TEST (ConsoleReference, AReferenceBeyondTheInputsIsAUsageError)
{
    TempFolder temp;
    struct Case { std::vector<std::string> arguments; std::string message; };
    const Case cases[] = {
        { { "measure", "--inputs", "2", "--reference", "3" }, "quorvel measure: Reference input 3 is not one of the 2 recorded inputs\n" },
        { { "measure", "--inputs", "1", "--reference", "1" },
          "quorvel measure: A reference input needs at least 2 recorded inputs: the reference and one to measure\n" },
        { { "deconvolve", "--reference", "1", "--seconds", "0.5", "--gap", "0.25", "--delay", "0.1", (temp.path / "one.wav").string() },
          "quorvel deconvolve: A reference input needs at least 2 recorded inputs: the reference and one to measure\n" },
    };
    // A recording of one channel, as long as the signal's timeline.
    {
        SF_INFO info {};
        info.samplerate = 48000;
        info.channels = 1;
        info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
        SNDFILE* file = sf_open ((temp.path / "one.wav").c_str(), SFM_WRITE, &info);
        ASSERT_NE (file, nullptr);
        const std::vector<short> silence (48000, 0);
        sf_writef_short (file, silence.data(), static_cast<sf_count_t> (silence.size()));
        sf_close (file);
    }
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.message);
        Program program (temp.path, c.arguments);
        EXPECT_EQ (program.wait (std::chrono::seconds (30)), 2);
        EXPECT_EQ (program.err().rfind (c.message, 0), 0u) << program.err();
    }
}
