#pragma once
// Harmonic distortion from an exponential-sweep measurement.
//
// A system's k-th harmonic of the sweep sin(phi(t)) is sin(k phi(t)), and with
// phi(t) = 2 pi f1 T / L (e^(t L / T) - 1), L = ln(f2 / f1), that is the sweep itself
// advanced by dt_k = T ln(k) / L and turned by a constant phase:
//   sin(k phi(t)) = sin(phi(t + dt_k) - (k - 1) 2 pi f1 T / L).
// Deconvolved with the inverse filter, the harmonic therefore appears as a response of its own
// dt_k before the linear one, with every positive frequency turned by -(k - 1) 2 pi f1 T / L.
// The recording is deconvolved by a linear (not circular) convolution with the inverse
// filter, of which only the lags from before the 5th harmonic to the end of the linear
// response's window are computed: the inverse filter is cut into parts and each part's
// contribution to those lags found with one FFT, the spectra summed, one inverse FFT.
//
// Windows, with a_k = round(fs dt_k) (a_1 = 0) and the gap g_k = a_(k+1) - a_k to the next
// higher harmonic: harmonic k's window starts a fifth of g_k before its arrival (a half-Hann
// fade over all of that) and ends where the next lower harmonic's window starts (half-Hann
// fade over the last fifth); the linear response's window is as long after its arrival as the
// 2nd harmonic's. The long, smooth fade-in matters: the sweep's abrupt start leaves a chirp
// near k f1 running through every window, and a short fade would spread it over the octaves
// above the sweep's start. The inverse filter used here starts with a 10 ms fade (see
// the source: its abrupt start would otherwise put a copy of the sweep into every window).
// Responses are scaled as the pipeline's (sweep x inverse
// filter / energy peaks at 1).
//
// Each harmonic's response is aligned in the frequency domain before its window's fades: every
// positive frequency turned back by (k - 1) 2 pi f1 T / L, and delayed by fs dt_k - a_k
// samples (the part of the advance the whole-sample window leaves). Its arrival then lies
// exactly at arrivalIndex, and its spectrum is the harmonic's re sin(k phi): for a memoryless
// system y = x + a2 x^2 + a3 x^3 driven by sin(phi), H2 is a2 / 2 at -90 degrees and H3 is
// a3 / 4 at 180 degrees, and a filter after it multiplies them by its response at k f.
//
// Levels over excitation frequency f: harmonic k's energy spectrum averaged over the band
// k f * 2^(+-1/(2 pointsPerOctave)), over the linear response's averaged over f's band, in dB.
// Points lie at f1 2^((i + 1/2) / pointsPerOctave). A harmonic is given only where its whole
// band around k f lies within the sweep (f1 .. f2) and below half the sample rate, and where it
// is valid: from the lowest point above which a perfect loopback (the sweep as its own
// recording, analysed with the same windows) shows less than -60 dB (0.1 %) in it; near the
// sweep's start its abrupt onset reaches into the windows, the less the longer the sweep.
// THD (the harmonics' summed power over the linear, in % and dB) is given where the 2nd
// harmonic is, from the harmonics available there, and only from where the loopback's THD
// stays below 0.1 % and every harmonic it sums is valid.
#include "common/Failure.h"

#include <cstdint>
#include <string>
#include <vector>

struct SweepGenerator;

constexpr int highestHarmonic = 5;

struct HarmonicResponses
{
    bool valid = false;
    Failure error;   // when not valid: outOfMemory, or badInput (no sweep or recording to analyse)
    double sampleRate = 0.0;
    // Index 0 is the linear response, index k-1 harmonic k (k = 1 .. highestHarmonic). Each is
    // its window as cut (harmonics aligned, see above; faded), with the arrival at arrivalIndex[k-1].
    std::vector<std::vector<float>> responses;
    std::vector<int> arrivalIndex;
    std::vector<double> advanceSeconds;   // dt_k, the advance taken out (fs dt_k need not be whole)
};

struct DistortionCurves
{
    std::vector<double> frequencyHz;               // excitation frequency
    std::vector<std::vector<double>> harmonicDb;   // [k-2][i]: harmonic k re linear, NaN where not given
    std::vector<double> thdPercent, thdDb;         // NaN where not given
    // The lowest excitation frequency at which each curve is given (harmonic k at k-2; infinity
    // when nowhere): below it what the method itself leaves in the windows would show.
    std::vector<double> validFromHz;
    double thdValidFromHz = 0.0;
};

// Everything that depends only on the sweep and the segment length, made once for all the
// segments of a measurement: the window layout and the spectra of the inverse filter's parts.
// Once made, extract() and curves() may run on several threads at once.
//
// For the pipeline: extract() on each (output, input) segment as it is cut for the linear
// response gives H1 .. H5 at the scale of the linear response before normalisation; the
// harmonics (responses[1..4]) have one length per order across all paths, so each order can
// be written as a set of its own (_H2, _H3, ...) with the same gain and organisation.
class HarmonicExtractor
{
public:
    // segmentLength: samples of each recorded segment (the sweep plus the gap after it).
    HarmonicExtractor (const SweepGenerator& sweep, int segmentLength);
    ~HarmonicExtractor();
    HarmonicExtractor (const HarmonicExtractor&) = delete;
    HarmonicExtractor& operator= (const HarmonicExtractor&) = delete;

    bool ready() const { return ! error.failed(); }
    const Failure& problem() const { return error; }

    // Length of the response of order k (1 linear .. highestHarmonic), the same for every segment.
    int responseLength (int order) const { return windows[order - 1].length; }

    // One segment, 16-bit (full scale 32767, as recorded) or float (full scale 1).
    HarmonicResponses extract (const int16_t* segment, int count) const;
    HarmonicResponses extract (const float* segment, int count) const;

    // The levels and THD of extracted responses over excitation frequency.
    DistortionCurves curves (const HarmonicResponses& responses, int pointsPerOctave = 12) const;

private:
    struct Window
    {
        int start;       // first lag, relative to the linear response's lag 0
        int length;
        int arrival;     // index of the arrival within the window
        int fadeIn, fadeOut;
        double turn;             // radians every positive frequency is turned by: (k-1) 2 pi f1 T / L
        double delay;            // samples the cut is delayed by to put the arrival at arrival
        double advanceSeconds;   // dt_k
    };

    double rate = 0.0, startFreq = 0.0, endFreq = 0.0;
    int sweepLength = 0, segmentLength = 0;
    float energy = 0.0f;
    Window windows[highestHarmonic] {};
    int firstLag = 0, numLags = 0;   // lags of the full convolution that are computed
    int fftSize = 0, partLength = 0, numParts = 0;
    float* partSpectra = nullptr;    // numParts spectra of fftSize floats
    // The energy spectra of a perfect loopback's responses H1 .. H5 and their bin widths.
    std::vector<std::vector<double>> loopbackEnergy;
    std::vector<double> loopbackBinHz;
    Failure error;

    HarmonicResponses extractFloats (const float* segment, int count) const;
};

// The same for a single segment: prepares, extracts and forgets.
HarmonicResponses extractHarmonics (const SweepGenerator& sweep, const int16_t* segment, int count);
