// quorvel signal: the excitation the window plays, as a WAV file. The timeline is laid out by
// the engine's own buildPlayBuffer, so the file holds exactly the samples the device would
// get: the initial delay, then each output's signal in its own slot on its own channel.
#include "afile/WaveNativeFileOut.h"
#include "analysis/StagedFiles.h"
#include "console/Commands.h"
#include "console/CommandLine.h"
#include "console/Json.h"
#include "console/MeasurementOptions.h"
#include "measure/MeasurementEngine.h"
#include "settings/Defaults.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <ostream>
#include <unistd.h>
#include <vector>

namespace
{
const char* const command = "signal";

std::vector<OptionSpec> optionSpecs()
{
    auto specs = signalOptionSpecs (true);
    static const char* const bitsHelp = helpWithDefault ("sample format: 16-bit, 24-bit or 32-bit float", std::to_string (Defaults::signalFileBits));
    specs.push_back ({ "bits", 0, "16|24|32", bitsHelp });
    specs.push_back ({ "json", 0, nullptr, "print the summary as one JSON object" });
    specs.push_back ({ "help", 'h', nullptr, "show this help" });
    return specs;
}

std::string helpText()
{
    return "Usage: quorvel signal [OPTIONS] FILE.wav\n"
           "\n"
           "Writes the excitation the Quorvel window would play for these settings: the initial\n"
           "delay, then each output's signal in its own time slot, one channel per output.\n"
           "Play it through any device, record the inputs, and turn the recording into\n"
           "impulse responses with 'quorvel deconvolve' and the same options.\n"
           "FILE.wav '-' writes the file to standard output (the summary then goes to\n"
           "standard error).\n"
           "\n"
           "Options:\n"
           + describeOptions (optionSpecs());
}

// Writes frames x channels 16-bit samples as a WAV file of the given bits (at float resolution
// see below). The samples go in
// as 32-bit integers with the sample in the top two bytes, which every format holds exactly:
// 16 and 24 bits keep the top bytes, float divides by 2^31 (the device's s / 32768).
// The file is written at path itself; messages name shownPath.
bool writeSignalTo (const std::string& path, const std::string& shownPath, const EngineState& engine, int rate, int bits,
                    std::string& error)
{
    std::unique_ptr<WaveNativeFileOut> writer (createWaveNativeFileOut());
    if (writer == nullptr)
    {
        error = "not enough memory to write " + shownPath;
        return false;
    }
    if (bits == 32)
        writer->setSampleFormat (formatFloat);
    errno = 0;
    if (! writer->open (path.c_str(), rate, bits, engine.numDeviceOutputs))
    {
        error = "cannot create " + shownPath + ": " + (errno != 0 ? std::strerror (errno) : writer->getErrorText());
        return false;
    }

    constexpr int blockFrames = 8192;
    const auto channels = static_cast<std::size_t> (engine.numDeviceOutputs);
    std::vector<int32_t> block (blockFrames * channels);
    bool written = true;

    std::vector<float> floats (engine.playFloat != nullptr && bits == 32 ? blockFrames * channels : 0);

    for (int first = 0; first < engine.totalSamples && written; first += blockFrames)
    {
        const int count = std::min (blockFrames, engine.totalSamples - first);
        const auto samples = static_cast<std::size_t> (count) * channels;
        if (engine.playFloat != nullptr)
        {
            // Float resolution: a float file holds the samples as played (s / 32768); the
            // integer formats round them to their own grid (a 16-bit step is 256 24-bit ones).
            const float* source = engine.playFloat + static_cast<std::size_t> (first) * channels;
            if (bits == 32)
            {
                for (std::size_t k = 0; k < samples; ++k)
                    floats[k] = source[k] * (1.0f / 32768.0f);
                written = writer->writeFloats (floats.data(), count) == count;
                continue;
            }
            const double step = bits == 16 ? 1.0 : 1.0 / 256.0;
            for (std::size_t k = 0; k < samples; ++k)
            {
                const double v = std::clamp (std::round (source[k] / step) * step, -32768.0, 32767.0 + (1.0 - step));
                block[k] = static_cast<int32_t> (v * 65536.0);
            }
        }
        else
        {
            const int16_t* source = engine.playBuffer + static_cast<std::size_t> (first) * channels;
            for (std::size_t k = 0; k < samples; ++k)
                block[k] = source[k] * 65536;
        }
        written = writer->writeInts (block.data(), count) == count;
    }

    int code = written ? 0 : errno;
    errno = 0;
    written = writer->close() && written;
    code = code != 0 ? code : errno;
    if (! written)
        error = "cannot write " + shownPath + ": " + (code != 0 ? std::strerror (code) : writer->getErrorText());
    return written;
}

// A file at path, put in place only once complete (StagedFiles): an existing file is replaced
// by a whole signal or left as it was.
bool writeSignal (const std::string& path, const EngineState& engine, int rate, int bits, std::string& error)
{
    StagedFiles staged;
    std::string temporary, reason, failedPath;
    if (! staged.add (path, temporary, reason))
    {
        error = "cannot create " + path + ": " + reason;
        return false;
    }
    if (! writeSignalTo (temporary, path, engine, rate, bits, error))
        return false;
    if (! staged.commit (failedPath, reason))
    {
        error = "cannot write " + path + ": " + reason;
        return false;
    }
    return true;
}

// "-": the header needs the file's sizes, which only a file that can be sought in takes; the
// signal is written to a temporary file and then copied, whole, to standard output.
bool writeSignalToStream (std::ostream& out, const EngineState& engine, int rate, int bits, std::string& error)
{
    const char* folder = std::getenv ("TMPDIR");
    std::string pattern = std::string (folder != nullptr && *folder != 0 ? folder : "/tmp") + "/quorvel-signal-XXXXXX";
    const int fd = mkstemp (pattern.data());
    if (fd < 0)
    {
        error = "cannot create a temporary file in " + folderOfPath (pattern) + ": " + std::strerror (errno);
        return false;
    }
    close (fd);

    bool written = writeSignalTo (pattern, "the signal", engine, rate, bits, error);
    if (written)
    {
        std::ifstream in (pattern, std::ios::binary);
        out << in.rdbuf();
        out.flush();
        written = in.good() && out.good();
        if (! written)
            error = "cannot write the signal to standard output";
    }
    unlink (pattern.c_str());
    return written;
}
} // namespace

