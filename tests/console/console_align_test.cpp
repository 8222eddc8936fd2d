// quorvel deconvolve --align on recordings of filters whose response rises before its peak:
// the program's own sweep, started 0.23 s into a recording by a recorder started by hand and
// passed through the filter here, rounded to 16 bits as recorded. The aligned response must
// hold the whole of the filter, so its magnitude must be the filter's own over the sweep's
// band, and its peak must lie the reported pre-roll after its first sample.
//
// The filter's magnitude is taken together with the excitation's band: the sweep starts at
// 20 Hz, so its deconvolved pulse carries a broad low-frequency lobe of +-50 ms around the
// arrival, which any response that begins shortly before the arrival cuts (about 0.3 dB at
// 100 Hz for 10 ms), and it ripples near its end at half the rate. A wire measured without
// --align, its arrival the pre-roll after the initial delay, gives that band as the program
// sees it; the filter's response must be the filter times the wire.
#include "ConsoleRun.h"
#include "ParseJson.h"
#include "console/MeasurementOptions.h"
#include "console/SignalAlignment.h"
#include "measure/MeasurementEngine.h"

#include <gtest/gtest.h>
#include <sndfile.h>

#include <cmath>
#include <complex>
#include <sstream>

namespace
{
constexpr int rate = 48000;
constexpr double pi = 3.14159265358979323846;

// A linear filter: b / a, with a[0] = 1 (an FIR has a = { 1 }).
struct Filter
{
    std::vector<double> b, a { 1.0 };

    std::vector<double> apply (const std::vector<double>& x) const
    {
        std::vector<double> y (x.size(), 0.0);
        for (size_t n = 0; n < x.size(); ++n)
        {
            double sum = 0.0;
            for (size_t k = 0; k < b.size() && k <= n; ++k)
                sum += b[k] * x[n - k];
            for (size_t k = 1; k < a.size() && k <= n; ++k)
                sum -= a[k] * y[n - k];
            y[n] = sum;
        }
        return y;
    }

