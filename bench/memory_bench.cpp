// Peak memory of the console program on a long file, per sample of the file: `quorvel
// acoustics` on a 10-minute mono response at 48 kHz (32-bit float), and `quorvel deconvolve
// --align` on a 10-minute mono recording at 48 kHz (16-bit) that holds one 10-second sweep.
// Each runs as a child process; its peak resident size comes from wait4. Besides the bytes
// per sample, the bytes beyond the samples themselves (4 a sample for the response the
// analysis reads as floats, 2 for the 16-bit recording) are printed beside their target.
//
// QUORVEL_BENCH_PROGRAM=path measures another build of the program (an earlier one, say).
// The lines starting with "memory" are gathered by scripts/bench.
#include "afile/WaveNativeFileIn.h"
#include "afile/WaveNativeFileOut.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace
{
constexpr int rate = 48000;
constexpr int minutes = 10;
constexpr long long frames = 60LL * minutes * rate;
constexpr double targetBeyondSamples = 8.0;

struct ChildRun
{
    int status = -1;          // exit status, or 128 + signal
    long long peakBytes = 0;  // the child's peak resident size
};

ChildRun runQuiet (const std::vector<std::string>& arguments)
{
    ChildRun run;
    const pid_t child = fork();
    if (child < 0)
        return run;
    if (child == 0)
    {
        const int null = open ("/dev/null", O_WRONLY);
        if (null >= 0)
        {
            dup2 (null, 1);
            dup2 (null, 2);
        }
        std::vector<char*> argv;
        for (const auto& a : arguments)
            argv.push_back (const_cast<char*> (a.c_str()));
        argv.push_back (nullptr);
        execv (argv[0], argv.data());
        _exit (127);
    }
    int status = 0;
    rusage usage {};
    if (wait4 (child, &status, 0, &usage) != child)
        return run;
    run.status = WIFEXITED (status) ? WEXITSTATUS (status) : 128 + WTERMSIG (status);
    run.peakBytes = static_cast<long long> (usage.ru_maxrss) * 1024;
    return run;
}

// An impulse, a decay with T60 1.2 s, and a noise floor 80 dB below the impulse.
bool writeLongResponse (const std::string& path)
{
    WaveNativeFileOut out;
    out.setSampleFormat (formatFloat);
    if (! out.open (path.c_str(), rate, 32, 1))
        return false;
    std::mt19937 rng (3);
    std::normal_distribution<float> normal;
    std::vector<float> block (65536);
    for (long long at = 0; at < frames; at += static_cast<long long> (block.size()))
    {
        const auto length = static_cast<int> (std::min<long long> (static_cast<long long> (block.size()), frames - at));
        for (int k = 0; k < length; ++k)
        {
            const double t = static_cast<double> (at + k) / rate;
            const double decay = 0.1 * std::exp (-6.9078 * t / 1.2);
            block[static_cast<std::size_t> (k)] = static_cast<float> ((decay + 1e-4) * normal (rng));
        }
        if (at == 0)
            block[100] = 1.0f;
        if (out.writeFloats (block.data(), length) != length)
            return false;
    }
    return out.close();
}

// Quiet noise with the sweep of `sweepPath` at a third of the way in.
bool writeLongRecording (const std::string& sweepPath, const std::string& path)
{
    WaveNativeFileIn in;
    if (! in.open (sweepPath.c_str()))
        return false;
    std::vector<int16_t> sweep (static_cast<std::size_t> (in.getNumFrames()));
    const int got = in.readShorts (sweep.data(), in.getNumFrames());
    in.close();
    if (got <= 0)
        return false;

    WaveNativeFileOut out;
    if (! out.open (path.c_str(), rate, 16, 1))
        return false;
    const long long sweepAt = frames / 3;
    std::mt19937 rng (4);
    std::normal_distribution<float> normal (0.0f, 30.0f);
    std::vector<int16_t> block (65536);
    for (long long at = 0; at < frames; at += static_cast<long long> (block.size()))
    {
        const auto length = static_cast<int> (std::min<long long> (static_cast<long long> (block.size()), frames - at));
        for (int k = 0; k < length; ++k)
        {
            const long long n = at + k - sweepAt;
            const float s = n >= 0 && n < got ? 0.5f * sweep[static_cast<std::size_t> (n)] : 0.0f;
            block[static_cast<std::size_t> (k)] = static_cast<int16_t> (std::lround (std::clamp (s + normal (rng), -32767.0f, 32767.0f)));
        }
        if (out.writeShorts (block.data(), length) != length)
            return false;
    }
    return out.close();
}

void report (const char* what, const ChildRun& run, double sampleBytes)
{
    const double perSample = static_cast<double> (run.peakBytes) / static_cast<double> (frames);
    const double beyond = perSample - sampleBytes;
    std::printf ("memory %-22s exit %3d  peak %7.1f MB  %6.2f bytes a sample  %6.2f beyond the samples  target %.0f  %s\n",
                 what, run.status, static_cast<double> (run.peakBytes) / 1e6, perSample, beyond, targetBeyondSamples,
                 run.status == 0 && beyond <= targetBeyondSamples ? "ok" : "over");
}
} // namespace

int main()
{
    const char* chosen = std::getenv ("QUORVEL_BENCH_PROGRAM");
    const std::string program = chosen != nullptr && *chosen != 0 ? chosen : QUORVEL_CONSOLE_PROGRAM;

    char folderTemplate[] = "/tmp/quorvel-memory-bench-XXXXXX";
    if (mkdtemp (folderTemplate) == nullptr)
        return 1;
    const fs::path folder = folderTemplate;
    const std::string response = (folder / "response.wav").string();
    const std::string sweep = (folder / "sweep.wav").string();
    const std::string recording = (folder / "recording.wav").string();

    std::printf ("%s, %d minutes at %d Hz, mono: %lld samples\n", program.c_str(), minutes, rate, frames);
    int status = 0;
    if (writeLongResponse (response))
        report ("acoustics", runQuiet ({ program, "acoustics", response }), 4.0);
    else
        status = 1;

    if (runQuiet ({ program, "signal", "--seconds", "10", "--rate", std::to_string (rate), sweep }).status == 0
        && writeLongRecording (sweep, recording))
        report ("deconvolve --align", runQuiet ({ program, "deconvolve", "--seconds", "10", "--rate", std::to_string (rate),
                                                  "--align", "-o", folder.string(), recording }), 2.0);
    else
        status = 1;

    std::error_code ignored;
    fs::remove_all (folder, ignored);
    return status;
}
