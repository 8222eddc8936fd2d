// What a command tells of the calibration file it read: a line of the text summary and the
// JSON "calibration" object, nothing (null) without a file.
#include "ConsoleRun.h"
#include "ParseJson.h"
#include "console/ConsoleSummary.h"
#include "console/Json.h"

#include <gtest/gtest.h>

#include <sstream>

// Checks how calibration is reported at two levels. The first test fills a result and its settings
// by hand, turns them into one summary and compares both renderings of it, text and JSON. The
// second runs the program in a temporary folder: it writes a signal, then deconvolves that same
// signal with a good calibration file, with none and with a malformed one. Its later runs depend
// on the signal file and calibration files made at its start.
TEST (ConsoleCalibration, TheSummaryNamesTheCalibrationFileAndWhetherTheFilesAreCorrected)
{
    struct Case
    {
        const char* file;   // "" for none
        bool correct;
        const char* line;   // in the text; "" for no calibration line
    };
    // Asking for correction without a file must still give no calibration line, hence the second
    // case.
    const Case cases[] = {
        { "", false, "" },
        { "", true, "" },
        { "/cal/mic.txt", false, "Calibration file: /cal/mic.txt (the written responses are not corrected by it)\n" },
        { "/cal/mic.txt", true, "Calibration file: /cal/mic.txt (the written responses are corrected by it)\n" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (std::string (c.file) + (c.correct ? " corrected" : ""));
        PipelineResult result;
        result.success = true;
        result.summary = "Wrote a single 1-channel impulse response file: room.wav";
        result.writtenNames = { "room.wav" };
        // Without a file the result keeps its initial calibration, as nothing is parsed.
        if (*c.file != '\0')
            result.calibration = parseCalibration ("20 0\n", c.file).calibration;
        OutputSettings output;
        output.calibrationFile = c.file;
        output.calibrateResponses = c.correct;

        const auto summary = summariseAnalysis (result, output);
        std::ostringstream text;
        printSummary (text, summary);
        // Must stop the test on failure, because files[0] is read next.
        ASSERT_EQ (summary.files.size(), 1u);
        EXPECT_EQ (text.str(), result.summary + "\n" + c.line + "  " + summary.files[0] + "\n");

        JsonObject json;
        addSummaryFields (json, summary);
        nlohmann::json value;
        ASSERT_TRUE (parseJson (json.text(), value)) << json.text();
        // Needed before the lookups below: operator[] on a non-const value inserts null for a
        // missing key, so an absent field would pass the is_null check.
        ASSERT_TRUE (value.contains ("calibration"));
        if (*c.file == '\0')
            EXPECT_TRUE (value["calibration"].is_null());
        else
        {
            EXPECT_EQ (value["calibration"]["file"], c.file);
            EXPECT_EQ (value["calibration"]["responsesCorrected"], c.correct);
        }
    }
}

// quorvel deconvolve with --calibration: the responses corrected on request and the file
// named; a malformed file ends the command with the line at fault and nothing written.
TEST (ConsoleCalibration, DeconvolveReadsTheFileAndRefusesABadOne)
{
    TempFolder temp;
    const std::vector<std::string> signal = { "--seconds", "1", "--gap", "0.5", "--delay", "0.1" };
    // Puts the shared signal options between the command's own options and the file name, so that
    // signal and deconvolve describe the same sweep: { "signal" } and { "sig.wav" } give signal
    // --seconds 1 --gap 0.5 --delay 0.1 sig.wav.
    auto arguments = [&] (std::vector<std::string> first, std::vector<std::string> last)
    {
        first.insert (first.end(), signal.begin(), signal.end());
        first.insert (first.end(), last.begin(), last.end());
        return first;
    };
    ASSERT_EQ (runQuorvel (temp.path, arguments ({ "signal" }, { "sig.wav" })).status, 0);
    {
        // Each temporary stream closes at the end of its statement, so the files are complete
        // before a run reads them. The values go from 0 to 6 between 1000 and 4000, so a
        // correction changes the response's shape, not just its level.
        std::ofstream (temp.path / "mic.txt") << "\"Sens Factor =-1.2dB, SERNO: 42\"\n20 0\n1000 0\n4000 6\n20000 6\n";
        std::ofstream (temp.path / "bad.txt") << "* mic\n20 0\n20 1\n";
    }

    const auto corrected = runQuorvel (temp.path, arguments ({ "deconvolve", "--calibration", "mic.txt", "--calibrate-responses",
                                                               "--name", "corrected" }, { "sig.wav" }));
    EXPECT_EQ (corrected.status, 0) << corrected.err;
    EXPECT_NE (corrected.out.find ("Corrected by the calibration file mic.txt"), std::string::npos) << corrected.out;
    EXPECT_NE (corrected.out.find ("Calibration file: mic.txt (the written responses are corrected by it)"), std::string::npos)
        << corrected.out;
    const auto plain = runQuorvel (temp.path, arguments ({ "deconvolve", "--calibration", "mic.txt", "--name", "plain" }, { "sig.wav" }));
    const auto none = runQuorvel (temp.path, arguments ({ "deconvolve", "--name", "none" }, { "sig.wav" }));
    EXPECT_EQ (plain.status, 0) << plain.err;
    // Leaving out the first letter matches both "Calibration" and "calibration".
    EXPECT_EQ (none.out.find ("alibration"), std::string::npos) << none.out;
    EXPECT_EQ (readText (temp.path / "plain.wav"), readText (temp.path / "none.wav"));   // only the views change
    EXPECT_NE (readText (temp.path / "corrected.wav"), readText (temp.path / "none.wav"));

    const auto bad = runQuorvel (temp.path, arguments ({ "deconvolve", "--calibration", "bad.txt", "--name", "bad" }, { "sig.wav" }));
    EXPECT_NE (bad.status, 0);
    EXPECT_NE (bad.err.find ("Calibration file bad.txt, line 3: the frequencies do not rise"), std::string::npos) << bad.err;
    EXPECT_FALSE (fs::exists (temp.path / "bad.wav"));
}