    std::complex<double> at (double hz) const
    {
        const auto z = std::polar (1.0, -2.0 * pi * hz / rate);
        std::complex<double> num = 0.0, den = 0.0, power = 1.0;
        for (size_t k = 0; k < std::max (b.size(), a.size()); ++k, power *= z)
        {
            num += (k < b.size() ? b[k] : 0.0) * power;
            den += (k < a.size() ? a[k] : 0.0) * power;
        }
        return num / den;
    }
};

// Linear phase: a Hann-windowed sinc with its cut-off at 0.45 times the rate, as steep as a
// converter's anti-alias filter gets with this many taps; half of it rings ahead of the peak.
Filter linearPhaseLowPass (int taps)
{
    Filter f;
    const double cutoff = 0.45, centre = (taps - 1) / 2.0;
    for (int n = 0; n < taps; ++n)
    {
        const double t = n - centre;
        const double sinc = t == 0.0 ? 2.0 * cutoff : std::sin (2.0 * pi * cutoff * t) / (pi * t);
        f.b.push_back (sinc * (0.5 - 0.5 * std::cos (2.0 * pi * (n + 0.5) / taps)));
    }
    return f;
}

// Minimum phase: the 2nd-order Butterworth low-pass's poles mapped by z = exp (s / rate), unit
// gain at 0 Hz; its peak comes a sample after its start. (Its magnitude at 0.9 times Nyquist,
// -19 dB, stays well above what the 16-bit recording's rounding leaves there.)
Filter butterworthLowPass (double hz)
{
    const double radius = std::exp (-2.0 * pi * hz / rate / std::sqrt (2.0));
    const double angle = 2.0 * pi * hz / rate / std::sqrt (2.0);
    Filter f;
    f.a = { 1.0, -2.0 * radius * std::cos (angle), radius * radius };
    f.b = { f.a[0] + f.a[1] + f.a[2] };
    return f;
}

Filter wire() { return Filter { { 1.0 } }; }

const std::vector<std::string> sweepOptions { "--seconds", "2", "--gap", "0.5", "--level", "-6" };
const std::vector<std::string> responseOptions { "--no-normalize", "--format", "wav32", "recording.wav" };
const int preRollFrames = rate / 100;   // the 10 ms the help names

std::vector<std::string> joined (std::vector<std::string> a, const std::vector<std::string>& b)
{
    a.insert (a.end(), b.begin(), b.end());
    return a;
}

// The signal file (one output) through the filter, after leadFrames of silence, as 16 bits.
void recordThrough (const Filter& filter, const Audio& signal, int leadFrames, const fs::path& path)
{
    std::vector<double> x (static_cast<size_t> (leadFrames + signal.frames), 0.0);
    for (int n = 0; n < signal.frames; ++n)
        x[static_cast<size_t> (leadFrames + n)] = signal.at (n, 0);
    const auto y = filter.apply (x);

    std::vector<short> frames (y.size());
    for (size_t n = 0; n < y.size(); ++n)
        frames[n] = static_cast<short> (std::clamp (std::lround (y[n] * 32768.0), -32768L, 32767L));

    SF_INFO info {};
    info.samplerate = rate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    SNDFILE* file = sf_open (path.c_str(), SFM_WRITE, &info);
    ASSERT_NE (file, nullptr) << sf_strerror (nullptr);
    sf_writef_short (file, frames.data(), static_cast<sf_count_t> (frames.size()));
    sf_close (file);
}

// The frequencies compared: the sweep's band from 100 Hz to 0.9 times Nyquist.
std::vector<double> comparedFrequencies()
{
    constexpr int points = 300;
    const double low = 100.0, high = 0.9 * rate / 2;
    std::vector<double> hz;
    for (int i = 0; i < points; ++i)
        hz.push_back (low * std::pow (high / low, i / (points - 1.0)));
    return hz;
}

// The magnitude of the response's first 8192 samples (the filters' whole responses and most
// of the excitation's lobe) at each frequency.
std::vector<double> magnitudes (const Audio& response)
{
    std::vector<double> result;
    for (const double hz : comparedFrequencies())
    {
        const auto step = std::polar (1.0, -2.0 * pi * hz / rate);
        std::complex<double> sum = 0.0, power = 1.0;
        for (int n = 0; n < std::min (response.frames, 8192); ++n, power *= step)
            sum += response.at (n, 0) * power;
        result.push_back (std::abs (sum));
    }
    return result;
}

// The largest difference in dB between the response's magnitude and the filter's times the
// wire's.
double worstMagnitudeErrorDb (const Audio& response, const Filter& filter, const std::vector<double>& wireMagnitudes)
{
    const auto hz = comparedFrequencies();
    const auto measured = magnitudes (response);
    double worst = 0.0;
    for (size_t i = 0; i < hz.size(); ++i)
        worst = std::max (worst, std::fabs (20.0 * std::log10 (measured[i] / (std::abs (filter.at (hz[i])) * wireMagnitudes[i]))));
    return worst;
}

int peakIndex (const Audio& response)
{
    int peak = 0;
    for (int n = 1; n < response.frames; ++n)
        if (std::fabs (response.at (n, 0)) > std::fabs (response.at (peak, 0)))
            peak = n;
    return peak;
}

struct AlignCase
{
    const char* name;
    Filter filter;
};

void PrintTo (const AlignCase& c, std::ostream* out) { *out << c.name; }

class ConsoleAlignedResponse : public ::testing::TestWithParam<AlignCase>
{
protected:
    static void SetUpTestSuite()
    {
        folder = new TempFolder();
        ASSERT_EQ (runQuorvel (folder->path, joined ({ "signal", "--delay", "0.1" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
        signal = new Audio (readAudio (folder->path / "signal.wav"));
        ASSERT_EQ (signal->rate, rate);

        const auto dir = folder->path / "wire";
        fs::create_directory (dir);
        recordThrough (wire(), *signal, preRollFrames, dir / "recording.wav");
        const auto run = runQuorvel (dir, joined (joined ({ "deconvolve", "--delay", "0.1" }, sweepOptions), responseOptions));
        ASSERT_EQ (run.status, 0) << run.err;
        wireMagnitudes = new std::vector<double> (magnitudes (readAudio (dir / "impulse.wav")));
    }
    static void TearDownTestSuite()
    {
        delete wireMagnitudes;
        delete signal;
        delete folder;
    }
    static TempFolder* folder;
    static Audio* signal;
    static std::vector<double>* wireMagnitudes;
};

TempFolder* ConsoleAlignedResponse::folder = nullptr;
Audio* ConsoleAlignedResponse::signal = nullptr;
std::vector<double>* ConsoleAlignedResponse::wireMagnitudes = nullptr;

TEST_P (ConsoleAlignedResponse, HoldsTheWholeResponseAPreRollAfterItsStart)
{
    const auto& c = GetParam();
    const auto dir = folder->path / c.name;
    fs::create_directory (dir);
    const int recorderOffset = static_cast<int> (0.23 * rate);
    recordThrough (c.filter, *signal, recorderOffset, dir / "recording.wav");

    const auto run = runQuorvel (dir, joined (joined ({ "deconvolve", "--align", "--json", "--delay", "0.1" }, sweepOptions), responseOptions));
    ASSERT_EQ (run.status, 0) << run.err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;
    EXPECT_EQ (json.at ("preRollFrames").get<double>(), preRollFrames);
    EXPECT_DOUBLE_EQ (json.at ("preRollSeconds").get<double>(), 0.01);
    // The detected start is the filter's peak: within its length after the sweep's start.
    const double sweepStart = recorderOffset + 0.1 * rate;
    EXPECT_GE (json.at ("offsetFrames").get<double>(), sweepStart);
    EXPECT_LT (json.at ("offsetFrames").get<double>(), sweepStart + 64);
    EXPECT_TRUE (json.at ("warnings").empty()) << run.out;

    const auto response = readAudio (dir / "impulse.wav");
    EXPECT_NEAR (peakIndex (response), preRollFrames, 1);   // the 64 taps' two middle ones are equal
    const double worst = worstMagnitudeErrorDb (response, c.filter, *wireMagnitudes);
    RecordProperty ("worstMagnitudeErrorDb", std::to_string (worst));
    EXPECT_LT (worst, 0.1);
}

INSTANTIATE_TEST_SUITE_P (Table, ConsoleAlignedResponse,
                          ::testing::Values (AlignCase { "LinearPhase63", linearPhaseLowPass (63) },
                                             AlignCase { "LinearPhase64", linearPhaseLowPass (64) },
                                             AlignCase { "Butterworth5k", butterworthLowPass (5000.0) }),
                          [] (const auto& testCase) { return std::string (testCase.param.name); });

// A recorder started just before the sweep (no initial delay): the arrival lies less than a
// pre-roll into the recording, and what lies before the recording reads as silence.
TEST_F (ConsoleAlignedResponse, ArrivalLessThanAPreRollIntoTheRecording)
{
    const auto dir = folder->path / "early";
    fs::create_directory (dir);
    ASSERT_EQ (runQuorvel (dir, joined ({ "signal", "--delay", "0" }, joined (sweepOptions, { "signal.wav" }))).status, 0);
    const auto filter = linearPhaseLowPass (63);
    const int recorderOffset = 100, arrival = recorderOffset + 31;
    recordThrough (filter, readAudio (dir / "signal.wav"), recorderOffset, dir / "recording.wav");
    const auto options = joined (joined ({ "deconvolve", "--align", "--delay", "0" }, sweepOptions), responseOptions);

    const auto run = runQuorvel (dir, joined (options, { "--json" }));
    ASSERT_EQ (run.status, 0) << run.err;
    nlohmann::json json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;
    EXPECT_EQ (json.at ("offsetFrames").get<double>(), arrival);
    EXPECT_NEAR (json.at ("offsetSeconds").get<double>(), arrival / static_cast<double> (rate), 1e-9);
    EXPECT_EQ (json.at ("preRollFrames").get<double>(), preRollFrames);
    EXPECT_DOUBLE_EQ (json.at ("preRollSeconds").get<double>(), 0.01);
    ASSERT_EQ (json.at ("warnings").size(), 1u) << run.out;
    EXPECT_NE (json.at ("warnings").at (0).get<std::string>().find ("less than the pre-roll"), std::string::npos) << run.out;

    const auto response = readAudio (dir / "impulse.wav");
    EXPECT_EQ (peakIndex (response), preRollFrames);
    EXPECT_LT (worstMagnitudeErrorDb (response, filter, *wireMagnitudes), 0.1);

    const auto text = runQuorvel (dir, options);
    ASSERT_EQ (text.status, 0) << text.err;
    EXPECT_NE (text.out.find ("Signal found 0.003 s into the recording (frame 131).\n"
                              "Responses begin 10.0 ms before the arrival (pre-roll).\n"), std::string::npos) << text.out;
    EXPECT_NE (text.out.find ("Warning: the recording starts only 2.7 ms before the arrival"), std::string::npos) << text.out;
}

// ---- the pre-roll's length ----------------------------------------------------------------------
struct PreRollCase
{
    const char* name;
    int rate;
    bool mls;
    double sweepSeconds;
    int mlsOrder;
    long long frames;
};

void PrintTo (const PreRollCase& c, std::ostream* out) { *out << c.name; }

class ConsolePreRoll : public ::testing::TestWithParam<PreRollCase> {};

// 10 ms at any rate for the window's sweeps (1 s and longer) and an MLS of 683 ms; a sweep
// whose 2nd harmonic comes sooner than 50 ms before the arrival gets a fifth of that lead (a
// 0.1 s sweep at 48 kHz: 469 frames), an MLS period shorter than 80 ms an eighth of it.
TEST_P (ConsolePreRoll, TenMillisecondsUnlessTheSignalLeavesLessRoom)
{
    const auto& c = GetParam();
    auto params = defaultMeasurementParams();
    params.sampleRate = c.rate;
    params.isMls = c.mls;
    params.sweepTime = static_cast<float> (c.sweepSeconds);
    params.mlsBits = c.mlsOrder;
    completeMeasurementParams (params);
    EXPECT_EQ (alignmentPreRollFrames (params), c.frames);
}

INSTANTIATE_TEST_SUITE_P (
    Table, ConsolePreRoll,
    ::testing::Values (PreRollCase { "Sweep1sAt48k", 48000, false, 1.0, 15, 480 },
                       PreRollCase { "Sweep1sAt8k", 8000, false, 1.0, 15, 80 },
                       PreRollCase { "Sweep1sAt768k", 768000, false, 1.0, 15, 7680 },
                       PreRollCase { "Sweep10sAt44k1", 44100, false, 10.0, 15, 441 },
                       PreRollCase { "Sweep100msAt48k", 48000, false, 0.1, 15, 93 },
                       PreRollCase { "Mls15At48k", 48000, true, 1.0, 15, 480 },
                       PreRollCase { "Mls8At48k", 48000, true, 1.0, 8, 31 }),
    [] (const auto& testCase) { return std::string (testCase.param.name); });
} // namespace
