// The tune-header command shared by every tune mode: resolve the tune, read
// the block's value lines, load, change and save the tune.
#include <cstring>

#include "Update.h"
#include "mysidtune.h"

namespace
{
// Values of the text commands keep at most this many characters.
const int CREDIT_LENGTH = 32;

// Lines after an unresolved path that belong to the block and are discarded.
int valueLineCount(mode_type tuneMode)
{
    switch (tuneMode)
    {
        case CREDITS: return 3;
        case FLAGS: return 4;
        case FIXLOAD: return 0;
        default: return 1;
    }
}

struct ValueLineRules
{
    int keep;            // characters kept in the row
    bool blankIsError;   // a blank line is logged
    bool checkLength;    // a line longer than CREDIT_LENGTH is logged
};

ValueLineRules rulesFor(mode_type tuneMode, bool isUpdate10)
{
    switch (tuneMode)
    {
        case CREDITS: return {CREDIT_LENGTH, !isUpdate10, true};
        case FLAGS: return {CREDIT_LENGTH, !isUpdate10, false};
        case TITLE:
        case AUTHOR:
        case RELEASED: return {CREDIT_LENGTH, true, true};
        default: return {SID_INFO_ROW_SIZE, true, false};
    }
}

// Reads the next script line into row, logging what is wrong with it; a
// logged value is still used.
void readValueLine(std::ofstream& errorFile, int& errorCount, const char* tunePath,
                   const ValueLineRules& rules, char* row)
{
    updateFile.readNextLine();
    const int valueLine = static_cast<int>(updateFile.getLineNum());
    if (rules.blankIsError && updateFile.isBlank())
        logError(errorFile, tunePath, "Premature end of update script?", valueLine, mode, errorCount);
    if (rules.checkLength && updateFile.getLineLen() > CREDIT_LENGTH)
        logError(errorFile, tunePath, "SID credit string too long.", valueLine, mode, errorCount);
    const size_t kept = strnlen(updateFile.getLineBuf(), static_cast<size_t>(rules.keep));
    std::memcpy(row, updateFile.getLineBuf(), kept);
    if (kept < static_cast<size_t>(SID_INFO_ROW_SIZE))
        row[kept] = '\0';
}

void readValueLines(std::ofstream& errorFile, int& errorCount, const char* tunePath, bool isUpdate10,
                    char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE])
{
    const ValueLineRules rules = rulesFor(mode, isUpdate10);
    const int count = valueLineCount(mode);
    // A single text value goes to the row of its field, others to row 0.
    const int firstRow = (mode == TITLE || mode == AUTHOR || mode == RELEASED) ? mode : 0;
    for (int i = 0; i < count; ++i)
        readValueLine(errorFile, errorCount, tunePath, rules, sidInfo[firstRow + i]);
}
}  // namespace

void tuneHeaderCommand(std::ofstream& errorFile, int& errorCount, int line,
                       char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE], bool isUpdate10,
                       int& skipLinesAfterError)
{
    PathCreator tunePath;
    if (!getZARNpath(tunePath, updateFile.getLineBuf()))
    {
        logError(errorFile, updateFile.getLineBuf(), "File not found or permission denied.", line, mode,
                 errorCount);
        skipLinesAfterError = valueLineCount(mode);
        return;
    }
    for (int row = 0; row < SID_INFO_ROWS; ++row)
        sidInfo[row][0] = '\0';
    readValueLines(errorFile, errorCount, tunePath.get(), isUpdate10, sidInfo);

    mySidTune tune(tunePath.get());
    if (!tune.getStatus())
        logError(errorFile, tunePath.get(), "Could not load sidtune file.", line, mode, errorCount);
    if (!tune.writeToSidTune(sidInfo, mode))
        logError(errorFile, tunePath.get(), "Problem writing new sidtune info.", line, mode, errorCount);
    else if (!tune.savePSIDfile(tunePath.get(), true))
        logError(errorFile, tunePath.get(), "Could not save sidtune file.", line, mode, errorCount);
}
