// Command-line options of the update tool.
#include "UpdateOptions.h"

#include <getopt.h>

#include <iostream>

#include "ArchiveReader.h"
#include "zarnconfig.h"

namespace
{
// "+": stop at the first argument that is not an option, which is an error.
const char* const SHORT_OPTIONS = "+ynqlhV";

// Values start at 256, above every character value, so getopt_long can never return one of these
// for a short option.
enum LongOnly
{
    OPTION_UNDO = 256,
    OPTION_NO_JOURNAL,
    OPTION_FROM
};

// Each entry has a null flag pointer, so getopt_long returns the entry's last field. The all-null
// entry ends the table, as getopt_long requires.
const option LONG_OPTIONS[] = {
    {"yes", no_argument, nullptr, 'y'},
    {"dry-run", no_argument, nullptr, 'n'},
    {"quiet", no_argument, nullptr, 'q'},
    {"list", no_argument, nullptr, 'l'},
    {"from", required_argument, nullptr, OPTION_FROM},
    {"undo", no_argument, nullptr, OPTION_UNDO},
    {"no-journal", no_argument, nullptr, OPTION_NO_JOURNAL},
    {"help", no_argument, nullptr, 'h'},
    {"version", no_argument, nullptr, 'V'},
    {nullptr, 0, nullptr, 0},
};

// A build without the archive reader says so where --from is described.
const char* archiveSupportNote()
{
    // When the reader is supported this is empty, so writeUsage goes straight from the --from
    // lines to --undo.
    return archivereader::supported() ? "" : "                 (not in this build: it reads no archives)\n";
}

const char* nameOrDefault(const char* programName)
{
    // A null or empty argv[0] falls back to "zarnupdate", both in the usage text and in error
    // messages.
    return programName != nullptr && programName[0] != '\0' ? programName : "zarnupdate";
}

void writeUsage(std::ostream& out, const char* programName)
{
    programName = nameOrDefault(programName);
    out << "Usage: " << programName << " [-y] [-n] [-q] [-l] [--from FILE] [--no-journal]\n"
        << "       " << programName << " --undo [-y]\n"
        << "       " << programName << " -h | -V\n"
        << "Brings a ZARN collection up to its next release: run it from the collection's\n"
        << "update directory, which holds the unpacked update and its script UpdateNN.zrn.\n"
        << "\n"
        << "  -y, --yes      answer yes to every prompt (the prompts are still printed)\n"
        << "  -n, --dry-run  show what the update would do (its error log and a summary\n"
        << "                 of the changes) and change nothing; prompts answered yes\n"
        << "  -q, --quiet    print only what goes wrong and the last line\n"
        << "  -l, --list     list every change, one line each, in script order\n"
        << "  --from FILE    unpack the update archive FILE (zip, 7z, tar, ...) into the\n"
        << "                 update directory first; start in the collection's main\n"
        << "                 directory or in its update directory\n"
        << archiveSupportNote()
        << "  --undo         take back the last run, finished or interrupted\n"
        << "  --no-journal   run without the run journal (no continuing, no undo)\n"
        << "  -h, --help     print this help and exit\n"
        << "  -V, --version  print the version and the collection's contact and exit\n"
        << "\n"
        << "Exit status: 0 the update ran cleanly or a prompt was answered no;\n"
        << "2 a command line not understood; 130 stopped by a signal (run it again\n"
        << "to go on); 255 the update could not start or logged errors (read\n"
        << "ErrorsNN.zrn in the update directory), or an undo left changes in place.\n"
        << "A dry run exits 0 when the update would succeed, 1 when it would log\n"
        << "errors, 255 when it would stop before the script.\n"
        << "See zarnupdate(1).\n";
}

// What getopt_long refused, read from the argument it was at when called
// (argv is never reordered: parsing stops at the first non-option): a long
// option is named by the whole argument, a short one by its character.
std::string refusedComplaint(const char* argument)
{
    const std::string text = argument;
    // With --from given no value, getopt_long sets optopt to that option's value, so the complaint
    // can name what is missing.
    if (optopt == OPTION_FROM)
        return "option '--from' needs the name of an update archive";
    // Anything not starting with "--" was a short option or a group of them. For "-yx", optopt is
    // 'x' and the complaint is "unknown option '-x'".
    if (text.compare(0, 2, "--") != 0)
        return "unknown option '-" + std::string(1, static_cast<char>(optopt)) + "'";
    // A known long option given a value comes back with optopt set.
    const std::string::size_type equals = text.find('=');
    // For example, "--yes=1" gives optopt 'y' and '=' at index 5, so the text is "option '--yes'
    // takes no value". An unknown long option leaves optopt at zero and falls through to the last
    // return.
    if (optopt != 0 && equals != std::string::npos)
        return "option '" + text.substr(0, equals) + "' takes no value";
    return "unknown option '" + text + "'";
}

// A fresh CommandLine is built, so flags parsed before the error are dropped. Only the action and
// the message reach the caller.
CommandLine usageError(std::string complaint)
{
    CommandLine commandLine;
    commandLine.action = CommandAction::USAGE_ERROR;
    commandLine.badArgument = std::move(complaint);
    return commandLine;
}
}  // namespace

