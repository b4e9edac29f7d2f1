#ifndef UPDATEOPTIONS_H
#define UPDATEOPTIONS_H

// The tool's command line: a run without arguments is the interactive
// update; the options below change how the prompts are answered or print
// information instead of running.

enum class CommandAction
{
    RUN_UPDATE,
    SHOW_HELP,
    SHOW_VERSION,
    USAGE_ERROR
};

struct CommandLine
{
    CommandAction action = CommandAction::RUN_UPDATE;
    bool answerYes = false;
    // For USAGE_ERROR: the argument that was not understood.
    const char* badArgument = nullptr;
};

// Exit status of a command line that was not understood.
const int USAGE_ERROR_STATUS = 2;

// Reads every argument after the program name; the first argument that is
// not understood makes the whole command line an error.
CommandLine parseCommandLine(int argc, char* argv[]);

// Help text on standard output.
void printUsage(const char* programName);
// The one-line complaint about badArgument and the help text, on standard error.
void printUsageError(const char* programName, const char* badArgument);
// Name, version and the collection administrators' contact on standard output.
void printVersion();

#endif
