// Calibration files read line by line, the correction interpolated between their points, and
// the minimum-phase filter that corrects a response by them.
#include "analysis/Calibration.h"

#include "analysis/Convolution.h"
#include "analysis/Fft.h"
#include "common/HookedAlloc.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <fstream>
#include <new>
#include <sstream>

namespace
{
bool isSeparator (char c)
{
    return c == ' ' || c == '\t' || c == ',' || c == ';';
}

// Strips spaces and tabs only; a carriage return has to be removed before.
std::string trimmed (const std::string& line)
{
    const auto first = line.find_first_not_of (" \t");
    if (first == std::string::npos)
        return {};
    const auto last = line.find_last_not_of (" \t");
    return line.substr (first, last - first + 1);
}

// The word must be given in lower case, since only the text is lowered. The cast matters because
// tolower is undefined for negative char values.
bool startsWithNoCase (const std::string& text, size_t at, const char* word)
{
    const size_t n = std::strlen (word);
    if (text.size() < at + n)
        return false;
    for (size_t k = 0; k < n; ++k)
        if (std::tolower (static_cast<unsigned char> (text[at + k])) != word[k])
            return false;
    return true;
}

// One number at text[at...] (a leading '+' taken too); false when there is none. Read in the
// C way whatever the locale, so that a decimal point is a point.
bool readNumber (const std::string& text, size_t& at, double& value)
{
    const char* begin = text.data() + at;
    const char* end = text.data() + text.size();
    // from_chars accepts a minus sign but not a plus, so the plus is stepped over by hand.
    if (begin < end && *begin == '+')
        ++begin;
    const auto [next, problem] = std::from_chars (begin, end, value);
    if (problem != std::errc() && problem != std::errc::result_out_of_range)
        return false;
    // The position moves only on success, to just past the number; the caller checks what follows.
    at = static_cast<size_t> (next - text.data());
    return true;
}

// "Sens Factor", then '=' or ':' (or neither), then the number; true with the value when the
// line is one, problem set when it is one without a number.
bool readSensitivity (const std::string& line, double& value, bool& problem)
{
    size_t at = 0;
    if (! startsWithNoCase (line, at, "sens"))
        return false;
    at += 4;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t'))
        ++at;
    if (! startsWithNoCase (line, at, "factor"))
        return false;
    at += 6;
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t' || line[at] == '=' || line[at] == ':'))
        ++at;
    // Reading stops where the number ends, so "=-1.23dB" gives -1.23. True is returned even
    // without a number, so that the caller refuses the line instead of trying it as a point.
    problem = ! readNumber (line, at, value) || ! std::isfinite (value);
    return true;
}

// The member pointer selects dB or degrees, so both follow the same rule. The points must have
// positive, strictly rising frequencies, which parseCalibration enforces.
double interpolate (const std::vector<CalibrationPoint>& points, double hz, double CalibrationPoint::*field)
{
    if (points.empty())
        return 0.0;
    // Written as a negation so that NaN also ends here. It keeps 0 Hz away from the logarithm
    // below as well.
    if (! (hz > points.front().hz))
        return points.front().*field;
    if (hz >= points.back().hz)
        return points.back().*field;
    // The two range checks above guarantee that the point found is neither the first nor past the
    // end, so it has a neighbour below.
    const auto above = std::upper_bound (points.begin(), points.end(), hz,
                                         [] (double f, const CalibrationPoint& p) { return f < p.hz; });
    const auto& b = *above;
    const auto& a = *(above - 1);
    // The position between the points on a logarithmic axis: with 0 dB at 100 Hz and 4 dB at 10000
    // Hz, 1000 Hz gives t = 0.5 and so 2 dB.
    const double t = std::log (hz / a.hz) / std::log (b.hz / a.hz);
    return a.*field + t * (b.*field - a.*field);
}

CalibrationResult refused (const std::string& name, int line, const std::string& why)
{
    CalibrationResult result;
    result.error = { FailureCode::badInput, "Calibration file " + name
                                                + (line > 0 ? ", line " + std::to_string (line) : std::string())
                                                + ": " + why };
    return result;
}
} // namespace

double Calibration::dbAt (double hz) const
{
    return interpolate (points, hz, &CalibrationPoint::db);
}

double Calibration::degreesAt (double hz) const
{
    return interpolate (points, hz, &CalibrationPoint::degrees);
}

std::string Calibration::fileName() const
{
    const auto slash = path.find_last_of ('/');
    return slash == std::string::npos ? path : path.substr (slash + 1);
}

