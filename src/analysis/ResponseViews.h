#pragma once
// What the results window draws of a set of impulse responses, computed without any
// framework: the figures of every response, its spectrum on a logarithmic frequency grid at
// every smoothing, and a min/max pyramid of its samples from which the impulse response and
// the energy-time curve are decimated to the pixels of a plot.
//
// Definitions
//   Spectrum      one real FFT of the response zero-padded to the next power of two n;
//                 bin k lies at k fs / n.
//   Grid          96 points per octave from 10 Hz, f_i = 10 2^(i/96), up to the last one at
//                 or below the Nyquist frequency.
//   Smoothing     a rectangular band b octaves wide (b = 1/48 .. 1) centred geometrically on
//                 every grid point, f 2^(-b/2) .. f 2^(b/2). The power spectrum is taken as
//                 constant over each bin's width (k - 1/2 .. k + 1/2) and averaged over the
//                 band with the bins at its edges counted by the part inside it, so that a
//                 band narrower than a bin gives that bin's own value. "None" uses the grid
//                 cell (1/96 octave) as its band: the display's own resolution.
//   Magnitude     10 log10 of the band's mean power (0 dB = a gain of 1), less the set's
//                 calibration at the grid frequency when it has one.
//   Phase         the angle of the band's mean complex spectrum, in degrees, less the set's
//                 calibration phase when it has one, wrapped to -180 .. 180 (complex smoothing).
//   Arrival phase the same of the spectrum with the response's arrival (its peak, d samples)
//                 taken out before the smoothing, H[k] exp (j 2 pi k d / n): what remains
//                 when the sound's travel time is set aside, which smoothing does not blur.
//   Group delay   -arg (sum over the band of H[k+1] H*[k]) / (2 pi / n), in samples: the
//                 phase step between neighbouring bins averaged with their power as weight.
//                 A pure delay of d samples (d < n/2) gives exactly d at every frequency.
//   ETC           10 log10 (h[t]^2 / p^2), with p the largest |h| of the whole set; a plot
//                 column shows the largest value of its samples (the upper envelope).
//   Noise floor   10 log10 of the mean of h^2 over the last 10 % of the samples whose noise is
//                 stationary (NoiseRange.h: the measurement's range, or up to where a file's
//                 noise fades or its digital silence begins), in dB relative to full scale
//                 (|h| = 1). A response taken whole leaves out a guard of its last 1 % (which
//                 cropping or a fade may have touched).
//   Peak          the largest |h|, in dBFS (20 log10), at its first sample index.
//   Peak-to-noise peak dBFS minus the noise floor; below 40 dB the response is flagged.
#include "analysis/MeasuredResponses.h"

#include <array>
#include <functional>
#include <string>
#include <vector>

enum class Smoothing
{
    none,
    octave48,
    octave24,
    octave12,
    octave6,
    octave3,
    octave1
};

constexpr int numSmoothings = 7;

// Width of the band in octaves (the grid cell for none).
double smoothingOctaves (Smoothing s);
// "None", "1/48 octave" .. "1/1 octave".
const char* smoothingName (Smoothing s);

constexpr int gridPointsPerOctave = 96;
constexpr double gridLowestHz = 10.0;
constexpr double minimumPeakToNoiseDb = 40.0;

struct ResponseFigures
{
    float peak = 0.0f;            // largest |h|
    float peakDbfs = -300.0f;     // -300 for a silent response
    int peakSample = 0;
    double peakMs = 0.0;
    float noiseFloorDb = -300.0f;
    float peakToNoiseDb = 0.0f;
    bool lowPeakToNoise = false;  // peakToNoiseDb below minimumPeakToNoiseDb
};

// Smallest and largest sample over blocks of 2^(firstLevelShift + level) samples.
struct SampleEnvelope
{
    static constexpr int firstLevelShift = 6;   // blocks of 64 samples and up
    std::vector<std::vector<float>> minimum, maximum;
};

struct FrequencyCurves
{
    std::vector<float> magnitudeDb, phaseDegrees, groupDelaySamples;
    std::vector<float> arrivalPhaseDegrees;   // at the figures' peakSample
};

struct ResponseView
{
    ResponseFigures figures;
    SampleEnvelope envelope;
    std::array<FrequencyCurves, numSmoothings> curves;   // indexed by Smoothing
};

