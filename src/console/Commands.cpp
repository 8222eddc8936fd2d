#include "console/Commands.h"

#include "console/CommandLine.h"

#include <ostream>

int reportUsageError (std::ostream& err, const char* command, const std::string& message)
{
    err << "quorvel " << command << ": " << message << "\n"
        << "Try 'quorvel " << command << " --help'.\n";
    return exitUsage;
}

int reportFailure (std::ostream& err, const char* command, const std::string& message)
{
    err << "quorvel " << command << ": " << message << "\n";
    return exitFailure;
}
