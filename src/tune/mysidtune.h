#ifndef MYSIDTUNE_H
#define MYSIDTUNE_H

#include <cstdint>
#include <cstring>
#include <string>

#include "TuneRows.h"
#include "number32.h"
#include "sidtune.h"

// The tune object of the update commands: loads a tune and applies the
// value rows of one script block to its header.
class mySidTune : public sidTune
{
 public:
    // Reads only what the save needs: the header first, the rest when the
    // whole file has to be rewritten.
    explicit mySidTune(const char* fileName) : sidTune(fileName, nullptr, LOAD_HEADER_FIRST) {}
    ~mySidTune() override {}

    // Applies the value rows to the loaded header by the change that the
    // command table gives for the block's command. False refuses the change:
    // the tune must then not be saved.
    inline bool writeToSidTune(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE], TuneChange change);

    // The tune commands' changes, named in the command table.
    template <int field>
    bool changeText(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE])
    {
        setText(field, sidInfo[field]);
        return true;
    }
    inline bool changeCredits(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE]);
    inline bool changeFlags(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE]);
    bool changeLoadAddress(char[SID_INFO_ROWS][SID_INFO_ROW_SIZE])
    {
        return fixLoadAddress(true, info.initAddr, info.playAddr);
    }
    // A command whose one value line is row 0.
    template <bool (mySidTune::*set)(const std::string&)>
    bool changeFirstRow(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE])
    {
        return (this->*set)(rowText(sidInfo[0]));
    }

    inline bool setSpeed(const std::string& value);
    inline bool setSongs(const std::string& value);
    inline bool setInitPlay(const std::string& value);
    inline bool setFreePages(const std::string& value);
    inline bool setMusPlayer(const std::string& value);
    inline bool setPlaySid(const std::string& value);
    inline bool setClock(const std::string& value);
    inline bool setSidModel(const std::string& value);

 private:
    // A value row as text: rows hold up to SID_INFO_ROW_SIZE characters and
    // need not be terminated when full.
    static std::string rowText(const char* row) { return std::string(row, strnlen(row, SID_INFO_ROW_SIZE)); }
    static bool isKeepMarker(const char* row) { return row[0] == '*'; }

    inline void setText(int index, const char* row);
};

namespace mysidtune_detail
{
// Splits "first,second" at the first comma; without one, second is empty.
// False when the first part is empty.
inline bool splitPair(const std::string& value, std::string& first, std::string& second)
{
    const size_t comma = value.find(',');
    first = value.substr(0, comma);
    second = comma == std::string::npos ? std::string() : value.substr(comma + 1);
    return !first.empty();
}

struct WordCode
{
    const char* word;
    int clock;     // -1: not a clock word
    int sidModel;  // -1: not a SID model word
};

const WordCode wordCodes[] = {
    {"UNKNOWN", SIDTUNE_CLOCK_UNKNOWN, SIDTUNE_SIDMODEL_UNKNOWN},
    {"PAL", SIDTUNE_CLOCK_PAL, -1},
    {"NTSC", SIDTUNE_CLOCK_NTSC, -1},
    {"6581", -1, SIDTUNE_SIDMODEL_6581},
    {"8580", -1, SIDTUNE_SIDMODEL_8580},
    {"ANY", SIDTUNE_CLOCK_ANY, SIDTUNE_SIDMODEL_ANY},
    {"EITHER", SIDTUNE_CLOCK_ANY, SIDTUNE_SIDMODEL_ANY},
};

// The code of an exactly matching word in the chosen column, or -1.
inline int lookUpWord(const std::string& value, int WordCode::*column)
{
    for (const WordCode& entry : wordCodes)
        if (value == entry.word)
            return entry.*column;
    return -1;
}
}  // namespace mysidtune_detail

