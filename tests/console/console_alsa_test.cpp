// quorvel measure through ALSA, the device type a user with a sound card picks. alsa-lib's JACK
// plugin makes a PCM of the test's own ~/.asoundrc (HOME is a folder of the test's) a device on
// JUCE's ALSA list; its ports are joined to the test's system of known paths on a private JACK
// server, so that the ALSA device code runs for real. The responses through ALSA must be those
// through JACK, at two period sizes (the device's latency aside); Ctrl-C and a server that dies
// must end the run promptly and leave no file.
#include "../pipeline/JackTestSystem.h"
#include "../support/JackServer.h"

#include "MeasureProgram.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace measure_program;

namespace
{
const std::vector<std::string> measurement { "--seconds", "1", "--delay", "0.1", "--gap", "0.3", "--outputs", "2", "--inputs", "2",
                                             "--level", "-12", "--no-normalize", "--format", "wav32", "--name", "measured", "--quiet" };

std::vector<std::vector<PathResponse>> knownPaths()
{
    return { { delayWithTail (30, 0.5f, 40, 0.7f), delayWithTail (55, -0.4f, 30, 0.6f) },
             { delayWithTail (80, 0.3f, 50, 0.7f), delayWithTail (105, 0.45f, 20, 0.5f) } };
}

// The PCM's name in ~/.asoundrc, and the description under which JUCE lists it.
constexpr const char* pcmName = "quorvel_loop";
constexpr const char* pcmDescription = "Quorvel test loop";

// A private JACK server with the given period, the system on it, and the PCM in ~/.asoundrc.
class ConsoleAlsaMeasure : public ::testing::Test
{
protected:
    void TearDown() override
    {
        system.reset();
        server.reset();
        if (previousHome)
            setenv ("HOME", previousHome->c_str(), 1);
    }

    bool open (int period)
    {
        server = std::make_unique<JackServer> (period, 2);
        if (! server->ready)
        {
            ADD_FAILURE() << "the private JACK server did not start";
            return false;
        }
        system = std::make_unique<JackTestSystem> (knownPaths());
        std::string message;
        if (! system->open (message))
        {
            ADD_FAILURE() << message;
            return false;
        }
        jackDevice = system->inputPort (0).substr (0, system->inputPort (0).find (':'));

        // The plugin's client joins the server named by JACK_DEFAULT_SERVER, which JackServer set
        // for this process and so for the program it starts.
        const auto home = temp.path / "home";
        fs::create_directories (home);
        std::ofstream (home / ".asoundrc")
            << "pcm." << pcmName << " {\n"
            << "    type jack\n"
            << "    playback_ports { 0 " << system->inputPort (0) << " 1 " << system->inputPort (1) << " }\n"
            << "    capture_ports { 0 " << system->outputPort (0) << " 1 " << system->outputPort (1) << " }\n"
            << "    hint { show on description \"" << pcmDescription << "\" }\n"
            << "}\n";
        if (const char* home_ = std::getenv ("HOME"))
            previousHome = home_;
        setenv ("HOME", home.c_str(), 1);
        return true;
    }

    std::vector<std::string> arguments (const std::string& type, const fs::path& folder, std::vector<std::string> extra = {}) const
    {
        std::vector<std::string> all { "measure", "--device-type", type, "--device", type == "alsa" ? pcmDescription : jackDevice,
                                       "-o", folder.string() };
        all.insert (all.end(), measurement.begin(), measurement.end());
        all.insert (all.end(), extra.begin(), extra.end());
        return all;
    }

    // Whether every response sits at the same latency from its known path. Under load, alsa-lib's
    // JACK plugin may slip a whole period between its ports without any counter seeing it: one
    // output's responses then land a period later than the other's.
    static bool latenciesAgree (const Audio& audio)
    {
        const auto paths = knownPaths();
        std::optional<int> latency;
        for (int c = 0; c < audio.channels && c < 4; ++c)
        {
            const auto& taps = paths[static_cast<size_t> (c / 2)][static_cast<size_t> (c % 2)].taps;
            const auto loudest = std::max_element (taps.begin(), taps.end(), [] (float a, float b) { return std::fabs (a) < std::fabs (b); });
            const int channelLatency = audio.peakIndex (c) - static_cast<int> (loudest - taps.begin());
            if (latency && *latency != channelLatency)
                return false;
            latency = channelLatency;
        }
        return true;
    }

    // One measurement into a new folder; repeated (up to four runs) when the program reported
    // a dropout, the server late cycles to the test's system, or the plugin slipped a period:
    // such a run was disturbed by the machine, not by the program.
    Audio measure (const std::string& type, const std::string& name, std::vector<std::string> extra = {})
    {
        const auto folder = temp.path / name;
        fs::create_directory (folder);
        extra.push_back ("--json");
        for (int attempt = 0; attempt < 4; ++attempt)
        {
            const int xrunsBefore = system->xruns();
            Program program (temp.path, arguments (type, folder, extra));
            const int status = program.wait (std::chrono::seconds (60));
            EXPECT_EQ (status, 0) << program.err();
            if (status != 0)
                return readAudio (folder / "measured.wav");
            if (system->xruns() == xrunsBefore && program.out().find ("\"dropouts\":0,") != std::string::npos)
            {
                auto audio = readAudio (folder / "measured.wav");
                if (latenciesAgree (audio))
                    return audio;
                std::printf ("measured again: the outputs' responses lie at different latencies\n");
                continue;
            }
            std::printf ("measured again: the run was disturbed by late cycles\n");
        }
        disturbed = true;
        return readAudio (folder / "measured.wav");
    }

