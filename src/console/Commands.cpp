#include "console/Commands.h"

#include "console/CommandLine.h"

#include <ostream>

int reportUsageError (std::ostream& err, const char* command, const std::string& message)
{
    err << "quorvel " << command << ": " << message << "\n"
        << "Try 'quorvel " << command << " --help'.\n";
    return exitUsage;
}

int parseCommandLine (const char* command, const std::vector<OptionSpec>& specs, const Arguments& arguments,
                      const std::string& helpText, std::ostream& out, std::ostream& err, ParsedArguments& parsed)
{
    if (auto problem = parseArguments (specs, arguments, parsed); ! problem.empty())
        return reportUsageError (err, command, problem);

    if (parsed.has ("help"))
    {
        out << helpText;
        return exitSuccess;
    }
    return -1;
}

int reportFailure (std::ostream& err, const char* command, const std::string& message)
{
    err << "quorvel " << command << ": " << message << "\n";
    return exitFailure;
}

int exitStatusOf (const Failure& failure)
{
    return failure.failed() ? exitFailure : exitSuccess;
}

int reportFailure (std::ostream& err, const char* command, const Failure& failure)
{
    err << "quorvel " << command << ": " << failure.text << "\n";
    return exitStatusOf (failure);
}
