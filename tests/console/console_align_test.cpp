// quorvel deconvolve --align on recordings of filters whose response rises before its peak:
// the program's own sweep, started 0.23 s into a recording by a recorder started by hand and
// passed through the filter here, rounded to 16 bits as recorded. The aligned response must
// hold the whole of the filter, so its magnitude must be the filter's own over the sweep's
// band, and its peak must lie the reported pre-roll after its first sample.
#include "ConsoleRun.h"
#include "JsonValue.h"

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

// Minimum phase: a 2nd-order Butterworth low-pass by the bilinear transform; its peak comes a
// sample after its start.
Filter butterworthLowPass (double hz)
{
    const double k = std::tan (pi * hz / rate), norm = 1.0 / (1.0 + std::sqrt (2.0) * k + k * k);
    Filter f;
    f.b = { k * k * norm, 2.0 * k * k * norm, k * k * norm };
    f.a = { 1.0, 2.0 * (k * k - 1.0) * norm, (1.0 - std::sqrt (2.0) * k + k * k) * norm };
    return f;
}

const std::vector<std::string> sweepOptions { "--seconds", "2", "--gap", "0.5", "--level", "-6" };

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

// The largest difference in dB between the response's magnitude (of its first 4096 samples,
// which hold the filter's whole response) and the filter's, from 100 Hz to 0.9 times Nyquist.
double worstMagnitudeErrorDb (const Audio& response, const Filter& filter)
{
    double worst = 0.0;
    constexpr int points = 300;
    const double low = 100.0, high = 0.9 * rate / 2;
    for (int i = 0; i < points; ++i)
    {
        const double hz = low * std::pow (high / low, i / (points - 1.0));
        const auto step = std::polar (1.0, -2.0 * pi * hz / rate);
        std::complex<double> sum = 0.0, power = 1.0;
        for (int n = 0; n < std::min (response.frames, 4096); ++n, power *= step)
            sum += response.at (n, 0) * power;
        worst = std::max (worst, std::fabs (20.0 * std::log10 (std::abs (sum) / std::abs (filter.at (hz)))));
    }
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
    }
    static void TearDownTestSuite()
    {
        delete signal;
        delete folder;
    }
    static TempFolder* folder;
    static Audio* signal;
};

TempFolder* ConsoleAlignedResponse::folder = nullptr;
Audio* ConsoleAlignedResponse::signal = nullptr;

const int preRollFrames = rate / 100;   // the 10 ms the help names

TEST_P (ConsoleAlignedResponse, HoldsTheWholeResponseAPreRollAfterItsStart)
{
    const auto& c = GetParam();
    const auto dir = folder->path / c.name;
    fs::create_directory (dir);
    const int recorderOffset = static_cast<int> (0.23 * rate);
    recordThrough (c.filter, *signal, recorderOffset, dir / "recording.wav");

    const auto run = runQuorvel (dir, joined (joined ({ "deconvolve", "--align", "--json", "--delay", "0.1" }, sweepOptions),
                                              { "--no-normalize", "--format", "wav32", "recording.wav" }));
    ASSERT_EQ (run.status, 0) << run.err;
    JsonValue json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;
    EXPECT_EQ (json["preRollFrames"].number, preRollFrames);
    EXPECT_DOUBLE_EQ (json["preRollSeconds"].number, 0.01);
    // The detected start is the filter's peak: within its length after the sweep's start.
    const double sweepStart = recorderOffset + 0.1 * rate;
    EXPECT_GE (json["offsetFrames"].number, sweepStart);
    EXPECT_LT (json["offsetFrames"].number, sweepStart + 64);
    EXPECT_TRUE (json["warnings"].items.empty()) << run.out;

    const auto response = readAudio (dir / "impulse.wav");
    EXPECT_NEAR (peakIndex (response), preRollFrames, 1);   // the 64 taps' two middle ones are equal
    const double worst = worstMagnitudeErrorDb (response, c.filter);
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
    const auto options = joined (joined ({ "deconvolve", "--align", "--delay", "0" }, sweepOptions),
                                 { "--no-normalize", "--format", "wav32", "recording.wav" });

    const auto run = runQuorvel (dir, joined (options, { "--json" }));
    ASSERT_EQ (run.status, 0) << run.err;
    JsonValue json;
    ASSERT_TRUE (parseJson (run.out, json)) << run.out;
    EXPECT_EQ (json["offsetFrames"].number, arrival);
    EXPECT_DOUBLE_EQ (json["offsetSeconds"].number, arrival / static_cast<double> (rate));
    EXPECT_EQ (json["preRollFrames"].number, preRollFrames);
    EXPECT_DOUBLE_EQ (json["preRollSeconds"].number, 0.01);
    ASSERT_EQ (json["warnings"].items.size(), 1u) << run.out;
    EXPECT_NE (json["warnings"].items[0].text.find ("less than the pre-roll"), std::string::npos) << run.out;

    const auto response = readAudio (dir / "impulse.wav");
    EXPECT_EQ (peakIndex (response), preRollFrames);
    EXPECT_LT (worstMagnitudeErrorDb (response, filter), 0.1);

    const auto text = runQuorvel (dir, options);
    ASSERT_EQ (text.status, 0) << text.err;
    EXPECT_NE (text.out.find ("Signal found 0.003 s into the recording (frame 131).\n"
                              "Responses begin 10.0 ms before the arrival (pre-roll).\n"), std::string::npos) << text.out;
    EXPECT_NE (text.out.find ("Warning: the recording starts only 2.7 ms before the arrival"), std::string::npos) << text.out;
}
} // namespace
