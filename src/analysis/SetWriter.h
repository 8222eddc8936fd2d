#pragma once
// The writer of a run's files: every file under a temporary name beside its target, the whole
// set renamed into place once all are complete, so that a run that fails or is stopped leaves
// the folder as it was. The responses go out in the chosen organisation (one file, one per
// output, one per response), the harmonic sets beside them, then the acoustics table.
#include "analysis/AcousticsCsv.h"
#include "analysis/OutputNaming.h"
#include "analysis/OutputWriters.h"
#include "analysis/ResponseSet.h"
#include "analysis/RoomAcoustics.h"
#include "analysis/StagedFiles.h"

#include <string>
#include <vector>

struct HarmonicSets;

struct SetWriter
{
    const MeasurementParams& params;
    const OutputSettings& output;
    const PipelineControl& control;
    PipelineResult& result;
    int filesToWrite = 1;
    std::string nameSuffix {};   // put before the extension of every name: "_H2" for harmonic 2
    StagedFiles staged {};
    int filesWritten = 0;

    // A stop between two files takes back the ones already written: a run is written whole
    // or not at all.
    bool stopped()
    {
        if (! stopRequestedBy (control))
            return false;
        staged.discard();
        result.error = { FailureCode::cancelled, analysisStoppedMessage };
        return true;
    }

    void countWritten()
    {
        ++filesWritten;
        if (control.progress)
            control.progress (analysisShare + (1.0 - analysisShare) * static_cast<double> (filesWritten) / filesToWrite);
    }

    // The temporary for path, or empty with the error set.
    std::string stage (const std::string& path)
    {
        std::string temporary, reason;
        if (! staged.add (path, temporary, reason))
        {
            result.error = { FailureCode::cannotCreateFile, "Error creating file " + path + " : " + reason };
            return {};
        }
        return temporary;
    }

    bool write (const std::string& responsePath, const float* const* channels, int frames, int numChannels)
    {
        if (stopped())
            return false;

        const auto path = companionFile (responsePath, nameSuffix);
        result.writtenNames.push_back (fileNameOf (path));
        const auto temporary = stage (path);
        if (temporary.empty())
            return false;

        static constexpr int bitsOfFormat[] = { 0, 16, 24, 32 };
        const bool written = output.formatIndex == 0
                                 ? writeTextFile (temporary, channels, frames, numChannels, result.error, path)
                                 : writeWavFile (temporary, channels, frames, numChannels, params.sampleRate,
                                                 bitsOfFormat[output.formatIndex], result.error, path);
        if (written)
            countWritten();
        return written;
    }

    bool writeText (const std::string& path, const std::string& text)
    {
        if (stopped())
            return false;
        result.writtenNames.push_back (fileNameOf (path));
        const auto temporary = stage (path);
        if (temporary.empty())
            return false;
        const bool written = writeTextBytes (temporary, text, result.error, path);
        if (written)
            countWritten();
        return written;
    }

    // Puts the whole set in place; false (the error set, nothing of the set left) when it cannot.
    bool commit()
    {
        if (stopped())
            return false;
        std::string failedPath, reason;
        if (staged.commit (failedPath, reason))
            return true;
        result.error = { FailureCode::cannotWriteFile, "Error writing file " + failedPath + " : " + reason };
        return false;
    }
};

// The set in the chosen organisation; false when a file failed or the run was stopped.
bool writeOrganised (const ResponseSet& set, SetWriter& writer, const std::string& extension);

// How many files writeOrganised writes for a set of these outputs and responses, or for the set.
int filesPerSet (int numOutputs, int numResponses, int outFileFmt);
int filesPerSet (const ResponseSet& set, int outFileFmt);

// The harmonic sets beside the linear one, "_H2" ... after each file's name.
bool writeHarmonicSets (const HarmonicSets& sets, SetWriter& writer, const std::string& extension);

// The room-acoustic parameters of every response as "<file>_acoustics.csv".
bool writeAcousticsTable (const ResponseSet& set, const std::vector<RoomAcoustics>& acoustics, SetWriter& writer);