    // Starts a ten-second run through ALSA and returns once it has measured for a while.
    std::unique_ptr<Program> startLongRun (const fs::path& folder, int afterMs)
    {
        fs::create_directory (folder);
        auto program = std::make_unique<Program> (temp.path, arguments ("alsa", folder, { "--seconds", "10" }));
        // The run has begun once the device's clients are on the server.
        const std::string pluginPorts = "^quorvel\\.[CP]\\.";   // the plugin's clients, named after the program
        for (int k = 0; k < 1000 && system->ports (pluginPorts).empty(); ++k)
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        EXPECT_FALSE (system->ports (pluginPorts).empty()) << "the ALSA device never joined the server";
        std::this_thread::sleep_for (std::chrono::milliseconds (afterMs));
        return program;
    }

    TempFolder temp;
    std::unique_ptr<JackServer> server;
    std::unique_ptr<JackTestSystem> system;
    std::string jackDevice;
    std::optional<std::string> previousHome;
    bool disturbed = false;   // a measurement stayed disturbed through all its runs (then judged as it is)
};
} // namespace

// The same known system measured through both device types: after each one's own latency, the
// same responses. ALSA's period is the program's buffer size, set equal to the server's.
TEST_F (ConsoleAlsaMeasure, ResponsesThroughAlsaAreThoseThroughJackAtTwoPeriodSizes)
{
    for (const int period : { 256, 1024 })
    {
        SCOPED_TRACE (period);
        ASSERT_TRUE (open (period));
        const auto viaAlsa = measure ("alsa", "alsa-" + std::to_string (period), { "--buffer", std::to_string (period) });
        const auto viaJack = measure ("jack", "jack-" + std::to_string (period));
        ASSERT_EQ (viaAlsa.channels, 4);
        ASSERT_EQ (viaJack.channels, 4);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
        // Instrumented, the program and the plugin may be too slow for the machine's load on
        // every run; the comparison needs one undisturbed run of each.
        if (disturbed)
            GTEST_SKIP() << "every run was disturbed by late cycles in the instrumented build";
#endif

        // Path 1 -> 1 begins with its tap of 0.5 after 30 samples, on top of each device's latency.
        const int alsaLatency = viaAlsa.peakIndex (0) - 30, jackLatency = viaJack.peakIndex (0) - 30;
        std::printf ("period %d: latency through ALSA %d samples, through JACK %d\n", period, alsaLatency, jackLatency);
        ASSERT_GE (alsaLatency, 0);
        ASSERT_GE (jackLatency, 0);
        const auto paths = knownPaths();
        double largest = 0.0;
        for (int c = 0; c < 4; ++c)
        {
            EXPECT_EQ (viaAlsa.peakIndex (c) - alsaLatency, viaJack.peakIndex (c) - jackLatency) << "channel " << c;
            for (int k = 0; k < 2000; ++k)
            {
                const float alsa = viaAlsa.at (alsaLatency + k, c), jack = viaJack.at (jackLatency + k, c);
                largest = std::max (largest, static_cast<double> (std::fabs (alsa - jack)));
                EXPECT_NEAR (alsa, jack, 0.01f) << "channel " << c << " lag " << k;
            }
            const auto& taps = paths[static_cast<size_t> (c / 2)][static_cast<size_t> (c % 2)].taps;
            for (size_t k = 0; k < taps.size(); ++k)
                EXPECT_NEAR (viaAlsa.at (alsaLatency + static_cast<int> (k), c), taps[k], 0.02f) << "channel " << c << " lag " << k;
        }
        std::printf ("period %d: largest difference between the two responses %.5f\n", period, largest);
        system.reset();
        server.reset();
    }
}

TEST_F (ConsoleAlsaMeasure, CtrlCStopsAnAlsaRunPromptlyAndLeavesNoFile)
{
    ASSERT_TRUE (open (256));
    const auto folder = temp.path / "stopped";
    auto program = startLongRun (folder, 500);
    program->interrupt();

    const auto stoppedAt = std::chrono::steady_clock::now();
    const int status = program->wait (std::chrono::seconds (10));
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - stoppedAt).count();
    std::printf ("quorvel measure through ALSA ended %.2f s after Ctrl-C\n", took);
    EXPECT_EQ (status, 130) << program->err();
    EXPECT_LT (took, 5.0);
    EXPECT_NE (program->err().find ("stopped; nothing was written"), std::string::npos) << program->err();
    EXPECT_TRUE (fs::is_empty (folder));
}

TEST_F (ConsoleAlsaMeasure, AServerThatDiesUnderAnAlsaRunEndsItWithoutAFile)
{
    // The JACK server stands in for a sound card here, through alsa-lib's JACK plugin, whose
    // read then blocks for good: the watchdog ends the run, and the device, which cannot be
    // closed under that thread without crashing the plugin, is left to the system.
    ASSERT_TRUE (open (256));
    const auto folder = temp.path / "server-died";
    auto program = startLongRun (folder, 2000);

    system.reset();
    const auto killedAt = std::chrono::steady_clock::now();
    server->kill();
    const int status = program->wait (std::chrono::seconds (30));
    const auto took = std::chrono::duration<double> (std::chrono::steady_clock::now() - killedAt).count();
    std::printf ("quorvel measure through ALSA ended %.2f s after its JACK server was killed\n", took);
    EXPECT_EQ (status, 1) << program->err();
    EXPECT_LT (took, 5.0);
    EXPECT_NE (program->err().find ("quorvel measure: The audio device stopped during the measurement: nothing was written."),
               std::string::npos) << program->err();
    EXPECT_TRUE (fs::is_empty (folder));
}
