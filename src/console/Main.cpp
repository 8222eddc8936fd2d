// The console program: quorvel COMMAND [OPTIONS] ...
#include "console/Commands.h"
#include "console/CommandLine.h"

#include <cstring>
#include <iostream>
#include <new>

namespace
{
// Adjacent literals join into one text, so the measure line appears only in a build that defines
// QUORVEL_CONSOLE_MEASURE, the same condition that guards its dispatch in main.
const char* const overview =
    "Usage: quorvel COMMAND [OPTIONS] ...\n"
    "\n"
    "Measures impulse responses without the Quorvel window.\n"
    "\n"
    "Commands:\n"
    "  signal       write the excitation (sweep or MLS) as a WAV file\n"
    "  deconvolve   turn a recording of that excitation into impulse response files\n"
#ifdef QUORVEL_CONSOLE_MEASURE
    "  measure      measure through an audio device (JACK or ALSA) and write the files\n"
#endif
    "  acoustics    print the room-acoustic parameters of an impulse response file\n"
    "\n"
    "'quorvel COMMAND --help' describes a command's options.\n"
    "Exit status: 0 success, 1 the command failed, 2 usage error.\n";
}

int main (int argc, char* argv[])
{
    // argc is tested first because argv[1] is no argument without it. Help that was asked for goes
    // to standard output with success; a missing command gets the same text on standard error as a
    // usage error.
    if (argc < 2 || std::strcmp (argv[1], "--help") == 0 || std::strcmp (argv[1], "-h") == 0 || std::strcmp (argv[1], "help") == 0)
    {
        (argc < 2 ? std::cerr : std::cout) << overview;
        return argc < 2 ? exitUsage : exitSuccess;
    }

    if (std::strcmp (argv[1], "--version") == 0)
    {
        std::cout << "quorvel " << QUORVEL_VERSION << "\n";
        return exitSuccess;
    }

    const std::string command = argv[1];
    // argc is at least 2 here, so the range is valid and may be empty. "quorvel signal --help"
    // hands on just "--help".
    const Arguments arguments (argv + 2, argv + argc);

    // Memory that cannot be had anywhere in a command (a file longer than the machine can
    // hold, a limit on the address space) ends the command with a message and status 1,
    // never an abort.
    try
    {
        if (command == "signal")
            return runSignalCommand (arguments, std::cout, std::cerr);
        if (command == "deconvolve")
            return runDeconvolveCommand (arguments, std::cout, std::cerr);
        if (command == "acoustics")
            return runAcousticsCommand (arguments, std::cout, std::cerr);
#ifdef QUORVEL_CONSOLE_MEASURE
        if (command == "measure")
            return runMeasureCommand (arguments, std::cout, std::cerr);
#endif
    }
    catch (const std::bad_alloc&)
    {
        // Pushes out what the command had already printed, so that it comes before the message.
        std::cout.flush();
        return reportFailure (std::cerr, command.c_str(), "not enough memory for this command");
    }

    // Each matching branch returns, so only an unmatched name gets here, including "measure" in a
    // build without it.
    std::cerr << "quorvel: unknown command '" << command << "'\n" << overview;
    return exitUsage;
}