// The first bad line refuses the whole text. Each line is cleaned, tried as a sensitivity, skipped
// if it is a comment, and otherwise read as a point; the phases are settled once all points are
// known.
CalibrationResult parseCalibration (const std::string& text, const std::string& name)
{
    CalibrationResult result;
    auto& calibration = result.calibration;
    calibration.path = name;

    std::istringstream lines (text);
    std::string raw;
    int lineNumber = 0;
    int phases = 0;
    while (std::getline (lines, raw))
    {
        ++lineNumber;
        // Left in place, the mark would stick to the first number and make that line unreadable.
        if (lineNumber == 1 && raw.compare (0, 3, "\xEF\xBB\xBF") == 0)
            raw.erase (0, 3);
        // getline splits at LF only, so a CR LF file leaves the CR here, and trimmed would not
        // remove it.
        if (! raw.empty() && raw.back() == '\r')
            raw.pop_back();
        std::string line = trimmed (raw);
        if (line.empty())
            continue;

        const bool comment = line[0] == '*' || line[0] == '"';
        const std::string content = comment ? trimmed (line.substr (line.find_first_not_of ("*\""))) : line;
        double sensitivity = 0.0;
        bool badSensitivity = false;
        // Tried before comments are skipped, because the sensitivity may stand in a comment line.
        // If several lines give one, the last counts.
        if (readSensitivity (content, sensitivity, badSensitivity))
        {
            if (badSensitivity)
                return refused (name, lineNumber, "the Sens Factor is not a number");
            calibration.sensitivityDb = sensitivity;
            continue;
        }
        if (comment)
            continue;

        double numbers[3] = {};
        int count = 0;
        size_t at = 0;
        while (at < line.size())
        {
            while (at < line.size() && isSeparator (line[at]))
                ++at;
            if (at == line.size())
                break;
            double value = 0.0;
            // Checked before the value is stored, so the array of three cannot overflow. A decimal
            // comma ends here: "1000,5 -3,2" reads as 1000, 5, -3 and then a fourth number.
            if (count == 3)
                return refused (name, lineNumber, "more than three numbers (frequency, dB, phase)");
            // A number must end at a separator or the line's end, so "3dB" is refused here
            // although the Sens Factor allows a unit.
            if (! readNumber (line, at, value) || (at < line.size() && ! isSeparator (line[at])))
                return refused (name, lineNumber, "not a line of numbers: \"" + line + "\"");
            if (! std::isfinite (value))
                return refused (name, lineNumber, "a number that is not finite");
            numbers[count++] = value;
        }
        if (count < 2)
            return refused (name, lineNumber, "a frequency without a dB value");

        const CalibrationPoint point { numbers[0], numbers[1], count == 3 ? numbers[2] : 0.0 };
        if (! (point.hz > 0.0))
            return refused (name, lineNumber, "the frequency is not above 0 Hz");
        // Equal frequencies are refused too: interpolate divides by the logarithm of their ratio,
        // which would be zero.
        if (! calibration.points.empty() && ! (point.hz > calibration.points.back().hz))
            return refused (name, lineNumber, "the frequencies do not rise (each must be above the one before)");
        calibration.points.push_back (point);
        phases += count == 3 ? 1 : 0;
    }

    if (calibration.points.empty())
        return refused (name, 0, "no frequency and dB values in it");

    // The phase counts only when every point has one; it is unwrapped so that the
    // interpolation between two points takes the short way.
    calibration.hasPhase = phases == static_cast<int> (calibration.points.size());
    // Has to run in rising order, as each phase is compared with the already unwrapped one before
    // it. With 170 and then -170 the difference is -340, which rounds to -1 turn, so the second
    // becomes 190, a step of 20 degrees.
    for (size_t k = 0; k < calibration.points.size(); ++k)
    {
        auto& degrees = calibration.points[k].degrees;
        if (! calibration.hasPhase)
            degrees = 0.0;
        else if (k > 0)
            degrees -= 360.0 * std::round ((degrees - calibration.points[k - 1].degrees) / 360.0);
    }
    result.ok = true;
    return result;
}

CalibrationResult readCalibrationFile (const std::string& path)
{
    // Opened as binary so that the bytes reach the parser unchanged; it deals with the line ends
    // itself.
    std::ifstream file (path, std::ios::binary);
    if (! file)
        return refused (path, 0, std::string ("cannot be read (") + std::strerror (errno) + ")");
    std::ostringstream text;
    // An empty file adds nothing to the text and is then refused by the parser for having no
    // points.
    text << file.rdbuf();
    if (file.bad())
        return refused (path, 0, "cannot be read");
    return parseCalibration (text.str(), path);
}

