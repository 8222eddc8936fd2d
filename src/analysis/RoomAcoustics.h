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
// A reverberation time is flagged when the usable decay (the impulse-to-noise ratio) is less
// than 10 dB beyond the end of its range: EDT needs 20 dB, T20 35 dB, T30 45 dB. A value
// that could not be computed is NaN and flagged.
#include <string>
#include <vector>

struct MeasuredResponseSet;

struct ReverberationTime
{
    double seconds;              // NaN when the curve does not reach the range's end
    double r;                    // correlation coefficient of the curve with the line (near -1)
    bool flagged;                // evaluation range too close to the noise
};

struct BandAcoustics
{
    std::string label;           // "63 Hz" ... "8 kHz", or "Broadband"
    double centreHz = 0.0;       // exact mid-band frequency; 0 for broadband
    ReverberationTime edt {}, t20 {}, t30 {};
    double c50Db = 0.0, c80Db = 0.0;
    double d50 = 0.0;            // fraction
    double tsSeconds = 0.0;
    double inrDb = 0.0;          // impulse-to-noise ratio
    double truncationSeconds = 0.0;  // Lundeby's crosspoint after the onset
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

// The parameters of one response of count samples.
RoomAcoustics analyseRoomAcoustics (const float* samples, int count, double sampleRate);

// Every response of a set, spread over `threads` threads (0: one per processor core).
std::vector<RoomAcoustics> analyseRoomAcoustics (const MeasuredResponseSet& set, int threads = 0);
