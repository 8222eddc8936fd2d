/*
 * Lays a set of responses out as files and adds what was written to the run's summary.
 * writeOrganised picks one of three layouts, and each hands channel pointers to SetWriter::write,
 * which stages the file, records its name and sets the error when it fails. The plain set has to
 * go out first, with nameSuffix empty, because its summary reads writtenNames from the start.
 * Harmonic sets reuse the layouts under a suffix; renaming into place is left to the writer's
 * commit().
 */
#include "analysis/SetWriter.h"

#include "analysis/ResponseExtraction.h"

namespace
{
std::string joinedNames (const std::vector<std::string>& names)
{
    std::string text;
    for (const auto& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

bool writeSingle (const ResponseSet& set, SetWriter& writer, const std::string& extension)
{
    HookedBlock<const float*> channels (static_cast<std::size_t> (set.count()));
    // Holds pointers, not samples; a failed allocation returns before any file is staged.
    if (channels.data == nullptr)
    {
        writer.result.error = { FailureCode::outOfMemory, outOfMemoryMessage };
        return false;
    }

    for (int r = 0; r < set.count(); ++r)
        channels.data[r] = set.arrays[r];

    // For two outputs by two inputs the channel order is a setting: it replaces the
    // output-by-output order from the loop above, file channel c taking response order[c].
    if (set.numOutputs == 2 && set.numInputs == 2)
    {
        int order[4];
        trueStereoOrder (writer.output.trueStereoIndex, order);
        for (int c = 0; c < 4; ++c)
            channels.data[c] = set.arrays[order[c]];
    }

    const auto path = makeSingleFile (writer.output.dirText, writer.output.fileText, extension);
    if (! writer.write (path, channels.data, set.length, set.count()))
        return false;

    // Harmonic sets arrive with a suffix and add nothing here; writeHarmonicSets sums them up in
    // one line.
    if (writer.nameSuffix.empty())
        writer.result.summary += "Wrote a single " + std::to_string (set.count())
                                 + "-channel impulse response file: " + writer.result.writtenNames.front();
    return true;
}

bool writePerOutput (const ResponseSet& set, SetWriter& writer, const std::string& extension)
{
    for (int o = 0; o < set.numOutputs; ++o)
    {
        const auto path = makePerOutputFile (writer.output.dirText, writer.output.fileText, o,
                                             set.numOutputs, extension);
        if (! writer.write (path, set.outputRow (o), set.length, set.numInputs))
            return false;
    }

    if (writer.nameSuffix.empty())
        writer.result.summary += "Wrote " + std::to_string (set.numOutputs) + " " + std::to_string (set.numInputs)
                                 + "-channel impulse response files: " + joinedNames (writer.result.writtenNames);
    return true;
}

bool writePerResponse (const ResponseSet& set, SetWriter& writer, const std::string& extension)
{
    for (int o = 0; o < set.numOutputs; ++o)
        for (int i = 0; i < set.numInputs; ++i)
        {
            const auto path = makePerResponseFile (writer.output.dirText, writer.output.fileText, o,
                                                   set.numOutputs, i, set.numInputs, extension);
            // The address of one entry in the output's row serves as a one-channel pointer array,
            // so no block is needed.
            if (! writer.write (path, set.outputRow (o) + i, set.length, 1))
                return false;
        }

    if (writer.nameSuffix.empty())
        writer.result.summary += "Wrote " + std::to_string (set.count()) + " mono impulse response files: "
                                 + joinedNames (writer.result.writtenNames);
    return true;
}
} // namespace

bool writeOrganised (const ResponseSet& set, SetWriter& writer, const std::string& extension)
{
    switch (writer.output.outFileFmt)
    {
        case 0: return writeSingle (set, writer, extension);
        case 1: return writePerOutput (set, writer, extension);
        case 2: return writePerResponse (set, writer, extension);
        default: return true;   // no organisation chosen: nothing to write
    }
}

// Must keep step with the switch in writeOrganised: 2 outputs by 3 inputs (6 responses) give 1, 2
// or 6 files for formats 0, 1 and 2, and 0 for any other.
int filesPerSet (int numOutputs, int numResponses, int outFileFmt)
{
    return outFileFmt == 0 ? 1 : outFileFmt == 1 ? numOutputs : outFileFmt == 2 ? numResponses : 0;
}

int filesPerSet (const ResponseSet& set, int outFileFmt)
{
    return filesPerSet (set.numOutputs, set.count(), outFileFmt);
}

bool writeHarmonicSets (const HarmonicSets& sets, SetWriter& writer, const std::string& extension)
{
    // Names before this index belong to files written earlier.
    const auto firstName = writer.result.writtenNames.size();
    for (int k = 2; k <= highestHarmonic; ++k)
    {
        writer.nameSuffix = "_H" + std::to_string (k);
        if (! writeOrganised (sets.orders[k - 2], writer, extension))
            return false;
    }
    writer.nameSuffix.clear();

    const auto& names = writer.result.writtenNames;
    const auto count = names.size() - firstName;
    // One file is named alone, two are joined by a comma, and from three on only the first and
    // last appear.
    if (count > 0)
        writer.result.summary += "\nWrote " + std::to_string (count) + " harmonic response files: "
                                 + names[firstName] + (count > 2 ? " ... " : count == 2 ? ", " : "")
                                 + (count > 1 ? names.back() : std::string());
    return true;
}

bool writeAcousticsTable (const ResponseSet& set, const std::vector<RoomAcoustics>& acoustics, SetWriter& writer)
{
    std::vector<std::string> names;
    // Responses lie output by output: with 3 inputs, r = 4 is output 1, input 1, both counted from
    // 0.
    for (int r = 0; r < set.count(); ++r)
        names.push_back (responsePathName (r / set.numInputs, set.numOutputs, r % set.numInputs, set.numInputs));

    const auto path = makeSingleFile (writer.output.dirText, writer.output.fileText + "_acoustics", "csv");
    if (! writer.writeText (path, acousticsTableCsv (names, acoustics)))
        return false;
    writer.result.summary += "\nWrote the room-acoustic parameters: " + writer.result.writtenNames.back();
    return true;
}
