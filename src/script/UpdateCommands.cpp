// The command table: one row per script keyword. A new command is a row
// here, its enumerator in mode_type and its handler or tune change.
#include "UpdateCommands.h"

#include <utility>

#include "Script.h"
#include "TuneValues.h"

namespace
{
// A text that replaces one header text.
constexpr ValueLineRules textValue(CreditRow row)
{
    // The one line goes into its own text's row (AUTHOR into row 1), keeps at most CREDIT_LENGTH
    // characters, and a longer line is reported.
    return {row, CREDIT_LENGTH, BLANK_LOGGED, true};
}
// A number, a pair of numbers or a word.
constexpr ValueLineRules numberValue = {0, SID_INFO_ROW_SIZE, BLANK_LOGGED, false};
// CREDITS fills rows 0 to 2 in order; its blank lines are not logged for update 10, whose script
// leaves them blank on purpose.
constexpr ValueLineRules creditsValues = {0, CREDIT_LENGTH, BLANK_LOGGED_UNLESS_UPDATE10, true};
// FLAGS fills rows 0 to 3 in order, cut to CREDIT_LENGTH characters but with no length report.
constexpr ValueLineRules flagsValues = {0, CREDIT_LENGTH, BLANK_LOGGED_UNLESS_UPDATE10, false};
// Keep 0: FIXLOAD and the file commands put nothing into the value rows.
constexpr ValueLineRules noValues = {0, 0, BLANK_LOGGED, false};

void runDelete(ScriptBlock& block)
{
    deleteCommand(block.errorFile, block.errorCount, block.line, block.changes);
}

void runMoveReplace(ScriptBlock& block)
{
    // MOVE and REPLACE share this handler; it tells them apart later by the global mode.
    moveReplaceCommand(block.errorFile, block.errorCount, block.line, block.changes);
}

void runMkDir(ScriptBlock& block)
{
    // The path is the block's first line, which is still the current line of updateFile.
    makeZARNdir(block.errorFile, block.errorCount, block.line, updateFile.getLineBuf(), block.changes);
}
}  // namespace

// Row i must hold mode i: commandOf indexes by mode, and keyword matching turns a row's index into
// the mode. The static_asserts below enforce both the row count and the order.
constexpr Command commands[] = {
    {TITLE, "TITLE", "TITLE: ", nullptr, TUNE_COMMAND, 1, textValue(TITLE_ROW), nullptr,
     tunevalues::changeTitle},
    {AUTHOR, "AUTHOR", "AUTHOR: ", nullptr, TUNE_COMMAND, 1, textValue(AUTHOR_ROW), nullptr,
     tunevalues::changeAuthor},
    {RELEASED, "RELEASED", "RELEASED: ", "COPYRIGHT: ", TUNE_COMMAND, 1, textValue(RELEASED_ROW),
     nullptr, tunevalues::changeReleased},
    // SPEED and SONGS entries have never had a label of their own.
    {SPEED, "SPEED", "UNKNOWN: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeSpeed},
    {SONGS, "SONGS", "UNKNOWN: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeSongs},
    {CREDITS, "CREDITS", "CREDITS: ", nullptr, TUNE_COMMAND, 3, creditsValues, nullptr,
     tunevalues::changeCredits},
    {DELETEMODE, "DELETE", "DELETE: ", nullptr, FILE_COMMAND, 0, noValues, runDelete, nullptr},
    // The destination line; the handler reads it itself.
    {MOVE, "MOVE", "MOVE: ", nullptr, FILE_COMMAND, 1, noValues, runMoveReplace, nullptr},
    {REPLACE, "REPLACE", "REPLACE: ", nullptr, FILE_COMMAND, 1, noValues, runMoveReplace, nullptr},
    {MKDIRMODE, "MKDIR", "MKDIR: ", nullptr, FILE_COMMAND, 0, noValues, runMkDir, nullptr},
    {FIXLOAD, "FIXLOAD", "FIXLOAD: ", nullptr, TUNE_COMMAND, 0, noValues, nullptr,
     tunevalues::changeLoadAddress},
    {INITPLAY, "INITPLAY", "INITPLAY: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeInitPlay},
    {MUSPLAYER, "MUSPLAYER", "MUSPLAYER: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeMusPlayer},
    {PLAYSID, "PLAYSID", "PLAYSID: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changePlaySid},
    {CLOCK, "CLOCK", "CLOCK: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeClock},
    {SIDMODEL, "SIDMODEL", "SIDMODEL: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeSidModel},
    {FREEPAGES, "FREEPAGES", "FREEPAGES: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     tunevalues::changeFreePages},
    {FLAGS, "FLAGS", "FLAGS: ", nullptr, TUNE_COMMAND, 4, flagsValues, nullptr, tunevalues::changeFlags},
    // Ignored from 5.1 on, one line at a time; below 5.1 the loop runs each
    // block as a RELEASED block.
    {COPYRIGHT, "COPYRIGHT", "UNKNOWN: ", nullptr, NO_COMMAND, 0, noValues, nullptr, nullptr},
};

namespace
{
// Runs at compile time, so a row added out of mode order stops the build.
constexpr bool rowsFollowModeOrder()
{
    for (int i = 0; i < NO_MODE; ++i)
        if (commands[i].mode != i)
            return false;
    return true;
}
// FLAGS gives 0 + 4 = 4 and RELEASED gives 2 + 1 = 3; both fit SID_INFO_ROWS. A sum above 4 would
// write past the last row.
constexpr bool valueLinesFitTheRows()
{
    for (const Command& command : commands)
        if (command.kind == TUNE_COMMAND && command.rules.firstRow + command.valueLines > SID_INFO_ROWS)
            return false;
    return true;
}
static_assert(sizeof commands / sizeof commands[0] == NO_MODE, "one row per mode");
static_assert(rowsFollowModeOrder(), "row i holds mode i");
static_assert(valueLinesFitTheRows(), "a tune block has at most SID_INFO_ROWS value rows");

template <std::size_t... mode>
constexpr std::array<const char*, NO_MODE + 1> keywordList(std::index_sequence<mode...>)
{
    // Expands to commands[0].keyword through commands[NO_MODE - 1].keyword, then a null entry that
    // ends the keyword search loop.
    return {commands[mode].keyword..., nullptr};
}
}  // namespace

constexpr std::array<const char*, NO_MODE + 1> keywords =
    keywordList(std::make_index_sequence<NO_MODE>());

const Command* commandOf(mode_type m)
{
    // This rejects NO_MODE and any value cast from outside the enum, so no call reads past the
    // table.
    return m >= TITLE && m < NO_MODE ? &commands[m] : nullptr;
}