struct ResponseSetViews
{
    int sampleRate = 0;
    float setPeak = 0.0f;              // largest |h| of the whole set, the ETC's 0 dB
    std::vector<float> frequencies;    // the grid, Hz
    std::vector<ResponseView> responses;
    bool complete = false;             // false when stopped or out of memory
};

// ---- the pieces, each usable on its own ------------------------------------------------------

// Next power of two at least count (and at least 2).
int spectrumSize (int count);

// The packed spectrum (layout of realFftForward) of samples zero-padded to n floats; false
// when the transform could not run.
bool computePackedSpectrum (const float* samples, int count, int n, std::vector<float>& packed);

// 96 points per octave from 10 Hz to sampleRate / 2.
std::vector<float> frequencyGrid (int sampleRate);

// The curves on the grid from a packed spectrum of size n, at every smoothing; the arrival
// phase with arrivalSample's delay taken out.
std::array<FrequencyCurves, numSmoothings> smoothedCurves (const std::vector<float>& packed, int n,
                                                           int sampleRate,
                                                           const std::vector<float>& frequencies,
                                                           int arrivalSample = 0);

// stationaryNoise: the measurement's range when known; else it is found from the samples.
ResponseFigures responseFigures (const float* samples, int count, int sampleRate,
                                 const SampleRange* stationaryNoise = nullptr);

SampleEnvelope sampleEnvelope (const float* samples, int count);

// Smallest and largest sample of every column when samples [first, last) are spread over
// `columns` columns (columns without a sample repeat their neighbour's), read from the
// envelope wherever a column spans a whole block. first/last are clamped to the samples.
void decimateMinMax (const float* samples, int count, const SampleEnvelope& envelope,
                     double first, double last, int columns, std::vector<float>& minimum,
                     std::vector<float>& maximum);

// The energy-time curve of each column in dB relative to reference (-300 for silence).
std::vector<float> decimateEtcDb (const float* samples, int count, const SampleEnvelope& envelope,
                                  double first, double last, int columns, float reference);

// The time span (ms from the response's first sample) an impulse-response view opens on: from
// arrivalLeadMs before the peak, so that the rise and any pre-ringing show, to where the decay
// has ended (decayEndSeconds after the peak, at least minimumDecayMs), or to the response's end
// when nothing is known of its decay (decayEndSeconds not finite). Always within the response.
constexpr double arrivalLeadMs = 3.0, minimumDecayMs = 20.0;
struct TimeSpanMs
{
    double from, to;
};
TimeSpanMs arrivalSpanMs (int peakSample, int count, double sampleRate, double decayEndSeconds);

// Subtracts the calibration from the magnitude and phase of curves on the grid (the group
// delay is left as measured).
void applyCalibration (const Calibration& calibration, const std::vector<float>& frequencies,
                       std::array<FrequencyCurves, numSmoothings>& curves);

// Makes a phase curve on the grid continuous: every step between neighbours brought within
// half a turn by whole turns, from the first point on.
void unwrapDegrees (std::vector<float>& degrees);

// The phase a plot shows: the arrival phase (arrivalSamples taken out) unwrapped, then turned
// to have removedSamples taken out instead (0: the phase as measured, with the sound's travel
// time as its straight line).
std::vector<float> displayedPhaseDegrees (const std::vector<float>& arrivalPhaseDegrees, const std::vector<float>& frequencies,
                                          int sampleRate, double arrivalSamples, double removedSamples);

// ---- the whole set -------------------------------------------------------------------------------

// All views of a set, the responses spread over the worker threads (parallelFor). When
// stopRequested returns true, responses not yet started are left out and complete is false.
ResponseSetViews computeResponseViews (const MeasuredResponseSet& set,
                                       const std::function<bool()>& stopRequested = {});

// Comma-separated text of the magnitude and phase of the chosen responses at the chosen
// smoothing: a header row in plain ASCII ("frequency_hz", then "<name> dB" and "<name> degrees"
// for each, the name as asciiHeaderText spells it),
// then one row per grid frequency.
std::string magnitudePhaseCsv (const MeasuredResponseSet& set, const ResponseSetViews& views,
                               const std::vector<int>& chosen, Smoothing smoothing);
