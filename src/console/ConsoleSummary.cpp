#include "console/ConsoleSummary.h"

#include "analysis/OutputNaming.h"
#include "console/JsonText.h"
#include "console/MeasurementOptions.h"

#include <cstdio>
#include <ostream>

ConsoleSummary summariseAnalysis (const PipelineResult& result, const OutputSettings& output)
{
    ConsoleSummary s;
    s.summary = result.summary;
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

std::vector<ClippedInput> countClipping (const MeasurementParams& p, const RecordingView& rec)
{
    std::vector<ClippedInput> clipping;
    for (int i = 0; i < p.numRecChan; ++i)
        for (int o = 0; o < p.numPlayChan; ++o)
        {
            const long long first = p.initDelaySamples + static_cast<long long> (o) * rec.slotSamples;
            const long long end = std::min<long long> (first + rec.slotSamples, rec.totalSamples);
            long long count = 0;
            for (long long k = std::max (0LL, first); k < end; ++k)
            {
                const int v = rec.recordBuffer[k * rec.numDeviceInputs + i];
                count += (v == 32767 || v == -32768) ? 1 : 0;
            }
            if (count > 0)
                clipping.push_back ({ i, o, count });
        }
    return clipping;
}

std::string clippingWarning (const ClippedInput& c)
{
    return "Input " + std::to_string (c.input + 1) + " reached full scale in " + std::to_string (c.samples)
           + (c.samples == 1 ? " sample" : " samples") + " while output " + std::to_string (c.output + 1) + " played";
}

void removeWrittenFiles (const std::vector<std::string>& names, const OutputSettings& output)
{
    const auto folder = outputDirectory (output.dirText);
    for (const auto& name : names)
        std::remove ((folder + "/" + name).c_str());
}

void addSummaryFields (JsonObject& json, const ConsoleSummary& s)
{
    json.add ("files", s.files);
    if (s.normalised)
        json.add ("gainDb", s.gainDb);
    else
        json.addNull ("gainDb");
    if (s.cropped)
        json.addRaw ("crop", JsonObject().add ("startSeconds", s.cropStartSeconds).add ("lengthSeconds", s.cropLengthSeconds).text());
    else
        json.addNull ("crop");
    json.add ("dropouts", s.dropouts);

    std::vector<std::string> clips;
    for (const auto& c : s.clipping)
        clips.push_back (JsonObject().add ("input", c.input + 1).add ("output", c.output + 1).add ("samples", c.samples).text());
    json.addRaw ("clipping", jsonArray (clips));
    json.add ("warnings", s.warnings);
    json.add ("summary", s.summary);
}

void printSummary (std::ostream& out, const ConsoleSummary& s)
{
    for (const auto& warning : s.warnings)
        out << "Warning: " << warning << "\n";
    out << s.summary << "\n";
    for (const auto& file : s.files)
        out << "  " << file << "\n";
}
