// The tune-header command shared by every tune mode: resolve the tune, read
// the block's value lines, load, change and save the tune.
#include <cstring>

#include "Script.h"
#include "mysidtune.h"

namespace
{
// Reads the next script line into row, logging what is wrong with it; a
// logged value is still used.
void readValueLine(ScriptBlock& block, const char* tunePath, const ValueLineRules& rules,
                   char* row)
{
    updateFile.readNextLine();
    const int valueLine = static_cast<int>(updateFile.getLineNum());
    const bool blankIsError = rules.blank == BLANK_LOGGED || !block.isUpdate10;
    if (blankIsError && updateFile.isBlank())
        logError(block.errorFile, tunePath, "Premature end of update script?", valueLine,
                 block.command.mode, block.errorCount);
    if (rules.checkLength && updateFile.getLineLen() > CREDIT_LENGTH)
        logError(block.errorFile, tunePath, "SID credit string too long.", valueLine,
                 block.command.mode, block.errorCount);
    const size_t kept = strnlen(updateFile.getLineBuf(), static_cast<size_t>(rules.keep));
    std::memcpy(row, updateFile.getLineBuf(), kept);
    if (kept < static_cast<size_t>(SID_INFO_ROW_SIZE))
        row[kept] = '\0';
}

// The block's value lines go unread, so that none of them is taken for the
// first line of a block.
void skipValueLines(const Command& command)
{
    for (int skipLinesAfterError = command.valueLines; skipLinesAfterError > 0; --skipLinesAfterError)
        updateFile.readNextLine();
}
}  // namespace

void tuneHeaderCommand(ScriptBlock& block)
{
    const Command& command = block.command;
    PathCreator tunePath;
    if (!getZARNpath(tunePath, updateFile.getLineBuf()))
    {
        logError(block.errorFile, updateFile.getLineBuf(), "File not found or permission denied.",
                 block.line, command.mode, block.errorCount);
        skipValueLines(command);
        return;
    }
    SidInfoRows sidInfo = {};
    for (int i = 0; i < command.valueLines; ++i)
        readValueLine(block, tunePath.get(), command.rules, sidInfo[command.rules.firstRow + i]);

    mySidTune tune(tunePath.get(), block.installedRelease);
    const HeaderFields before = block.changes != nullptr ? headerFieldsOf(tune) : HeaderFields();
    // A tune that did not load still goes through the change and the save:
    // one of them refuses it, so the log names both what failed and that
    // the file was left as it was.
    if (!tune.getStatus())
        logError(block.errorFile, tunePath.get(), "Could not load sidtune file.", block.line,
                 command.mode, block.errorCount);
    if (!tune.writeToSidTune(sidInfo, command.mode))
        logError(block.errorFile, tunePath.get(), "Problem writing new sidtune info.", block.line,
                 command.mode, block.errorCount);
    else if (!tune.savePSIDfile(tunePath.get(), true))
        logError(block.errorFile, tunePath.get(), "Could not save sidtune file.", block.line,
                 command.mode, block.errorCount);
    else if (block.changes != nullptr)
        block.changes->tuneSaved(block.line, tunePath.get(), before, headerFieldsOf(tune));
}
