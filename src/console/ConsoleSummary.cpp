#include "console/ConsoleSummary.h"

#include "analysis/OutputNaming.h"
#include "analysis/StagedFiles.h"
#include "console/Json.h"
#include "console/MeasurementOptions.h"

#include <algorithm>
#include <map>
#include <cstdio>
#include <ostream>

ConsoleSummary summariseAnalysis (const PipelineResult& result, const OutputSettings& output)
{
    ConsoleSummary s;
    s.summary = result.summary;
    s.warnings = result.warnings;   // an input without a signal: the files stand, the user is told
    // A run that succeeded with a calibration file has read it (a file it cannot use fails the run).
    s.calibrationFile = output.calibrationFile;
    s.responsesCalibrated = ! output.calibrationFile.empty() && output.calibrateResponses;
    s.timeZeroSamples = result.timeZeroSamples;
    s.latencySamples = result.referenceLatencies;
    const auto folder = outputDirectory (output.dirText);
    for (const auto& name : result.writtenNames)
        s.files.push_back (folder + (folder.empty() || folder.back() == '/' ? "" : "/") + name);

    // The analysis reports its figures in its summary only; they are read back from there.
    double gain = 0.0, length = 0.0, start = 0.0;
    if (const auto at = result.summary.find ("Applied "); at != std::string::npos
        && std::sscanf (result.summary.c_str() + at, "Applied %lf dB normalization gain.", &gain) == 1)
    {
        s.normalised = true;
        s.gainDb = gain;
    }
    if (const auto at = result.summary.find ("Cropped to "); at != std::string::npos
        && std::sscanf (result.summary.c_str() + at, "Cropped to %lf sec starting at %lf sec.", &length, &start) == 2)
    {
        s.cropped = true;
        s.cropLengthSeconds = length;
        s.cropStartSeconds = start;
    }
    return s;
}

std::vector<ClippedInput> countClipping (const MeasurementParams& p, long long slot,
                                         const std::vector<std::vector<int>>& clippedFrames, long long timelineStart)
{
    std::vector<ClippedInput> clipping;
    for (int i = 0; i < p.numRecChan && i < static_cast<int> (clippedFrames.size()); ++i)
        for (int o = 0; o < p.numPlayChan; ++o)
        {
            const long long first = timelineStart + p.initDelaySamples + o * slot;
            const auto& frames = clippedFrames[static_cast<std::size_t> (i)];
            const auto count = std::lower_bound (frames.begin(), frames.end(), first + slot)
                               - std::lower_bound (frames.begin(), frames.end(), first);
            if (count > 0)
                clipping.push_back ({ i, o, static_cast<long long> (count) });
        }
    return clipping;
}

Warning clippingWarning (const ClippedInput& c)
{
    return { WarningCode::clipping, "Warning: input " + std::to_string (c.input + 1) + " clipped (" + std::to_string (c.samples)
                                        + " samples at full scale) during the signal of output " + std::to_string (c.output + 1)
                                        + ". Lower the level and record again." };
}

std::string sameFileError (const std::vector<NamedFile>& outputs, const std::vector<NamedFile>& inputs)
{
    std::map<std::string, const NamedFile*> inputFiles, outputFiles;
    for (const auto& input : inputs)
        inputFiles.emplace (fileIdentity (input.path), &input);

    for (const auto& output : outputs)
    {
        const auto identity = fileIdentity (output.path);
        if (const auto found = inputFiles.find (identity); found != inputFiles.end())
            return output.role + " " + output.path + " is the same file as " + found->second->role + " "
                   + found->second->path + ": it would be overwritten";
        if (const auto [found, added] = outputFiles.emplace (identity, &output); ! added)
            return output.role + " " + output.path + " is the same file as " + found->second->role + " "
                   + found->second->path + ": one would overwrite the other";
    }
    return {};
}

std::vector<NamedFile> responseFiles (const MeasurementParams& params, const OutputSettings& output)
{
    std::vector<NamedFile> files;
    for (auto& path : plannedOutputFiles (params, output))
        files.push_back ({ "the output", std::move (path) });
    return files;
}

std::string unwritableFileError (const std::vector<NamedFile>& outputs)
{
    for (const auto& output : outputs)
        if (auto problem = writeProblem (output.path); ! problem.empty())
            return "cannot write " + output.path + ": " + problem;
    return {};
}

void addSummaryFields (JsonObject& json, const ConsoleSummary& s)
{
    json.add ("files", s.files);
    if (s.normalised)
        json.add ("gainDb", s.gainDb);
    else
        json.addNull ("gainDb");
    if (s.cropped)
        json.add ("crop", JsonObject().add ("startSeconds", s.cropStartSeconds).add ("lengthSeconds", s.cropLengthSeconds));
    else
        json.addNull ("crop");
    json.add ("dropouts", s.dropouts);
    std::vector<int> repeated;
    for (const int output : s.repeatedOutputs)
        repeated.push_back (output + 1);
    json.add ("repeatedOutputs", repeated);

    std::vector<JsonObject> clips;
    for (const auto& c : s.clipping)
        clips.push_back (JsonObject().add ("input", c.input + 1).add ("output", c.output + 1).add ("samples", c.samples));
    json.add ("clipping", clips);
    json.add ("warnings", warningTexts (s.warnings));
    if (s.timeZeroSamples >= 0)
    {
        json.add ("timeZeroSamples", s.timeZeroSamples);
        std::vector<JsonObject> latencies;
        for (std::size_t o = 0; o < s.latencySamples.size(); ++o)
            latencies.push_back (JsonObject().add ("output", static_cast<int> (o) + 1).add ("samples", s.latencySamples[o]));
        json.add ("latency", latencies);
    }
    json.add ("summary", s.summary);
    if (s.calibrationFile.empty())
        json.addNull ("calibration");
    else
        json.add ("calibration", JsonObject().add ("file", s.calibrationFile).add ("responsesCorrected", s.responsesCalibrated));
}

void printSummary (std::ostream& out, const ConsoleSummary& s)
{
    for (const auto& warning : s.warnings)
        out << warning.text << "\n";
    out << s.summary << "\n";
    if (! s.calibrationFile.empty())
        out << "Calibration file: " << s.calibrationFile
            << (s.responsesCalibrated ? " (the written responses are corrected by it)\n"
                                      : " (the written responses are not corrected by it)\n");
    for (const auto& file : s.files)
        out << "  " << file << "\n";
}
