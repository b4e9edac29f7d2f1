// The command table: one row per script keyword. A new command is a row
// here, its enumerator in mode_type and its handler or tune change.
#include "UpdateCommands.h"

#include <utility>

#include "Script.h"
#include "mysidtune.h"

namespace
{
// A text that replaces one header text.
constexpr ValueLineRules textValue(int row)
{
    return {row, CREDIT_LENGTH, BLANK_LOGGED, true};
}
// A number, a pair of numbers or a word.
constexpr ValueLineRules numberValue = {0, SID_INFO_ROW_SIZE, BLANK_LOGGED, false};
constexpr ValueLineRules creditsValues = {0, CREDIT_LENGTH, BLANK_LOGGED_UNLESS_UPDATE10, true};
constexpr ValueLineRules flagsValues = {0, CREDIT_LENGTH, BLANK_LOGGED_UNLESS_UPDATE10, false};
constexpr ValueLineRules noValues = {0, 0, BLANK_LOGGED, false};

void runDelete(ScriptBlock& block)
{
    deleteCommand(block.errorFile, block.errorCount, block.line, block.changes);
}

void runMoveReplace(ScriptBlock& block)
{
    moveReplaceCommand(block.errorFile, block.errorCount, block.line, block.changes);
}

void runMkDir(ScriptBlock& block)
{
    makeZARNdir(block.errorFile, block.errorCount, block.line, updateFile.getLineBuf(), block.changes);
}

using Tune = mySidTune;
}  // namespace

constexpr Command commands[] = {
    {TITLE, "TITLE", "TITLE: ", nullptr, TUNE_COMMAND, 1, textValue(TITLE), nullptr,
     &Tune::changeText<TITLE>},
    {AUTHOR, "AUTHOR", "AUTHOR: ", nullptr, TUNE_COMMAND, 1, textValue(AUTHOR), nullptr,
     &Tune::changeText<AUTHOR>},
    {RELEASED, "RELEASED", "RELEASED: ", "COPYRIGHT: ", TUNE_COMMAND, 1, textValue(RELEASED),
     nullptr, &Tune::changeText<RELEASED>},
    // SPEED and SONGS entries have never had a label of their own.
    {SPEED, "SPEED", "UNKNOWN: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setSpeed>},
    {SONGS, "SONGS", "UNKNOWN: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setSongs>},
    {CREDITS, "CREDITS", "CREDITS: ", nullptr, TUNE_COMMAND, 3, creditsValues, nullptr,
     &Tune::changeCredits},
    {DELETEMODE, "DELETE", "DELETE: ", nullptr, FILE_COMMAND, 0, noValues, runDelete, nullptr},
    // The destination line; the handler reads it itself.
    {MOVE, "MOVE", "MOVE: ", nullptr, FILE_COMMAND, 1, noValues, runMoveReplace, nullptr},
    {REPLACE, "REPLACE", "REPLACE: ", nullptr, FILE_COMMAND, 1, noValues, runMoveReplace, nullptr},
    {MKDIRMODE, "MKDIR", "MKDIR: ", nullptr, FILE_COMMAND, 0, noValues, runMkDir, nullptr},
    {FIXLOAD, "FIXLOAD", "FIXLOAD: ", nullptr, TUNE_COMMAND, 0, noValues, nullptr,
     &Tune::changeLoadAddress},
    {INITPLAY, "INITPLAY", "INITPLAY: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setInitPlay>},
    {MUSPLAYER, "MUSPLAYER", "MUSPLAYER: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setMusPlayer>},
    {PLAYSID, "PLAYSID", "PLAYSID: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setPlaySid>},
    {CLOCK, "CLOCK", "CLOCK: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setClock>},
    {SIDMODEL, "SIDMODEL", "SIDMODEL: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setSidModel>},
    {FREEPAGES, "FREEPAGES", "FREEPAGES: ", nullptr, TUNE_COMMAND, 1, numberValue, nullptr,
     &Tune::changeFirstRow<&Tune::setFreePages>},
    {FLAGS, "FLAGS", "FLAGS: ", nullptr, TUNE_COMMAND, 4, flagsValues, nullptr, &Tune::changeFlags},
    // Ignored from 5.1 on, one line at a time; below 5.1 the loop runs each
    // block as a RELEASED block.
    {COPYRIGHT, "COPYRIGHT", "UNKNOWN: ", nullptr, NO_COMMAND, 0, noValues, nullptr, nullptr},
};

namespace
{
constexpr bool rowsFollowModeOrder()
{
    for (int i = 0; i < NO_MODE; ++i)
        if (commands[i].mode != i)
            return false;
    return true;
}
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
    return {commands[mode].keyword..., nullptr};
}
}  // namespace

constexpr std::array<const char*, NO_MODE + 1> keywords =
    keywordList(std::make_index_sequence<NO_MODE>());

const Command* commandOf(mode_type m)
{
    return m >= TITLE && m < NO_MODE ? &commands[m] : nullptr;
}
