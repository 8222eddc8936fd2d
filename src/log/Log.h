#pragma once
// Process-wide log: timestamped, flushed lines of at most 256 characters.
//
// Callers test logLevel before they log; the facility itself does not filter.
// Lines may come from any thread; each is written whole. Setting the facility up (level,
// output, file) is for one thread while nothing else logs.
#include <cstdio>

using LogOutputFn = void (*) (void* context, int levelCode, const char* line);

constexpr int maxLogLineLength = 256;

extern int logLevel;
extern FILE* logFile;
extern LogOutputFn logOutput;
extern void* logOutputContext;

// Local time: hour, minute, second, millisecond, year, day of week, day of month, month.
struct LogTimestamp
{
    int hour, minute, second, millisecond;
    int year, dayOfWeek, dayOfMonth, month;
};

void logMessage (const char* tag, const char* format, ...)
#if defined(__GNUC__)
    __attribute__ ((format (printf, 2, 3)))
#endif
    ;
void logText (const char* text);
void writeLogLine (void* context, int levelCode, const char* line);
FILE* routeLogToFile();
void setLogLevel (int level);
void closeLogFile();

void captureLogTimestamp (LogTimestamp& timestamp);
const char* formatLogDate (const LogTimestamp& timestamp);
const char* formatLogTime (const LogTimestamp& timestamp);
