#ifndef UPDATECOMMANDS_H
#define UPDATECOMMANDS_H

// The script's command modes and the command table (UpdateCommands.cpp) that
// holds one row per keyword with everything the program knows about it.

#include <array>
#include <iosfwd>

#include "zarnver.h"

// Command modes of the update script, one per keyword; each is also the index
// of its row in the command table.
enum mode_type
{
    TITLE = 0,
    AUTHOR,
    RELEASED,
    SPEED,
    SONGS,
    CREDITS,
    DELETEMODE,
    MOVE,
    REPLACE,
    MKDIRMODE,
    FIXLOAD,
    INITPLAY,
    MUSPLAYER,
    PLAYSID,
    CLOCK,
    SIDMODEL,
    FREEPAGES,
    FLAGS,
    COPYRIGHT,
    NO_MODE
};

// The value rows of a tune block (sidInfo): the lines after its path line,
// as written, each cut to the characters the command keeps.
const int SID_INFO_ROWS = 4;
const int SID_INFO_ROW_SIZE = 33;
// Longest text a tune header holds; longer title, author or release lines are
// reported and cut.
const int CREDIT_LENGTH = 32;

typedef char SidInfoRows[SID_INFO_ROWS][SID_INFO_ROW_SIZE];

class sidTune;
// Reads a tune block's value rows and applies them to the loaded tune; false
// refuses the change (a value that does not parse, or one the tune's rules
// refuse).
typedef bool (*TuneChange)(sidTune& tune, const SidInfoRows sidInfo);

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
    ZARNVER installedRelease;  // decides how tune headers are read and written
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
