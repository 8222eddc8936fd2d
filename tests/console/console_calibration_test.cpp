// What a command tells of the calibration file it read: a line of the text summary and the
// JSON "calibration" object, nothing (null) without a file.
#include "ParseJson.h"
#include "console/ConsoleSummary.h"
#include "console/Json.h"

#include <gtest/gtest.h>

#include <sstream>

TEST (ConsoleCalibration, TheSummaryNamesTheCalibrationFileAndWhetherTheFilesAreCorrected)
{
    struct Case
    {
        const char* file;   // "" for none
        bool correct;
        const char* line;   // in the text; "" for no calibration line
    };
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
        if (*c.file != '\0')
            result.calibration = parseCalibration ("20 0\n", c.file).calibration;
        OutputSettings output;
        output.calibrationFile = c.file;
        output.calibrateResponses = c.correct;

        const auto summary = summariseAnalysis (result, output);
        std::ostringstream text;
        printSummary (text, summary);
        ASSERT_EQ (summary.files.size(), 1u);
        EXPECT_EQ (text.str(), result.summary + "\n" + c.line + "  " + summary.files[0] + "\n");

        JsonObject json;
        addSummaryFields (json, summary);
        nlohmann::json value;
        ASSERT_TRUE (parseJson (json.text(), value)) << json.text();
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
