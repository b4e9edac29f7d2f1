#ifndef MYSIDTUNE_H
#define MYSIDTUNE_H

#include <cctype>
#include <cstdint>
#include <cstring>
#include <string>

#include "Update.h"
#include "sidtune.h"

// The tune object of the update commands: loads a tune and applies the
// value rows of one script block to its header.
class mySidTune : public sidTune
{
 public:
    explicit mySidTune(const char* fileName) : sidTune(fileName, nullptr) {}
    ~mySidTune() override {}

    // Applies the value rows to the loaded header by the change that the
    // command table gives for mode. False refuses the change: the tune must
    // then not be saved.
    inline bool writeToSidTune(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE], mode_type mode);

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
// Digits and sign of a number as strtol/strtoul scan them.
struct ScannedNumber
{
    bool negative = false;
    std::uint64_t magnitude = 0;
    bool overflow = false;  // magnitude beyond 32 bits
};

inline int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

inline ScannedNumber scanNumber(const char* text, int base)
{
    ScannedNumber number;
    while (std::isspace(static_cast<unsigned char>(*text)))
        ++text;
    if (*text == '+' || *text == '-')
        number.negative = *text++ == '-';
    if (base == 16 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X') && digitValue(text[2]) < 16)
        text += 2;
    for (; digitValue(*text) < base; ++text)
    {
        number.magnitude = number.magnitude * static_cast<unsigned>(base) + static_cast<unsigned>(digitValue(*text));
        if (number.magnitude > UINT32_MAX)
        {
            number.overflow = true;
            number.magnitude = UINT32_MAX + std::uint64_t(1);  // keeps growing harmlessly bounded
        }
    }
    return number;
}

// strtol for a 32-bit long: saturates at the 32-bit range.
inline std::int32_t toLong32(const std::string& text, int base)
{
    const ScannedNumber n = scanNumber(text.c_str(), base);
    if (n.negative)
        return n.magnitude >= std::uint64_t(1) << 31 ? INT32_MIN : -static_cast<std::int32_t>(n.magnitude);
    return n.magnitude > INT32_MAX ? INT32_MAX : static_cast<std::int32_t>(n.magnitude);
}

// strtoul for a 32-bit unsigned long: saturates, and negates a minus sign in
// unsigned arithmetic.
inline std::uint32_t toULong32(const std::string& text, int base)
{
    const ScannedNumber n = scanNumber(text.c_str(), base);
    if (n.overflow)
        return UINT32_MAX;
    const std::uint32_t value = static_cast<std::uint32_t>(n.magnitude);
    return n.negative ? 0u - value : value;
}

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
    convertOldStyleSpeedToTables(mysidtune_detail::toULong32(value, 16), SIDTUNE_CLOCK_PAL);
    return true;
}

inline bool mySidTune::setSongs(const std::string& value)
{
    std::string first, second;
    if (!mysidtune_detail::splitPair(value, first, second))
        return false;
    info.songs = static_cast<uword>(mysidtune_detail::toLong32(first, 10));
    info.startSong = static_cast<uword>(mysidtune_detail::toLong32(second, 10));
    return true;
}

inline bool mySidTune::setInitPlay(const std::string& value)
{
    std::string first, second;
    if (!mysidtune_detail::splitPair(value, first, second))
        return false;
    info.initAddr = static_cast<uword>(mysidtune_detail::toULong32(first, 16));
    info.playAddr = static_cast<uword>(mysidtune_detail::toULong32(second, 16));
    return checkCompatibility();
}

inline bool mySidTune::setFreePages(const std::string& value)
{
    std::string first, second;
    if (!mysidtune_detail::splitPair(value, first, second))
        return false;
    info.relocStartPage = static_cast<ubyte>(mysidtune_detail::toULong32(first, 16));
    info.relocPages = static_cast<ubyte>(mysidtune_detail::toULong32(second, 16));
    return checkRelocInfo();
}

inline bool mySidTune::setMusPlayer(const std::string& value)
{
    const std::int32_t flag = mysidtune_detail::toLong32(value, 10);
    if (flag != 0 && flag != 1)
        return false;
    info.musPlayer = flag == 1;
    return true;
}

inline bool mySidTune::setPlaySid(const std::string& value)
{
    const std::int32_t flag = mysidtune_detail::toLong32(value, 10);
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

inline bool mySidTune::writeToSidTune(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE], mode_type mode)
{
    const Command* command = commandOf(mode);
    if (command == nullptr || command->change == nullptr)
        return false;
    return (this->*command->change)(sidInfo);
}

#endif
