#pragma once
// Octave-band filters for the room-acoustic analysis, 63 Hz to 8 kHz.
//
// Each band is a 6th-order Butterworth band-pass (a 3rd-order low-pass prototype moved to the
// band by the low-pass to band-pass transform), made digital by the bilinear transform with
// both band edges prewarped, and run as three cascaded biquads in double precision. Near the
// Nyquist frequency the prewarping widens the analogue band and so flattens the lower skirt
// (the 8 kHz band at 48 kHz would fall short of the 42 dB required two octaves down); a band
// whose upper edge lies above an eighth of the sample rate therefore gets an 8th-order
// band-pass (4th-order prototype, four biquads). The magnitude meets the class 1 limits of
// IEC 61260-1 (octave bands, base-ten system): -3 dB at the exact band edges fm G^(+-1/2),
// 0 dB at the exact mid-band frequency fm. A band is left out when its upper edge lies above
// 0.4 x the sample rate.
//
// The filter runs over the response in one direction only, so that its magnitude is the one
// that meets the limits (running it both ways would square it). Which direction depends on
// the parameter: run backward (over the time-reversed response) its own ringing lies before
// the sound arrives and the decay after the arrival keeps the room's rate, which is what the
// reverberation times need; run forward the band keeps all its energy after the arrival,
// which is what the energy ratios need. (Backward filtering is the time-reversed analysis that
// ISO 3382 allows for short reverberation times relative to the bandwidth.)
#include <cstddef>
#include <functional>
#include <string>
#include <vector>

struct Biquad
{
    double b0, b1, b2, a1, a2;   // y = b0 x + b1 x1 + b2 x2 - a1 y1 - a2 y2
};

struct OctaveBand
{
    double nominalHz;            // 63, 125, ..., 8000
    double centreHz;             // exact mid-band frequency 1000 * G^x, G = 10^(3/10)
    double lowerEdgeHz, upperEdgeHz;
    std::string label;           // "63 Hz", "1 kHz", ...
    int numSections;             // 3, or 4 close to the Nyquist frequency
    Biquad sections[4];
};

// G = 10^(3/10), the octave ratio of the base-ten system.
double octaveRatio();

// The bands from 63 Hz to 8 kHz whose upper edge is at most 0.4 x sampleRate, designed for
// that rate; empty when the rate is not positive.
std::vector<OctaveBand> octaveBandsFor (double sampleRate);

// |H| of the band's filter at frequency hz (for checks against the class limits).
double bandGain (const OctaveBand& band, double hz, double sampleRate);

// The band's filter over x[0..count-1]; out receives count values.
// Forward runs from the first sample on, from rest; backward runs from the last sample
// towards the first, from rest (the filter applied to the time-reversed response, the
// result reversed back).
void filterForward (const OctaveBand& band, const float* x, double* out, int count);
void filterBackward (const OctaveBand& band, const float* x, double* out, int count);

// Up to eight bands over the same samples in one pass, each band's filter in its own lane (the
// recursion of one filter is a chain of dependent operations; eight side by side keep the
// processor busy), giving each band's running energy rather than its samples, so that no
// second pass is needed: energies[i] has count + 1 entries, and the energy of band i's
// samples a .. b-1 is energies[i][b] - energies[i][a].
//   forward:   energies[i][n] = sum of y[m]^2 for m < n (0 at n = 0)
//   backward:  energies[i][n] = -(sum of y[m]^2 for m >= n) (0 at n = count)
// These are the running sums of filterBandSquares below, which the analysis uses directly.
constexpr int maxBandsPerPass = 8;
void filterBandEnergies (const OctaveBand* const* bands, int numBands, const float* x, double* const* energies,
                         int count, bool backward);

// Up to eight bands over x[from .. to - 1] in one pass, forward (from `from` on) or backward
// (from to - 1 down to `from`), each from rest, with no buffer the length of the response: the
// squared outputs are handed to consume in blocks of at most bandBlockLength samples, in the
// order the filter runs (backward: the last block first). Band i's squared output at sample
// first + j is squares[j * maxBandsPerPass + i] (the bands of one sample side by side; the
// entries of lanes beyond numBands hold nothing of use).
constexpr int bandBlockLength = 256;
using BandSquaresConsumer = std::function<void (int first, int length, const double* squares)>;
void filterBandSquares (const OctaveBand* const* bands, int numBands, const float* x, int from, int to,
                        bool backward, const BandSquaresConsumer& consume);

// The bands up to 500 Hz need no more than a few kilohertz of sample rate, so they are filtered
// after the response is brought down to an eighth of its rate: a linear-phase low-pass (a
// Kaiser-windowed sinc, flat to 0.001 dB up to 1 kHz and at least 80 dB down wherever a
// frequency would fold onto 0 .. 1 kHz) keeps every eighth sample. Below 32 kHz the rate is
// not brought down (lowBandRate gives 0) and every band runs at the full rate.
constexpr int lowBandDecimation = 8;
constexpr double highestLowBandHz = 500.0;   // nominal
double lowBandRate (double sampleRate);
// The low-pass's taps (an odd number, symmetric, centre tap in the middle); empty when
// lowBandRate is 0.
std::vector<float> lowBandDecimatorTaps (double sampleRate);
// out[m] = sum over k of taps[k] x[from + 8 m + k - centre], for m = 0 .. (to - from - 1) / 8,
// samples outside 0 .. count - 1 taken as 0: sample m stands at full-rate sample from + 8 m.
// Throws std::bad_alloc when the memory cannot be had.
std::vector<float> decimateForLowBands (const std::vector<float>& taps, const float* x, int count, int from, int to);
// |H| at frequency hz (at sampleRate) of a low band as it is run: the low-pass, then the band's
// filter at lowBandRate on whatever frequency hz folds onto there.
double lowBandGain (const OctaveBand& lowBand, const std::vector<float>& taps, double hz, double sampleRate);
