#pragma once
// The console program's option parsing: long options ("--seconds 10", "--seconds=10"), short
// ones ("-o DIR"), flags, positional arguments and "--" to end the options. Every failure is
// a text that names the offending option and value; the caller prints it and exits with the
// usage status.
#include <map>
#include <string>
#include <vector>

// Exit statuses of every command.
constexpr int exitSuccess = 0;
constexpr int exitFailure = 1;   // the command ran and could not do its work
constexpr int exitUsage = 2;     // the command line itself is wrong

struct OptionSpec
{
    const char* name;        // long name, without the leading "--"
    char shortName;          // 0 when there is none
    const char* valueName;   // nullptr for a flag, else what the help shows for its value
    const char* help;
};

struct ParsedArguments
{
    std::map<std::string, std::string> values;   // by long name; flags hold an empty text
    std::vector<std::string> positional;

    bool has (const std::string& name) const { return values.count (name) != 0; }
    const std::string* value (const std::string& name) const;
};

// Empty on success, else the message. A later repetition of an option replaces the earlier one.
std::string parseArguments (const std::vector<OptionSpec>& specs, const std::vector<std::string>& arguments,
                            ParsedArguments& parsed);

// The options part of a command's help: one line per option, the help text aligned.
std::string describeOptions (const std::vector<OptionSpec>& specs);

// Typed readers of one option's value. Each leaves value unchanged when the option is absent
// and returns an empty text, or the message naming the option and the value it refuses.
std::string readInteger (const ParsedArguments& parsed, const char* name, int minimum, int maximum, int& value);
std::string readNumber (const ParsedArguments& parsed, const char* name, double minimum, double maximum, double& value);
// One of the texts in choices (compared without regard to case, spaces ignored); value is its index.
std::string readChoice (const ParsedArguments& parsed, const char* name, const std::vector<std::string>& choices, int& value);