// Only the dB values shape the filter; the file's phase and sensitivity are not used. The result
// has n samples, and n depends on the sample rate alone.
std::vector<float> calibrationCorrectionFilter (const Calibration& calibration, int sampleRate)
{
    if (sampleRate <= 0 || calibration.points.empty())
        return {};
    // A bin of at most about 1 Hz: the lowest points of a file (often 10 or 20 Hz) fall on bins of their own.
    int n = 4096;
    // 48000 Hz gives n = 65536 and bins of about 0.73 Hz. The cap of 2^22 bounds the memory at
    // very high rates.
    while (n < sampleRate && n < (1 << 22))
        n *= 2;

    try
    {
        // log |C(f)| of the correction, C = 1 / calibration, its boost limited (see the header).
        std::vector<float> cepstrum (static_cast<size_t> (n), 0.0f);
        const auto logGain = [&] (int k)
        {
            // The sign is turned because the filter undoes the calibration: -30 dB in the file
            // would ask for +30 and gets 20. Cuts are not limited.
            const double db = std::min (-calibration.dbAt (static_cast<double> (k) * sampleRate / n),
                                        maximumCorrectionBoostDb);
            // Decibels to natural logarithm, so that exp restores the gain later: 20 dB becomes
            // about 2.303, a factor of 10.
            return static_cast<float> (db * std::log (10.0) / 20.0);
        };
        // In the packed spectrum the first two floats are the real bins 0 and n/2; real and
        // imaginary pairs follow from index 2.
        cepstrum[0] = logGain (0);
        cepstrum[1] = logGain (n / 2);
        for (int k = 1; k < n / 2; ++k)
            cepstrum[static_cast<size_t> (2 * k)] = logGain (k);   // real: a zero-phase log spectrum
        if (! realFftInverse (cepstrum.data(), n))
            return {};

        // The real cepstrum folded onto its causal half gives the minimum-phase log spectrum.
        for (int m = 1; m < n / 2; ++m)
        {
            // The cepstrum is symmetric, so doubling one half and clearing its mirror keeps the
            // log magnitude and adds the matching phase. Samples 0 and n/2 are their own mirrors
            // and stay as they are.
            cepstrum[static_cast<size_t> (m)] *= 2.0f;
            cepstrum[static_cast<size_t> (n - m)] = 0.0f;
        }
        if (! realFftForward (cepstrum.data(), n))
            return {};

        // exp of the complex log spectrum, then back to samples.
        std::vector<float>& spectrum = cepstrum;
        // Bins 0 and n/2 are real, so they need no angle.
        spectrum[0] = std::exp (spectrum[0]);
        spectrum[1] = std::exp (spectrum[1]);
        for (int k = 1; k < n / 2; ++k)
        {
            // Both parts are read before either is overwritten, since the work is done in place:
            // exp(a + ib) is exp(a) times cos b and sin b.
            const double magnitude = std::exp (static_cast<double> (spectrum[static_cast<size_t> (2 * k)]));
            const double angle = spectrum[static_cast<size_t> (2 * k + 1)];
            spectrum[static_cast<size_t> (2 * k)] = static_cast<float> (magnitude * std::cos (angle));
            spectrum[static_cast<size_t> (2 * k + 1)] = static_cast<float> (magnitude * std::sin (angle));
        }
        if (! realFftInverse (spectrum.data(), n))
            return {};
        return spectrum;
    }
    catch (const std::bad_alloc&)
    {
        return {};
    }
}

// Accepts the empty filter of a failed calibrationCorrectionFilter and reports false. On any
// failure the samples are unchanged, because the convolution goes to a block of its own.
bool applyCorrectionFilter (const std::vector<float>& filter, float* samples, int length)
{
    if (length <= 0)
        return true;
    if (filter.empty())
        return false;
    int outLength = 0;
    float* corrected = fftConvolve (filter.data(), static_cast<int> (filter.size()), samples, length, outLength);
    if (corrected == nullptr)
        return false;
    // The convolution is longer than the input by the filter length minus 1; that tail is dropped
    // and the start is not shifted.
    std::copy (corrected, corrected + std::min (length, outLength), samples);
    // The block comes from the hooked allocator in fftConvolve, so it must go back through
    // hookedFree.
    hookedFree (corrected);
    return true;
}