inline void mySidTune::setText(int index, const char* row)
{
    std::memset(infoString[index], 0, sizeof infoString[index]);
    std::memcpy(infoString[index], row, strnlen(row, SID_INFO_ROW_SIZE));
    info.infoString[index] = infoString[index];
    if (index == TITLE)
        info.nameString = infoString[index];
    else if (index == AUTHOR)
        info.authorString = infoString[index];
    else
        info.copyrightString = infoString[index];
}

inline bool mySidTune::setSpeed(const std::string& value)
{
    if (info.compatibility == SIDTUNE_COMPATIBILITY_R64)
        return false;
    // Every song of a speed word is timed for PAL.
    convertOldStyleSpeedToTables(toULong32(value.c_str(), 16), SIDTUNE_CLOCK_PAL);
    return true;
}

inline bool mySidTune::setSongs(const std::string& value)
{
    std::string first, second;
    if (!mysidtune_detail::splitPair(value, first, second))
        return false;
    info.songs = static_cast<uword>(toLong32(first.c_str(), 10));
    info.startSong = static_cast<uword>(toLong32(second.c_str(), 10));
    return true;
}

inline bool mySidTune::setInitPlay(const std::string& value)
{
    std::string first, second;
    if (!mysidtune_detail::splitPair(value, first, second))
        return false;
    info.initAddr = static_cast<uword>(toULong32(first.c_str(), 16));
    info.playAddr = static_cast<uword>(toULong32(second.c_str(), 16));
    return checkCompatibility();
}

inline bool mySidTune::setFreePages(const std::string& value)
{
    std::string first, second;
    if (!mysidtune_detail::splitPair(value, first, second))
        return false;
    info.relocStartPage = static_cast<ubyte>(toULong32(first.c_str(), 16));
    info.relocPages = static_cast<ubyte>(toULong32(second.c_str(), 16));
    return checkRelocInfo();
}

inline bool mySidTune::setMusPlayer(const std::string& value)
{
    const std::int32_t flag = toLong32(value.c_str(), 10);
    if (flag != 0 && flag != 1)
        return false;
    info.musPlayer = flag == 1;
    return true;
}

inline bool mySidTune::setPlaySid(const std::string& value)
{
    const std::int32_t flag = toLong32(value.c_str(), 10);
    if ((flag != 0 && flag != 1) || info.compatibility > SIDTUNE_COMPATIBILITY_PSID)
        return false;
    info.compatibility = flag;
    return true;
}

inline bool mySidTune::setClock(const std::string& value)
{
    const int code = mysidtune_detail::lookUpWord(value, &mysidtune_detail::WordCode::clock);
    if (code < 0)
        return false;
    info.clockSpeed = static_cast<ubyte>(code);
    return true;
}

inline bool mySidTune::setSidModel(const std::string& value)
{
    const int code = mysidtune_detail::lookUpWord(value, &mysidtune_detail::WordCode::sidModel);
    if (code < 0)
        return false;
    info.sidModel = static_cast<ubyte>(code);
    return true;
}

inline bool mySidTune::changeCredits(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE])
{
    for (int k = TITLE; k <= RELEASED; ++k)
        if (!isKeepMarker(sidInfo[k]))
            setText(k, sidInfo[k]);
    return true;
}

inline bool mySidTune::changeFlags(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE])
{
    typedef bool (mySidTune::*FlagStep)(const std::string&);
    const FlagStep steps[SID_INFO_ROWS] = {&mySidTune::setMusPlayer, &mySidTune::setPlaySid,
                                           &mySidTune::setClock, &mySidTune::setSidModel};
    for (int infoStringIndex = 0; infoStringIndex < SID_INFO_ROWS; ++infoStringIndex)
    {
        const char* row = sidInfo[infoStringIndex];
        if (!isKeepMarker(row) && !(this->*steps[infoStringIndex])(rowText(row)))
            return false;
    }
    return true;
}

inline bool mySidTune::writeToSidTune(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE], TuneChange change)
{
    return change != nullptr && (this->*change)(sidInfo);
}

#endif
