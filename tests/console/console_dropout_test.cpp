// quorvel measure through the test JACK server with a dropout during one output's slot: a
// client of its own (jack_stall_client) listens to the program's output 2 and, once that output
// plays, holds the server's cycle up long enough for the server to report a dropout. The
// program measures output 2 again, says so, and writes what a run without the dropout writes.
#include "../pipeline/JackTestSystem.h"
#include "ParseJson.h"

#include "MeasureProgram.h"

#include <algorithm>

using namespace measure_program;

namespace
{
std::vector<std::string> measureArguments (const std::string& device, const fs::path& folder)
{
    return { "measure", "--device-type", "jack", "--device", device, "--seconds", "0.5", "--delay", "0.1", "--gap", "0.3",
             "--outputs", "2", "--level", "-12", "--inputs", "2", "--no-normalize", "--format", "wav32", "--name", "measured",
             "-o", folder.string(), "--recording", (folder / "recording.wav").string(), "--json", "--quiet" };
}

// The stall client, started with its output in a file; ended by SIGTERM when this goes away.
class StallClient
{
public:
    StallClient (const fs::path& outFile, const std::string& port, int delayMs, int stallMs) : outPath (outFile)
    {
        std::vector<std::string> all { QUORVEL_STALL_CLIENT, port, std::to_string (delayMs), std::to_string (stallMs) };
        std::vector<char*> argv;
        for (auto& argument : all)
            argv.push_back (argument.data());
        argv.push_back (nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init (&actions);
        posix_spawn_file_actions_addopen (&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        if (posix_spawn (&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0)
            pid = -1;
        posix_spawn_file_actions_destroy (&actions);
    }
    ~StallClient() { finish(); }

    bool waitFor (const std::string& word) const
    {
        for (int k = 0; k < 500; ++k)
        {
            if (readText (outPath).find (word) != std::string::npos)
                return true;
            std::this_thread::sleep_for (std::chrono::milliseconds (10));
        }
        return false;
    }

    // Ends the client; what it printed.
    std::string finish()
    {
        if (pid > 0)
        {
            kill (pid, SIGTERM);
            waitpid (pid, nullptr, 0);
            pid = -1;
        }
        return readText (outPath);
    }

private:
    fs::path outPath;
    pid_t pid = -1;
};

// Largest difference of two responses, in dB re the first one's peak.
double residualDb (const Audio& reference, const Audio& other, int channel)
{
    float peak = 0.0f, difference = 0.0f;
    for (int k = 0; k < std::max (reference.frames, other.frames); ++k)
    {
        peak = std::max (peak, std::fabs (reference.at (k, channel)));
        difference = std::max (difference, std::fabs (reference.at (k, channel) - other.at (k, channel)));
    }
    return 20.0 * std::log10 (std::max (difference, 1.0e-12f) / peak);
}
} // namespace

TEST (ConsoleMeasureDropouts, AnOutputWithADropoutIsMeasuredAgainAndTheFilesAreThoseOfACleanRun)
{
    // Every path has a response of its own, so that every file has a peak to compare against.
    JackTestSystem system ({ { delayWithTail (30, 0.5f, 40, 0.7f), delayWithTail (55, -0.4f, 30, 0.6f) },
                             { delayWithTail (80, 0.3f, 50, 0.7f), delayWithTail (105, 0.45f, 20, 0.5f) } });
    std::string message;
    if (! system.open (message))
        GTEST_SKIP() << message << " (scripts/test starts one and names it in JACK_DEFAULT_SERVER)";
    const auto systemPort = system.inputPort (0);
    const auto device = systemPort.substr (0, systemPort.find (':'));
    for (int k = 0; k < 200 && system.ports ("^" + device + ":").size() != 4; ++k)
        std::this_thread::sleep_for (std::chrono::milliseconds (10));

    TempFolder temp;
    const auto clean = temp.path / "clean", stalled = temp.path / "stalled";
    fs::create_directory (clean);
    fs::create_directory (stalled);

    // The reference: a run the machine left alone (measured again, up to three runs, otherwise).
    std::string cleanOut;
    for (int attempt = 0; attempt < 3; ++attempt)
    {
        Program program (temp.path, measureArguments (device, clean));
        ASSERT_EQ (program.wait (std::chrono::seconds (60)), 0) << program.err();
        cleanOut = program.out();
        if (cleanOut.find ("\"dropouts\":0,") != std::string::npos)
            break;
    }

    // 200 ms into output 2's sweep, a cycle held up for 60 ms (more than ten periods of 256
    // frames). A loaded machine adds dropouts of its own, in any slot and in the repeats: a run
    // that still has a dropout warning is measured again (up to four runs).
    int status = -1;
    std::string out, stallReport;
    nlohmann::json json;
    std::vector<int> repeated;
    for (int attempt = 0; attempt < 4; ++attempt)
    {
        StallClient stall (temp.path / "stall.out", "Quorvel:out_2", 200, 60);
        ASSERT_TRUE (stall.waitFor ("ready")) << stall.finish();
        Program program (temp.path, measureArguments (device, stalled));
        status = program.wait (std::chrono::seconds (60));
        stallReport = stall.finish();
        out = program.out();
        std::printf ("stall client: %s", stallReport.c_str());
        std::printf ("$ quorvel measure ... --json\n%s", out.c_str());
        ASSERT_EQ (status, 0) << program.err();
        ASSERT_TRUE (parseJson (out, json)) << out;
        repeated = json["repeatedOutputs"].get<std::vector<int>>();
        if (std::find (repeated.begin(), repeated.end(), 2) != repeated.end() && json["warnings"].empty())
            break;
        std::printf ("measured again: the machine's own dropouts disturbed the run\n");
    }
    ASSERT_NE (stallReport.find ("stalled at frame"), std::string::npos) << stallReport;
    EXPECT_GE (json["dropouts"].get<int>(), 1);
    // Output 2, and any other output a dropout of the loaded machine fell into.
    EXPECT_NE (std::find (repeated.begin(), repeated.end(), 2), repeated.end()) << out;
    EXPECT_TRUE (json["warnings"].empty()) << out;   // the dropouts were measured away
    const auto summary = json["summary"].get<std::string>();
    EXPECT_EQ (summary.rfind (repeated == std::vector<int> { 2 } ? "Output 2 was measured again after a dropout.\n"
                                                                 : "Outputs ", 0), 0u) << out;

    // The recording the analysis ran on, read back with libsndfile, is the clean run's, sample for
    // sample: the repeat's slot lines up with the first run's (the loopback adds no noise).
    int cleanChannels = 0, stalledChannels = 0;
    const auto cleanRecording = readFrames (clean / "recording.wav", cleanChannels);
    const auto stalledRecording = readFrames (stalled / "recording.wav", stalledChannels);
    ASSERT_EQ (stalledChannels, cleanChannels);
    ASSERT_EQ (stalledRecording.size(), cleanRecording.size());
    ASSERT_FALSE (cleanRecording.empty());
    EXPECT_TRUE (stalledRecording == cleanRecording);

    // The responses are those of the clean run.
    const auto reference = readAudio (clean / "measured.wav");
    const auto measured = readAudio (stalled / "measured.wav");
    ASSERT_EQ (reference.channels, 4);
    ASSERT_EQ (measured.channels, 4);
    for (int r = 0; r < 4; ++r)
    {
        const double residual = residualDb (reference, measured, r);
        std::printf ("response %d -> %d: residual %.1f dB re its peak\n", r / 2 + 1, r % 2 + 1, residual);
        EXPECT_LT (residual, -60.0) << "response " << r;
    }
}
