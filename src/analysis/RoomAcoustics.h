#pragma once
// Room-acoustic parameters of an impulse response (ISO 3382-1 / 3382-2), broadband and in
// the octave bands 63 Hz - 8 kHz of OctaveFilters.h.
//
//   onset      the first sample whose square reaches 1/100 of the largest (20 dB below the
//              peak), found on the broadband response and used for every band
//   decay      Schroeder's backward integral from the onset, noise handled by Lundeby's
//              method (DecayAnalysis.h); the bands for it are filtered backward
//   EDT        least-squares line over 0 .. -10 dB of the decay curve, -60 dB / slope
//   T20, T30   the same over -5 .. -25 dB and -5 .. -35 dB
//   C50, C80   10 log10 of the energy in the first 50 / 80 ms after the onset over the rest
//   D50        energy in the first 50 ms over all of it (0 .. 1)
//   Ts         centre time: the energy-weighted mean time after the onset
// The energies come from bands filtered forward, with the noise power subtracted and the
// energy beyond Lundeby's crosspoint taken from the late decay line.
//
// The analysis reads a response only as far as its noise is stationary (NoiseRange.h): a
// deconvolved sweep's noise fades towards the end of the response, and a noise level taken
// from there would be far too low, the decay integrated into that fade far too long. Digital
// silence at the end is not noise either.
//
// A reverberation time is flagged when the usable decay (the impulse-to-noise ratio) is less
// than 10 dB beyond the end of its range: EDT needs 20 dB, T20 35 dB, T30 45 dB. A value
// that could not be computed is NaN and flagged; so is the impulse-to-noise ratio when no noise
// could be measured (a response too short, or one whose samples end before the noise shows).
#include <limits>
#include <string>
#include <vector>

struct MeasuredResponseSet;
struct SampleRange;

struct ReverberationTime
{
    double seconds;              // NaN when the curve does not reach the range's end
    double r;                    // correlation coefficient of the curve with the line (near -1)
    bool flagged;                // evaluation range too close to the noise
    // The fitted line over its evaluation range, in the decay curve's terms (seconds after the
    // onset, dB re the curve's start); all NaN with seconds.
    double fromSeconds, toSeconds, fromDb, toDb;
};

struct BandAcoustics
{
    std::string label;           // "63 Hz" ... "8 kHz", or "Broadband"
    double centreHz = 0.0;       // exact mid-band frequency; 0 for broadband
    ReverberationTime edt {}, t20 {}, t30 {};
    double c50Db = 0.0, c80Db = 0.0;
    double d50 = 0.0;            // fraction
    double tsSeconds = 0.0;
    double inrDb = std::numeric_limits<double>::quiet_NaN();   // impulse-to-noise ratio; NaN when not measured
    double truncationSeconds = std::numeric_limits<double>::quiet_NaN();   // Lundeby's crosspoint after the onset
    std::vector<float> decayDb;  // decay curve from the onset in steps of decayStepSeconds, dB re its start
};

struct RoomAcoustics
{
    bool valid = false;
    std::string error;           // why not, when not valid
    double sampleRate = 0.0;
    double onsetSeconds = 0.0;
    double decayStepSeconds = 0.001;
    BandAcoustics broadband;
    std::vector<BandAcoustics> bands;   // octave bands, lowest first
};

// The parameters of one response of count samples. stationaryNoise: the samples over which its
// noise is stationary when the measurement tells (NoiseRange.h); without it they are found from
// the samples. A sample that is not a finite number makes the result invalid. Besides the
// samples, the analysis needs about four bytes for each of them.
RoomAcoustics analyseRoomAcoustics (const float* samples, int count, double sampleRate,
                                    const SampleRange* stationaryNoise = nullptr);

// Every response of a set (with the set's stationary noise range when it has one), spread over
// parallelFor's threads (at most `threads` of them when it is above 0). A response whose
// analysis cannot have the memory it needs is not valid, and its error says so.
std::vector<RoomAcoustics> analyseRoomAcoustics (const MeasuredResponseSet& set, int threads = 0);
