// The console's measurement options of resolution and averaging, end to end through the built
// program: the excitation `signal` writes and the responses `deconvolve` makes of it.
#include "ConsoleRun.h"

#include <cmath>

namespace
{
// Largest |H2| over the linear response's peak, in dB, of files NAME.wav and NAME_H2.wav.
double secondHarmonicDb (const fs::path& folder, const std::string& name)
{
    const auto linear = readAudio (folder / (name + ".wav"));
    const auto h2 = readAudio (folder / (name + "_H2.wav"));
    const auto peak = [] (const Audio& audio)
    {
        double largest = 0.0;
        for (const double x : audio.samples)
            largest = std::max (largest, std::fabs (x));
        return largest;
    };
    return 20.0 * std::log10 (peak (h2) / peak (linear));
}
} // namespace

TEST (ConsoleResolution, AFloatSignalIsTheUnroundedExcitationAndDeconvolvesWithoutTheGrid)
{
    TempFolder folder;
    const std::vector<std::string> settings { "--seconds", "1", "--gap", "1", "--level", "-70" };
    auto withSettings = [&] (std::vector<std::string> arguments)
    {
        arguments.insert (arguments.begin() + 1, settings.begin(), settings.end());
        return runQuorvel (folder.path, arguments);
    };
    ASSERT_EQ (withSettings ({ "signal", "--resolution", "float", "--bits", "32", "float.wav" }).status, 0);
    ASSERT_EQ (withSettings ({ "signal", "sixteen.wav" }).status, 0);

    // The same excitation, off the 16-bit grid but within half its step of it.
    const auto floats = readAudio (folder.path / "float.wav");
    const auto sixteen = readAudio (folder.path / "sixteen.wav");
    ASSERT_EQ (floats.frames, sixteen.frames);
    ASSERT_GT (floats.frames, 0);
    int offGrid = 0;
    double largestStep = 0.0;
    for (size_t k = 0; k < floats.samples.size(); ++k)
    {
        const double steps = floats.samples[k] * 32768.0;
        offGrid += std::fabs (steps - std::round (steps)) > 1e-3;
        largestStep = std::max (largestStep, std::fabs (steps - sixteen.samples[k] * 32768.0));
    }
    EXPECT_GT (offGrid, floats.frames / 4);
    EXPECT_LE (largestStep, 0.5 + 1e-3);

    // The float recording analysed at float resolution, and on the 16-bit grid: at -70 dB the
    // grid's rounding is the second harmonic's response; without it only the method's residue
    // of the sweep's abrupt start stays, the same at every level.
    ASSERT_EQ (withSettings ({ "deconvolve", "--resolution", "float", "--harmonics", "--format", "wav32", "--name", "f", "float.wav" }).status, 0);
    ASSERT_EQ (withSettings ({ "deconvolve", "--harmonics", "--format", "wav32", "--name", "s", "float.wav" }).status, 0);
    const double floatDb = secondHarmonicDb (folder.path, "f"), gridDb = secondHarmonicDb (folder.path, "s");
    std::printf ("loopback at -70 dB, 1 s sweep: H2 re linear peak %.1f dB at float, %.1f dB on the 16-bit grid\n", floatDb, gridDb);
    EXPECT_LT (floatDb, gridDb - 10.0);
    EXPECT_LT (floatDb, -70.0);
}

TEST (ConsoleAveraging, SignalPlaysEachSweepAsOftenAsAveragedAndDeconvolveAveragesThem)
{
    TempFolder folder;
    const std::vector<std::string> settings { "--seconds", "0.5", "--gap", "0.5", "--outputs", "2" };
    auto withSettings = [&] (std::vector<std::string> arguments, int averages)
    {
        arguments.insert (arguments.begin() + 1, settings.begin(), settings.end());
        arguments.insert (arguments.begin() + 1, { "--averages", std::to_string (averages) });
        return runQuorvel (folder.path, arguments);
    };
    const auto signal = withSettings ({ "signal", "--json", "three.wav" }, 3);
    ASSERT_EQ (signal.status, 0) << signal.err;
    EXPECT_NE (signal.out.find ("\"frames\":312000"), std::string::npos) << signal.out;   // 0.5 s delay + 2 x 3 x 1 s
    EXPECT_NE (signal.out.find ("\"slotFrames\":144000"), std::string::npos) << signal.out;
    ASSERT_EQ (withSettings ({ "signal", "one.wav" }, 1).status, 0);

    // Output o's sweep m at 24000 + 144000 o + 48000 m, each the single measurement's sweep.
    const auto three = readAudio (folder.path / "three.wav");
    const auto one = readAudio (folder.path / "one.wav");
    ASSERT_EQ (three.frames, 312000);
    int mismatches = 0;
    for (int o = 0; o < 2; ++o)
        for (int m = 0; m < 3; ++m)
            for (int n = 0; n < 48000; ++n)
                mismatches += three.at (24000 + 144000 * o + 48000 * m + n, o) != one.at (24000 + 48000 * o + n, o);
    EXPECT_EQ (mismatches, 0);

    // The three sweeps averaged give the single sweep's responses; found where they start too.
    ASSERT_EQ (withSettings ({ "deconvolve", "--format", "wav32", "--name", "single", "one.wav" }, 1).status, 0);
    ASSERT_EQ (withSettings ({ "deconvolve", "--format", "wav32", "--name", "avg", "three.wav" }, 3).status, 0);
    const auto aligned = withSettings ({ "deconvolve", "--format", "wav32", "--align", "--name", "aligned", "three.wav" }, 3);
    ASSERT_EQ (aligned.status, 0) << aligned.err;
    EXPECT_NE (aligned.out.find ("Signal found 0.500 s into the recording"), std::string::npos) << aligned.out;
    ASSERT_EQ (withSettings ({ "deconvolve", "--format", "wav32", "--align", "--name", "single-aligned", "one.wav" }, 1).status, 0);
    for (const auto& [name, singleName] : { std::pair { "avg.wav", "single.wav" }, std::pair { "aligned.wav", "single-aligned.wav" } })
    {
        SCOPED_TRACE (name);
        const auto single = readAudio (folder.path / singleName);
        const auto averaged = readAudio (folder.path / name);
        ASSERT_EQ (averaged.frames, single.frames);
        ASSERT_EQ (averaged.channels, single.channels);
        double largest = 0.0;
        for (size_t k = 0; k < single.samples.size(); ++k)
            largest = std::max (largest, std::fabs (averaged.samples[k] - single.samples[k]));
        EXPECT_LT (largest, 1e-5);
    }
}
