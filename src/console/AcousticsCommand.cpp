// quorvel acoustics: the room-acoustic parameters of an impulse-response file, per channel
// and octave band, as the results window's table shows them for an opened file.
#include "analysis/AcousticsCsv.h"
#include "analysis/ResponseFile.h"
#include "analysis/RoomAcoustics.h"
#include "analysis/StagedFiles.h"
#include "console/AcousticsReport.h"
#include "console/Commands.h"
#include "console/CommandLine.h"
#include "console/Json.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sys/stat.h>

namespace
{
const char* const command = "acoustics";

std::vector<OptionSpec> optionSpecs()
{
    return {
        { "csv", 0, "FILE", "also write the table as comma-separated values to FILE" },
        { "json", 0, nullptr, "print the parameters as one JSON object" },
        { "help", 'h', nullptr, "show this help" },
    };
}

std::string helpText()
{
    return "Usage: quorvel acoustics [OPTIONS] IR.wav\n"
           "\n"
           "Prints the room-acoustic parameters (ISO 3382-1) of every channel of an impulse\n"
           "response file, in octave bands from 63 Hz to 8 kHz (bands above 0.4 x the sample\n"
           "rate are left out) and broadband: the reverberation times EDT, T20 and T30 in\n"
           "seconds, the clarities C50 and C80 in dB, the definition D50 in %, the centre\n"
           "time Ts in ms and the impulse-to-noise ratio INR in dB. A reverberation time whose\n"
           "evaluation range lies too close to the noise is marked '*'; a value that could\n"
           "not be computed reads '-' (null in the JSON).\n"
           "\n"
           "Options:\n"
           + describeOptions (optionSpecs())
           + "\nExit status: 0 when every channel was analysed, 1 when the file cannot be read,\n"
             "a channel cannot be analysed (the others are still shown) or the CSV file cannot\n"
             "be written, 2 for a usage error.\n";
}
} // namespace

int runAcousticsCommand (const Arguments& arguments, std::ostream& out, std::ostream& err)
{
    ParsedArguments parsed;
    if (const int status = parseCommandLine (command, optionSpecs(), arguments, helpText(), out, err, parsed); status >= 0)
        return status;

    if (parsed.positional.size() != 1)
        return reportUsageError (err, command, parsed.positional.empty() ? "the impulse response (a WAV file) is missing"
                                                                         : "one file, not " + std::to_string (parsed.positional.size()));
    const auto& path = parsed.positional.front();

    const auto* csvPath = parsed.value ("csv");
    if (csvPath != nullptr && (csvPath->empty() || isFolder (*csvPath) || ! isFolder (folderOfPath (*csvPath))))
        return reportUsageError (err, command, "--csv " + (csvPath->empty() ? std::string ("''") : *csvPath)
                                                  + (isFolder (*csvPath) ? ": a folder, not a file" : ": no such folder"));

    if (csvPath != nullptr && sameFile (*csvPath, path))
        return reportUsageError (err, command, "--csv " + *csvPath + " is the same file as the impulse response " + path
                                                  + ": it would be overwritten");

    // The reader says "Can't open" for every failure of the system's open; a missing file and
    // a folder are told apart here, as for a recording.
    struct stat info {};
    if (stat (path.c_str(), &info) != 0 || S_ISDIR (info.st_mode))
        return reportFailure (err, command, "cannot read " + path + ": "
                                                + (S_ISDIR (info.st_mode) ? "it is a folder" : std::strerror (errno)));

    const auto file = readResponseFile (path);
    if (! file.ok)
        return reportFailure (err, command, "cannot read " + path + ": " + file.error);
    if (file.set.responses.empty() || file.set.responses.front().samples.empty())
        return reportFailure (err, command, path + " holds no samples");

    const auto results = analyseRoomAcoustics (file.set);

    std::vector<std::string> names;
    for (const auto& response : file.set.responses)
        names.push_back (response.name);

    if (csvPath != nullptr)
    {
        std::string error;
        if (! writeCsvFile (*csvPath, acousticsTableCsv (names, results), error))
            return reportFailure (err, command, error);
    }

    const auto frames = file.set.responses.front().samples.size();
    const int rate = file.set.sampleRate;

    if (parsed.has ("json"))
    {
        std::vector<JsonObject> responses;
        for (std::size_t k = 0; k < results.size(); ++k)
            responses.push_back (acousticsJson (names[k], results[k]));
        JsonObject json;
        json.add ("file", path).add ("sampleRate", rate).add ("frames", static_cast<long long> (frames));
        if (csvPath != nullptr)
            json.add ("csv", *csvPath);
        else
            json.addNull ("csv");
        json.add ("responses", responses);
        out << json.text() << "\n";
    }
    else
    {
        char length[64];
        std::snprintf (length, sizeof (length), "%.3f s at %d Hz", rate > 0 ? static_cast<double> (frames) / rate : 0.0, rate);
        out << path << ": " << results.size() << (results.size() == 1 ? " response, " : " responses, ") << length << "\n";
        for (std::size_t k = 0; k < results.size(); ++k)
        {
            out << "\n";
            printAcousticsTable (out, names[k], results[k]);
        }
        if (csvPath != nullptr)
            out << "\nWrote " << *csvPath << "\n";
    }

    int status = exitSuccess;
    for (std::size_t k = 0; k < results.size(); ++k)
        if (! results[k].valid)
            status = reportFailure (err, command, path + ", " + names[k] + ": cannot be analysed: " + results[k].error);
    return status;
}
