#include "log/Log.h"

#include "settings/Defaults.h"

#include <cstdarg>
#include <cstring>
#include <mutex>
#include <ctime>
#include <sys/time.h>

int logLevel = Defaults::logLevel;
FILE* logFile = nullptr;
LogOutputFn logOutput = nullptr;
void* logOutputContext = nullptr;

namespace
{
    // The date and time pieces share these buffers with every caller: the next call overwrites them.
    char dateBuffer[32];
    char timeBuffer[32];

    // Appends text to line (which holds used characters), keeping room spare characters unused.
    // Returns the new used count.
    int appendCut (char* line, int used, const char* text, int spare)
    {
        const int room = maxLogLineLength - spare - used;
        if (room <= 0)
            return used;
        const int length = static_cast<int> (std::strlen (text));
        const int n = length < room ? length : room;
        std::memcpy (line + used, text, static_cast<size_t> (n));
        return used + n;
    }
}

void captureLogTimestamp (LogTimestamp& timestamp)
{
    timeval now {};
    gettimeofday (&now, nullptr);
    const time_t seconds = now.tv_sec;
    tm local {};
    localtime_r (&seconds, &local);

    timestamp.hour = local.tm_hour;
    timestamp.minute = local.tm_min;
    timestamp.second = local.tm_sec;
    timestamp.millisecond = static_cast<int> (now.tv_usec / 1000);
    timestamp.year = local.tm_year + 1900;
    timestamp.dayOfWeek = local.tm_wday;
    timestamp.dayOfMonth = local.tm_mday;
    timestamp.month = local.tm_mon + 1;
}

const char* formatLogDate (const LogTimestamp& t)
{
    std::snprintf (dateBuffer, sizeof (dateBuffer), "%02d-%02d-%04d ", t.dayOfMonth, t.month, t.year);
    return dateBuffer;
}

const char* formatLogTime (const LogTimestamp& t)
{
    std::snprintf (timeBuffer, sizeof (timeBuffer), "%02d:%02d:%02d.%03d ", t.hour, t.minute, t.second, t.millisecond);
    return timeBuffer;
}

// The analysis logs from its own thread while the message thread may log too: one line at a
// time through the shared date and time buffers and the output.
static std::mutex logLock;

void logMessage (const char* tag, const char* format, ...)
{
    if (logOutput == nullptr)
        return;

    const std::lock_guard<std::mutex> lock (logLock);

    LogTimestamp now {};
    captureLogTimestamp (now);

    char line[maxLogLineLength + 1];
    int used = appendCut (line, 0, formatLogDate (now), 0);
    used = appendCut (line, used, formatLogTime (now), 0);
    used = appendCut (line, used, tag != nullptr ? tag : "", 0);
    if (used < maxLogLineLength)
        line[used++] = ' ';

    // The message keeps one character of room for the line's end.
    const int room = maxLogLineLength - used;
    if (room > 1)
    {
        va_list args;
        va_start (args, format);
        const int wanted = std::vsnprintf (line + used, static_cast<size_t> (room), format, args);
        va_end (args);
        if (wanted > 0)
            used += wanted < room - 1 ? wanted : room - 1;
    }

    const size_t formatLength = std::strlen (format);
    if ((formatLength == 0 || format[formatLength - 1] != '\n') && used < maxLogLineLength)
        line[used++] = '\n';

    line[used] = '\0';
    logOutput (logOutputContext, 2, line);
}

void logText (const char* text)
{
    const std::lock_guard<std::mutex> lock (logLock);
    if (logOutput != nullptr)
        logOutput (logOutputContext, 2, text);
}

void writeLogLine (void* context, int, const char* line)
{
    auto* stream = static_cast<FILE*> (context);
    if (stream == nullptr)
        return;
    std::fputs (line, stream);
    std::fflush (stream);
}

FILE* routeLogToFile()
{
    logOutputContext = logFile;
    logOutput = &writeLogLine;
    return logFile;
}

void setLogLevel (int level)
{
    logLevel = level;
}

void closeLogFile()
{
    if (logFile == nullptr)
        return;

    if (logOutputContext == logFile)
    {
        logOutput = nullptr;
        logOutputContext = nullptr;
    }

    if (logFile != stdout)
        std::fclose (logFile);

    logFile = nullptr;
}
