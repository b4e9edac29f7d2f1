#ifndef UPDATECOMMANDS_H
#define UPDATECOMMANDS_H

// The script's command modes and the command table (UpdateCommands.cpp) that
// holds one row per keyword with everything the program knows about it.

#include <array>
#include <iosfwd>

#include "TuneRows.h"

struct Command;
class ChangeList;

// The block being executed: its first line is the current line of
// updateFile, and the handler reads the rest of the block from there.
struct ScriptBlock
{
    std::ofstream& errorFile;
    int& errorCount;
    int line;  // number of the block's first line
    bool isUpdate10;
    const Command& command;
    ChangeList* changes;  // --list: every change made; nullptr without it
};

// What the interpreter does with a block.
enum CommandKind
{
    TUNE_COMMAND,  // tuneHeaderCommand reads the value lines and applies change
    FILE_COMMAND,  // handler runs the block
    NO_COMMAND     // never dispatched: COPYRIGHT is ignored or runs as RELEASED
};

enum BlankValueRule
{
    BLANK_LOGGED,
    BLANK_LOGGED_UNLESS_UPDATE10  // update 10's script leaves these lines blank on purpose
};

// How the value lines of a tune block go into the value rows.
struct ValueLineRules
{
    int firstRow;  // row of the first value line; the others follow in order
    int keep;      // characters kept of each line
    BlankValueRule blank;
    bool checkLength;  // a line longer than CREDIT_LENGTH is reported
};

typedef void (*BlockHandler)(ScriptBlock& block);

// Everything the program knows about one keyword.
struct Command
{
    mode_type mode;
    const char* keyword;
    const char* label;  // of its error-log entries
    // The label while the installed collection still takes COPYRIGHT blocks
    // as RELEASED blocks; nullptr where it is label.
    const char* labelBeforeCopyrightCutoff;
    CommandKind kind;
    int valueLines;  // lines of a block after its first line
    ValueLineRules rules;  // TUNE_COMMAND
    BlockHandler handler;  // FILE_COMMAND
    TuneChange change;     // TUNE_COMMAND
};

// One row per mode, in mode order.
extern const Command commands[NO_MODE];
// The row of a mode; nullptr for NO_MODE and anything outside the enum.
const Command* commandOf(mode_type mode);

// Keyword texts in mode order, ended by a null entry.
extern const std::array<const char*, NO_MODE + 1> keywords;

#endif
