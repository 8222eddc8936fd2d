#pragma once
// The console program's commands. Each takes the arguments after its name, writes what a
// user or a script reads to out and every error to err, and returns the exit status
// (exitSuccess, exitFailure or exitUsage from CommandLine.h).
#include "common/Failure.h"

#include <iosfwd>
#include <string>
#include <vector>

using Arguments = std::vector<std::string>;

int runSignalCommand (const Arguments& arguments, std::ostream& out, std::ostream& err);
int runDeconvolveCommand (const Arguments& arguments, std::ostream& out, std::ostream& err);
int runMeasureCommand (const Arguments& arguments, std::ostream& out, std::ostream& err);
int runAcousticsCommand (const Arguments& arguments, std::ostream& out, std::ostream& err);

// "quorvel COMMAND: message" and the hint to the command's help; returns exitUsage.
int reportUsageError (std::ostream& err, const char* command, const std::string& message);
// Parses a command's arguments, and answers --help (to out) or a usage error (to err) itself:
// then returns the exit status; else -1, and parsed holds the options.
struct OptionSpec;
struct ParsedArguments;
int parseCommandLine (const char* command, const std::vector<OptionSpec>& specs, const Arguments& arguments,
                      const std::string& helpText, std::ostream& out, std::ostream& err, ParsedArguments& parsed);

// "quorvel COMMAND: message"; returns exitFailure.
int reportFailure (std::ostream& err, const char* command, const std::string& message);
// The same with the failure's text; returns the exit status of its code.
int reportFailure (std::ostream& err, const char* command, const Failure& failure);
// The exit status of a command that ends with failure: exitSuccess for none, else exitFailure.
int exitStatusOf (const Failure& failure);
