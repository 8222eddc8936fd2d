// A calibration file in the analysis: the written responses corrected by it on request (to
// the file's inverse, minimum-phase), left as they are otherwise, and a file that cannot be
// used stopping the run before anything is written.
#include "PipelineFixtures.h"
#include "analysis/ResponseViews.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

namespace
{
// Both the synthetic measurement and the spectra use this rate, so 10 ms is 480 samples
// throughout.
constexpr int rate = 48000;
constexpr int arrival = 200;

// The single tap sits 200 samples in, which leaves room ahead of it where ringing before the
// arrival would show.
Taps onePath (int, int) { return { { arrival, 0.5f } }; }

// Reads in binary so that comparisons cover headers as well as samples. A file that cannot be
// opened comes back as an empty string, not as an error.
std::string bytesOf (const std::string& path)
{
    std::ifstream in (path, std::ios::binary);
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// The stream closes when the function returns, so the text is complete on disk before a run reads
// it.
void writeText (const std::string& path, const std::string& text)
{
    std::ofstream out (path, std::ios::binary);
    out << text;
}

// A microphone that rises by 6 dB from 1 to 4 kHz, with a dip at 8 kHz.
const char* const micFile = "\"Sens Factor =-2.5dB, SERNO: 1\"\n* test microphone\n"
                            "20 0\n1000 0\n4000 6\n8000 3\n12000 6\n20000 6\n";

// Each test gets its own folder and its own measurement, so file names may repeat between tests.
struct PipelineCalibration : ::testing::Test
{
    ScratchFolder folder { "quorvel-pipeline-calibration" };
    SyntheticMeasurement m = makeSweepMeasurement (rate, 1.0f, 0.3f, 0.0f, 1, 1, 1, onePath);

    OutputSettings settings (const std::string& name)
    {
        auto out = outputTo (folder, 0, 3);   // one float WAV file
        out.fileText = name;
        // Cropping could cut the two files differently; uncropped they keep the same length and
        // the arrival keeps its index.
        out.autoCrop = false;
        return out;
    }

    std::vector<float> response (const std::string& name)
    {
        const auto wav = readWithSndfile (folder.file (name + ".wav"));
        EXPECT_TRUE (wav.ok) << name;
        return wav.samples;
    }
};

// Returns the smoothed magnitudes and overwrites grid with their frequencies, index for index. Two
// responses of equal length and rate can then be subtracted point by point.
std::vector<float> octave6Db (const std::vector<float>& samples, std::vector<float>& grid)
{
    MeasuredResponseSet set;
    set.sampleRate = rate;
    set.responses.emplace_back().samples = samples;
    const auto views = computeResponseViews (set);
    grid = views.frequencies;
    return views.responses[0].curves[static_cast<size_t> (Smoothing::octave6)].magnitudeDb;
}
} // namespace

// The plain run is the baseline: subtracting its curve removes the path and the sweep, leaving
// only what the correction did.
TEST_F (PipelineCalibration, CorrectedResponsesHaveTheInverseOfTheFileAndTheirEnergyAtTheStart)
{
    const auto micPath = folder.file ("mic.txt");
    writeText (micPath, micFile);

    const auto plain = processRecording (m.params, m.view(), settings ("plain"));
    ASSERT_TRUE (plain.success) << plain.error.text;
    auto out = settings ("corrected");
    out.calibrationFile = micPath;
    out.calibrateResponses = true;
    const auto corrected = processRecording (m.params, m.view(), out);
    ASSERT_TRUE (corrected.success) << corrected.error.text;
    EXPECT_NE (corrected.summary.find ("Corrected by the calibration file mic.txt"), std::string::npos) << corrected.summary;
    ASSERT_TRUE (corrected.calibration.has_value());
    EXPECT_DOUBLE_EQ (*corrected.calibration->sensitivityDb, -2.5);

    const auto before = response ("plain"), after = response ("corrected");
    ASSERT_EQ (before.size(), after.size());
    std::vector<float> grid;
    const auto dbBefore = octave6Db (before, grid);
    const auto dbAfter = octave6Db (after, grid);
    // The expected curve comes from parsing the same text directly, apart from the pipeline run.
    const auto calibration = parseCalibration (micFile, "mic.txt").calibration;
    int compared = 0;
    for (size_t i = 0; i < grid.size(); ++i)
        if (grid[i] >= 40.0f && grid[i] <= 16000.0f)
        {
            // Where the calibration reads 6 dB, as the file does at 4 kHz, the corrected curve
            // must lie 6 dB below the plain one.
            EXPECT_NEAR (dbAfter[i] - dbBefore[i], -calibration.dbAt (grid[i]), 0.2) << grid[i] << " Hz";
            ++compared;
        }
    // Keeps the loop from passing with few or no grid points in range.
    EXPECT_GT (compared, 500);

    // Minimum phase: nothing is added before the arrival (a linear-phase correction would
    // put half its ringing there), and nearly all of it comes within 10 ms after.
    const auto shares = [] (const std::vector<float>& h, double& early, double& soon)
    {
        double total = 0.0;
        early = soon = 0.0;
        for (size_t k = 0; k < h.size(); ++k)
        {
            const double e = static_cast<double> (h[k]) * h[k];
            total += e;
            // With the arrival at 200, samples 0 to 197 count as early and 198 to 679 as soon;
            // later ones enter only the total.
            early += k + 2 < arrival ? e : 0.0;
            soon += k + 2 >= arrival && k < arrival + rate / 100 ? e : 0.0;
        }
        // Dividing by the total makes the shares independent of each file's gain. A silent
        // response gives NaN, and both checks below then fail.
        early /= total;
        soon /= total;
    };
    double earlyBefore = 0, soonBefore = 0, earlyAfter = 0, soonAfter = 0;
    shares (before, earlyBefore, soonBefore);
    shares (after, earlyAfter, soonAfter);
    // The limit is relative because the plain response may already hold some energy there; the
    // small constant keeps it above zero if it holds none.
    EXPECT_LT (earlyAfter, 2.0 * earlyBefore + 1e-6);
    EXPECT_GT (soonAfter, 0.995);
}

TEST_F (PipelineCalibration, WithoutTheCorrectionTheFilesAreAsWithoutAFile)
{
    const auto micPath = folder.file ("mic.txt");
    writeText (micPath, micFile);
    ASSERT_TRUE (processRecording (m.params, m.view(), settings ("plain")).success);

    auto viewsOnly = settings ("views");
    viewsOnly.calibrationFile = micPath;   // for the views: the files are not changed by it
    const auto withFile = processRecording (m.params, m.view(), viewsOnly);
    ASSERT_TRUE (withFile.success);
    ASSERT_TRUE (withFile.calibration.has_value());
    // Only the six frequency lines become points, not the quoted header or the remark.
    EXPECT_EQ (withFile.calibration->points.size(), 6u);

    auto noFile = settings ("nofile");
    noFile.calibrateResponses = true;      // nothing to correct by
    const auto without = processRecording (m.params, m.view(), noFile);
    ASSERT_TRUE (without.success);
    EXPECT_FALSE (without.calibration.has_value());

    const auto reference = bytesOf (folder.file ("plain.wav"));
    // Without this, files that were all missing would compare equal as empty strings.
    ASSERT_FALSE (reference.empty());
    EXPECT_EQ (bytesOf (folder.file ("views.wav")), reference);
    EXPECT_EQ (bytesOf (folder.file ("nofile.wav")), reference);
    // The first letter is left out so that both spellings, capital and small, are caught.
    EXPECT_EQ (withFile.summary.find ("alibration"), std::string::npos) << withFile.summary;
}

TEST_F (PipelineCalibration, AFileThatCannotBeUsedStopsTheRunBeforeAnythingIsWritten)
{
    const auto badPath = folder.file ("bad.txt");
    writeText (badPath, "* mic\n20 0\n1000 1\n500 2\n");
    // Each path is paired with text its error must contain; missing.txt is never created. The
    // first element spells out the pair type so that the second can be a plain braced list.
    for (const auto& [path, says] : { std::pair<std::string, std::string> { badPath, "line 4" },
                                      { folder.file ("missing.txt"), "missing.txt" } })
        for (const bool correct : { false, true })
        {
            auto out = settings ("room");
            out.calibrationFile = path;
            // Even a file meant only for the views must stop the run.
            out.calibrateResponses = correct;
            const auto result = processRecording (m.params, m.view(), out);
            EXPECT_FALSE (result.success);
            EXPECT_EQ (result.error.code, FailureCode::badInput);
            EXPECT_NE (result.error.text.find (says), std::string::npos) << result.error.text;
            EXPECT_TRUE (result.writtenNames.empty());
            // The folder is shared by all four runs, so a file left by any of them would fail
            // here.
            EXPECT_FALSE (fs::exists (folder.file ("room.wav")));
        }
}
