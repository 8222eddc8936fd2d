#pragma once
// The acoustics as comma-separated text (RFC 4180: fields with a comma, quote or line break
// are quoted, quotes doubled; lines end in CRLF), for the results window's export, the
// console program and the file written beside a measurement. Numbers are written with '.'
// and six significant digits; a value that does not exist (NaN) is an empty field.
//
// Parameter table, one row per response and band (octave bands lowest first, then broadband):
//   Response, Band, Centre (Hz), EDT (s), EDT r, EDT flagged, T20 (s), T20 r, T20 flagged,
//   T30 (s), T30 r, T30 flagged, C50 (dB), C80 (dB), D50 (%), Ts (ms), INR (dB), Truncation (s)
// with "flagged" 1 or 0. A response that could not be analysed has one row: its name, then
// the reason in the Band field.
//
// Distortion curves, one row per response and excitation frequency:
//   Response, Frequency (Hz), H2 (dB), H3 (dB), H4 (dB), H5 (dB), THD (%), THD (dB)
// A curve's values below the frequency it is valid from are not given, so their fields are
// empty; every row keeps its frequency.
#include "analysis/HarmonicDistortion.h"
#include "analysis/RoomAcoustics.h"
#include "common/Failure.h"

#include <string>
#include <vector>

// names[i] belongs to results[i] (missing names are empty).
std::string acousticsTableCsv (const std::vector<std::string>& names, const std::vector<RoomAcoustics>& results);
std::string distortionCurvesCsv (const std::vector<std::string>& names, const std::vector<DistortionCurves>& curves);

// A header field in plain ASCII, so that every program reads the column names alike: arrows
// become "->" ("L → R" is "L -> R"), accented letters their base letter, common signs a
// spelling of their own ("°" is "deg", "µ" "u"), and any other character "_".
std::string asciiHeaderText (const std::string& utf8);

// Writes text to path as a whole: under a temporary name beside it, renamed into place once
// complete (StagedFiles), so a file that was there is replaced only by a complete one. False
// with error set ("Can't write PATH: reason") when it cannot; nothing is left then.
bool writeCsvFile (const std::string& path, const std::string& text, std::string& error);

// Writes text to path directly (a file of a set StagedFiles puts in place); messages name
// shownPath (path when empty). The failure's code is cannotCreateFile or cannotWriteFile.
bool writeTextBytes (const std::string& path, const std::string& text, Failure& error,
                     const std::string& shownPath = {});