CommandLine parseCommandLine(int argc, char* argv[])
{
    CommandLine commandLine;
    bool help = false;
    bool version = false;
    bool undo = false;
    bool fromGiven = false;
    // Zero starts getopt afresh, so the parse does not depend on an earlier one.
    optind = 0;
    // Zero keeps getopt from printing its own messages, so refusedComplaint and printUsageError
    // give the only report.
    opterr = 0;
    for (;;)
    {
        // Within a group of short options optind stays at the group.
        const int current = optind > 0 ? optind : 1;
        // No long index is asked for; the returned value alone says which option matched.
        const int option = getopt_long(argc, argv, SHORT_OPTIONS, LONG_OPTIONS, nullptr);
        // This is -1 at the end of argv, or, because of the "+", at the first argument that is not
        // an option.
        if (option == -1)
            break;
        switch (option)
        {
            case 'y':
                commandLine.answerYes = true;
                break;
            case 'n':
                commandLine.dryRun = true;
                break;
            case 'q':
                commandLine.quiet = true;
                break;
            case 'l':
                commandLine.listChanges = true;
                break;
            case OPTION_FROM:
                fromGiven = true;
                commandLine.fromArchive = optarg;
                break;
            case 'h':
                help = true;
                break;
            case 'V':
                version = true;
                break;
            case OPTION_UNDO:
                undo = true;
                break;
            case OPTION_NO_JOURNAL:
                commandLine.noJournal = true;
                break;
            default:
                // This catches '?' for an unknown option, a missing value or an unwanted value.
                // argv[current] is the argument getopt was at before this call.
                return usageError(refusedComplaint(argv[current]));
        }
    }
    // Parsing stopped at a non-option, so optind points at it. For "zarnupdate -y foo" the
    // complaint is "unexpected argument 'foo'".
    if (optind < argc)
        return usageError("unexpected argument '" + std::string(argv[optind]) + "'");
    // Help is checked before version, and both before the --undo conflicts. So "--undo --dry-run
    // -h" prints help, not an error. With none of --help, --version or --undo, action keeps the
    // value CommandLine starts with.
    if (help)
        commandLine.action = CommandAction::SHOW_HELP;
    else if (version)
        commandLine.action = CommandAction::SHOW_VERSION;
    else if (undo && commandLine.noJournal)
        return usageError("--undo and --no-journal do not go together: an undo takes back what the run journal recorded");
    else if (undo && commandLine.dryRun)
        return usageError("--undo and --dry-run do not go together: a dry run only shows what an update would do");
    else if (undo && !commandLine.fromArchive.empty())
        return usageError("--undo and --from do not go together: an undo takes back a run, it applies no archive");
    else if (undo && commandLine.listChanges)
        return usageError("--undo and --list do not go together: the list is of the changes an update makes");
    else if (fromGiven && commandLine.fromArchive.empty())
        return usageError("option '--from' needs the name of an update archive");
    else if (undo)
        commandLine.action = CommandAction::UNDO;
    return commandLine;
}

void printUsage(const char* programName)
{
    writeUsage(std::cout, programName);
    // The flush makes the help text come out before the caller goes on to exit.
    std::cout << std::flush;
}

void printUsageError(const char* programName, const std::string& complaint)
{
    programName = nameOrDefault(programName);
    // The complaint and a pointer to --help go to standard error; std::endl flushes it.
    std::cerr << programName << ": " << complaint << "\n"
              << "Try '" << programName << " --help'." << std::endl;
}

void printVersion()
{
    // ZARN_VERSION and ZARN_CONTACT come from zarnconfig.h.
    std::cout << "zarnupdate (ZARN Update Tool) " << ZARN_VERSION << "\n"
              << "Contact: " << ZARN_CONTACT << std::endl;
}