int runSignalCommand (const Arguments& arguments, std::ostream& out, std::ostream& err)
{
    ParsedArguments parsed;
    if (const int status = parseCommandLine (command, optionSpecs(), arguments, helpText(), out, err, parsed); status >= 0)
        return status;

    if (parsed.positional.size() != 1)
        return reportUsageError (err, command, parsed.positional.empty() ? "the WAV file to write is missing"
                                                                         : "one WAV file to write, not " + std::to_string (parsed.positional.size()));
    const auto& path = parsed.positional.front();

    auto params = defaultMeasurementParams();
    int bitsIndex = (Defaults::signalFileBits - 16) / 8;   // the list below: 16, 24, 32
    for (const auto& problem : { readSignalOptions (parsed, params),
                                 readChoice (parsed, "bits", { "16", "24", "32" }, bitsIndex) })
        if (! problem.empty())
            return reportUsageError (err, command, problem);

    if (auto problem = checkMeasurementParams (params); ! problem.empty())
        return reportUsageError (err, command, problem);

    EngineState engine;
    std::string error;
    if (! buildPlayBuffer (engine, params, params.numPlayChan, 1, error))
        return reportFailure (err, command, error);

    const int bits = 16 + 8 * bitsIndex;
    const bool toStandardOutput = path == "-";
    if (! (toStandardOutput ? writeSignalToStream (out, engine, params.sampleRate, bits, error)
                            : writeSignal (path, engine, params.sampleRate, bits, error)))
        return reportFailure (err, command, error);

    // With the file on standard output, the summary goes where the messages go.
    std::ostream& report = toStandardOutput ? err : out;

    const double seconds = static_cast<double> (engine.totalSamples) / params.sampleRate;
    if (parsed.has ("json"))
    {
        report << JsonObject()
                   .add ("file", path)
                   .add ("type", params.isMls ? "mls" : "sweep")
                   .add ("sampleRate", params.sampleRate)
                   .add ("bits", bits)
                   .add ("outputs", params.numPlayChan)
                   .add ("frames", engine.totalSamples)
                   .add ("seconds", seconds)
                   .add ("delayFrames", params.initDelaySamples)
                   .add ("slotFrames", engine.slotSamples)
                   .text()
            << "\n";
    }
    else
    {
        char numbers[96];
        std::snprintf (numbers, sizeof (numbers), "%.3f s at %d Hz, %d-bit%s", seconds, params.sampleRate, bits,
                       bits == 32 ? " float" : "");
        report << "Wrote " << path << ": " << params.numPlayChan << (params.numPlayChan == 1 ? " output, " : " outputs, ")
            << numbers << "\n";
    }
    return exitSuccess;
}
