/*
 * Follows a message from its format string to the finished line, first through a callback that
 * collects lines in memory, then through a real file and standard output. The output pointer, its
 * context and the log file are shared by the whole process, so the fixture sets the first two
 * before each test and clears all three afterwards.
 */
#include "log/Log.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <regex>
#include <string>
#include <vector>

namespace
{
    std::vector<std::string> captured;

    // Copies the text into a string of its own, so a captured line does not depend on how long the
    // logger keeps its buffer.
    void captureLine (void*, int, const char* line) { captured.emplace_back (line); }

    struct LogCapture : ::testing::Test
    {
        void SetUp() override
        {
            captured.clear();
            logOutput = &captureLine;
            logOutputContext = nullptr;
        }
        void TearDown() override
        {
            logOutput = nullptr;
            logOutputContext = nullptr;
            // Only forgets the pointer; a test that opens a file has to call closeLogFile itself.
            logFile = nullptr;
        }
    };
}

TEST_F (LogCapture, LineHasDateTimeTagAndExactlyOneNewline)
{
    logMessage ("MainComponent", "value %d", 42);
    logMessage ("Tag", "ends with newline\n");
    logMessage ("Tag", "%s", "");
    ASSERT_EQ (captured.size(), 3u);

    const std::regex shape (R"(^\d{2}-\d{2}-\d{4} \d{2}:\d{2}:\d{2}\.\d{3} MainComponent value 42\n$)");
    EXPECT_TRUE (std::regex_match (captured[0], shape)) << captured[0];
    // The date with its space takes 11 characters and the time with its space 13, so the tag
    // starts at 24.
    EXPECT_EQ (captured[1].substr (24), "Tag ends with newline\n");
    EXPECT_EQ (captured[2].substr (24), "Tag \n");
}

TEST_F (LogCapture, LongMessageIsCutToTheLineLengthWithItsNewline)
{
    const std::string longText (1000, 'x');
    logMessage ("Tag", "%s", longText.c_str());
    ASSERT_EQ (captured.size(), 1u);
    // The 256 include everything: 24 for date and time, 4 for "Tag ", 227 of the 1000 x and the
    // newline.
    EXPECT_EQ (captured[0].size(), 256u);
    EXPECT_EQ (captured[0].back(), '\n');
}

TEST_F (LogCapture, PercentSignInFormattedTextReachesTheFileUnchanged)
{
    char path[] = "/tmp/quorvel-log-XXXXXX";
    const int fd = mkstemp (path);
    ASSERT_GE (fd, 0);
    logFile = fdopen (fd, "w");
    routeLogToFile();
    // The text goes in as an argument, and its %d and %s would be taken for conversions if the
    // finished line were used as a format again.
    logMessage ("Tag", "%s", "100% done %d %s");
    // Closed before reading back, as a stdio stream may hold the line in its buffer until then.
    closeLogFile();
    EXPECT_EQ (logOutput, nullptr);

    FILE* in = std::fopen (path, "r");
    char buffer[300] = {};
    ASSERT_NE (std::fgets (buffer, sizeof (buffer), in), nullptr);
    std::fclose (in);
    std::remove (path);
    EXPECT_STREQ (buffer + 24, "Tag 100% done %d %s\n");
}

TEST (Log, DatePutsTheDayBeforeTheMonth)
{
    LogTimestamp t {};
    // Day and month differ, so a swap would show, and the single digits show the padding: 9
    // becomes 09 and 42 ms becomes 042.
    t.dayOfMonth = 5; t.month = 3; t.year = 2024;
    t.hour = 14; t.minute = 7; t.second = 9; t.millisecond = 42;
    EXPECT_STREQ (formatLogDate (t), "05-03-2024 ");
    EXPECT_STREQ (formatLogTime (t), "14:07:09.042 ");
}

TEST (Log, NothingIsFormattedWithoutAnOutput)
{
    logOutput = nullptr;
    logMessage ("Tag", "%s", "ignored"); // must not crash or write anywhere
    logText ("ignored");
}

TEST (Log, CloseNeverClosesStandardOutput)
{
    logFile = stdout;
    routeLogToFile();
    closeLogFile();
    EXPECT_EQ (logFile, nullptr);
    EXPECT_EQ (logOutput, nullptr);
    EXPECT_NE (std::fprintf (stdout, "%s", ""), -1); // stdout still usable
    EXPECT_EQ (std::fflush (stdout), 0);
}
