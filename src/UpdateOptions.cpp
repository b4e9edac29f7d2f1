// Command-line options of the update tool.
#include "UpdateOptions.h"

#include <cstring>
#include <iostream>

#include "zarnconfig.h"

namespace
{
// Matches only the whole argument, so combined flags such as "-yV" and forms such as "--yes=1"
// fall to the unknown-argument branch of parseCommandLine.
bool isOption(const char* argument, const char* shortForm, const char* longForm)
{
    return std::strcmp(argument, shortForm) == 0 || std::strcmp(argument, longForm) == 0;
}

void writeUsage(std::ostream& out, const char* programName)
{
    // A missing or empty program name, e.g. from an empty argv[0], is printed as "zarnupdate".
    if (programName == nullptr || programName[0] == '\0')
        programName = "zarnupdate";
    out << "Usage: " << programName << " [-y]\n"
        << "       " << programName << " -h | -V\n"
        << "Brings a ZARN collection up to its next release: run it from the collection's\n"
        << "update directory, which holds the unpacked update and its script UpdateNN.zrn.\n"
        << "\n"
        << "  -y, --yes      answer yes to every prompt (the prompts are still printed)\n"
        << "  -h, --help     print this help and exit\n"
        << "  -V, --version  print the version and the collection's contact and exit\n"
        << "\n"
        << "Exit status: 0 the update ran cleanly or a prompt was answered no;\n"
        << "2 a command line not understood; 255 the update could not start or\n"
        << "logged errors (read ErrorsNN.zrn in the update directory).\n"
        << "See zarnupdate(1).\n";
}
}  // namespace

CommandLine parseCommandLine(int argc, char* argv[])
{
    CommandLine commandLine;
    bool help = false;
    bool version = false;
    // Starts at 1 to pass over the program name. Help and version are only noted here, so their
    // order on the line does not matter.
    for (int i = 1; i < argc; ++i)
    {
        const char* argument = argv[i];
        if (isOption(argument, "-y", "--yes"))
            commandLine.answerYes = true;
        else if (isOption(argument, "-h", "--help"))
            help = true;
        else if (isOption(argument, "-V", "--version"))
            version = true;
        else
        {
            // Parsing stops at the first argument not understood, and later arguments are not
            // looked at. badArgument points into argv, so it lives as long as argv does.
            commandLine.action = CommandAction::USAGE_ERROR;
            commandLine.badArgument = argument;
            return commandLine;
        }
    }
    // Help wins over version, e.g. "-V --help" gives SHOW_HELP. A "-y" given with them is still
    // recorded in answerYes.
    if (help)
        commandLine.action = CommandAction::SHOW_HELP;
    else if (version)
        commandLine.action = CommandAction::SHOW_VERSION;
    return commandLine;
}

void printUsage(const char* programName)
{
    writeUsage(std::cout, programName);
    std::cout << std::flush;
}

void printUsageError(const char* programName, const char* badArgument)
{
    // A lone "-" counts as an unexpected argument and "-x" as an unknown option. The second byte
    // is read only when the first is '-', so an empty argument is never read past its end.
    const bool looksLikeOption = badArgument[0] == '-' && badArgument[1] != '\0';
    std::cerr << (programName[0] != '\0' ? programName : "zarnupdate") << ": " << (looksLikeOption ? "unknown option" : "unexpected argument")
              << " '" << badArgument << "'\n";
    writeUsage(std::cerr, programName);
    std::cerr << std::flush;
}

void printVersion()
{
    std::cout << "zarnupdate (ZARN Update Tool) " << ZARN_VERSION << "\n"
              << "Contact: " << ZARN_CONTACT << std::endl;
}
