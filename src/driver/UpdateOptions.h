#ifndef UPDATEOPTIONS_H
#define UPDATEOPTIONS_H

// The tool's command line: a run without arguments is the interactive
// update; the options below change how the prompts are answered or print
// information instead of running. Parsed by getopt_long's rules: short
// options combine (-yV), long ones may be abbreviated while unambiguous,
// and "--" ends the options.

#include <string>

enum class CommandAction
{
    RUN_UPDATE,
    SHOW_HELP,
    SHOW_VERSION,
    UNDO,
    USAGE_ERROR
};

struct CommandLine
{
    CommandAction action = CommandAction::RUN_UPDATE;
    // For the update and the undo: every prompt is answered yes.
    bool answerYes = false;
    // Runs without the run journal: no continuing after an interruption, no undo.
    bool noJournal = false;
    // Runs the script against a model of the tree and reports what the
    // update would do, changing nothing; every prompt is answered yes.
    bool dryRun = false;
    // Prints only what goes wrong and the run's last line: no banner, no
    // instructions, no progress display.
    bool quiet = false;
    // Lists every change the run made (or a dry run would make), one line
    // each, in script order.
    bool listChanges = false;
    // The update archive to unpack into the update directory before the run;
    // empty for none.
    std::string fromArchive;
    // For USAGE_ERROR: what is wrong, one line without the program name (an
    // argument not understood, or two options that do not go together).
    std::string badArgument;
};

// Exit status of a command line that was not understood.
const int USAGE_ERROR_STATUS = 2;

// Reads every argument after the program name. Help wins over everything
// else and version over the rest; an argument not understood, or --undo
// with --no-journal, --dry-run, --from or --list, makes the whole command
// line an error.
CommandLine parseCommandLine(int argc, char* argv[]);

// Help text on standard output.
void printUsage(const char* programName);
// The complaint and the pointer to --help, two lines on standard error.
void printUsageError(const char* programName, const std::string& complaint);
// Name, version and the collection administrators' contact on standard output.
void printVersion();

#endif
