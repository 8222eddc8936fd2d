/*
 * Writes what the results window shows to a PNG or CSV file and reports the outcome as text, where
 * an empty string means success. writePng encodes into a staged temporary file and commits it only
 * after the stream reports no error. writeCsv builds the whole table in memory first, then hands
 * it to writeCsvFile.
 */
#include "ui/ResultsExport.h"

#include "analysis/AcousticsCsv.h"
#include "analysis/OutputNaming.h"
#include "analysis/StagedFiles.h"

namespace
{
    // Paths and messages from the analysis code are UTF-8, which juce::String's plain char
    // constructor would not decode, so a name with an umlaut would come out garbled.
    juce::String fromUtf8 (const std::string& text)
    {
        return juce::String::fromUTF8 (text.c_str());
    }
}

namespace ResultsExport
{
juce::File withExtension (const juce::File& file, const char* extension)
{
    return juce::File (fromUtf8 (withDefaultExtension (file.getFullPathName().toStdString(), extension)));
}

juce::String writePng (const juce::Image& picture, const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    StagedFiles staged;
    std::string temporary, reason, failedPath;
    if (! staged.add (path, temporary, reason))
        return "Can't write " + file.getFullPathName() + ": " + fromUtf8 (reason);

    bool written = false;
    {
        // The enclosing block closes the stream before commit() puts the file in place, as Windows
        // refuses to rename a file that is still open.
        juce::FileOutputStream out (juce::File (fromUtf8 (temporary)));
        written = out.openedOk() && juce::PNGImageFormat().writeImageToStream (picture, out);
        // The stream buffers its output, so a full disk may show only at this flush; the status is
        // therefore read after it.
        out.flush();
        written = written && out.getStatus().wasOk();
        reason = out.getStatus().getErrorMessage().toStdString();
    }
    if (! written)
        return "Can't write " + file.getFullPathName() + (reason.empty() ? juce::String() : ": " + fromUtf8 (reason));
    if (! staged.commit (failedPath, reason))
        return "Can't write " + file.getFullPathName() + ": " + fromUtf8 (reason);
    return {};
}

juce::String writeCsv (const ShownResults& shown, const juce::File& file)
{
    const auto& set = *shown.set;
    // Indices into set.responses; with three responses and none selected this becomes 0, 1, 2.
    auto chosen = shown.selected;
    if (chosen.empty())
        for (int k = 0; k < static_cast<int> (set.responses.size()); ++k)
            chosen.push_back (k);

    std::string text;
    if (shown.kind == ResultsPlotKind::decayCurves || shown.kind == ResultsPlotKind::distortion)
    {
        // The table of the chosen plot, for the selected responses (those with curves for distortion).
        std::vector<std::string> names;
        std::vector<RoomAcoustics> parameters;
        std::vector<DistortionCurves> curves;
        for (const int k : chosen)
        {
            const auto& response = set.responses[static_cast<size_t> (k)];
            if (shown.kind == ResultsPlotKind::decayCurves && shown.acoustics != nullptr)
            {
                names.push_back (response.name);
                parameters.push_back ((*shown.acoustics)[static_cast<size_t> (k)]);
            }
            else if (shown.kind == ResultsPlotKind::distortion && ! response.distortion.frequencyHz.empty())
            {
                // Name and curves are added together so that both lists stay aligned: with 0, 1
                // and 2 chosen and no curves for 1, they hold 0 and 2.
                names.push_back (response.name);
                curves.push_back (response.distortion);
            }
        }
        if (shown.kind == ResultsPlotKind::distortion && curves.empty())
            return ResultsPlotting::noDistortionNote;
        text = shown.kind == ResultsPlotKind::decayCurves ? acousticsTableCsv (names, parameters) : distortionCurvesCsv (names, curves);
    }
    else
    {
        text = magnitudePhaseCsv (set, shown.frequencyViews(), chosen, shown.smoothing);
    }
    std::string error;
    return writeCsvFile (file.getFullPathName().toStdString(), text, error) ? juce::String() : fromUtf8 (error);
}
}
