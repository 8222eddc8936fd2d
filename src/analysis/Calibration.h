#pragma once
// Calibration files: the measured response of a measurement microphone or an interface, as
// the makers ship them, and the correction of responses by it.
//
// The text format
//   One point a line: "frequency dB" or "frequency dB phase", the phase in degrees. The
//   numbers are separated by spaces, tabs, commas or semicolons, with a decimal point (a
//   decimal comma gives a line of more than three numbers, which is refused rather than
//   misread). Frequencies in Hz, above 0, strictly ascending.
//   Lines starting with '*' or '"' are comments; blank lines are skipped. A line (comment
//   or not) that starts with "Sens Factor" gives the sensitivity: "Sens Factor =-1.23dB",
//   case and spacing free, and anything after the number (", SERNO: 123") is ignored. It
//   is an overall level figure, kept as a number; the response is not changed by it.
//   A UTF-8 byte order mark and CR LF line ends are taken as they come.
//   A file without any point, or with a line that breaks these rules, is refused; the text
//   names the line.
//
// Between the points the correction is linear in dB (and in degrees) over the logarithm
// of the frequency; below the first point and above the last it holds their values. A
// file's phase is unwrapped on reading, so that a step over +-180 degrees is not taken the
// long way round.
#include "common/Failure.h"

#include <optional>
#include <string>
#include <vector>

struct CalibrationPoint
{
    double hz = 0.0, db = 0.0, degrees = 0.0;
};

struct Calibration
{
    std::string path;                       // as given; the window and the summaries name its file
    std::vector<CalibrationPoint> points;   // ascending frequencies, at least one
    bool hasPhase = false;                  // every point gave a phase (else all are 0)
    std::optional<double> sensitivityDb;    // the "Sens Factor", when the file gives one

    double dbAt (double hz) const;
    double degreesAt (double hz) const;
    std::string fileName() const;           // the path after its last '/'
};

struct CalibrationResult
{
    bool ok = false;
    Calibration calibration;
    Failure error;   // badInput for a malformed text, a file failure for one that cannot be read
};

// The calibration of a text; name is the file's, for the messages.
CalibrationResult parseCalibration (const std::string& text, const std::string& name);

// Reads and parses a file.
CalibrationResult readCalibrationFile (const std::string& path);

// The largest boost the correction filter gives (dB): a deep notch in a file is corrected by
// at most this much, so that noise there is not raised without bound.
constexpr double maximumCorrectionBoostDb = 20.0;

// The minimum-phase filter whose magnitude is the inverse of the calibration's (boosts
// limited as above), for a sample rate: the real-cepstrum method on a grid of n bins (n a
// power of two, fine enough for the lowest points of a file). Empty when it cannot be made.
std::vector<float> calibrationCorrectionFilter (const Calibration& calibration, int sampleRate);

// Convolves one response with the filter in place, keeping its length. False when memory ran out.
bool applyCorrectionFilter (const std::vector<float>& filter, float* samples, int length);
