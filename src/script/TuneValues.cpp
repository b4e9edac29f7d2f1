/*
 * Turns a script block's value rows into changes of a tune's header. Each change function reads
 * the rows it needs, parses them with the helpers here and calls the tune's setter. It returns
 * false when a row does not parse or the tune refuses the value. A row starting with the keep
 * marker leaves its field as it is in the credits and flags changes.
 */
#include "TuneValues.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>

#include "number32.h"
#include "sidtune.h"

namespace
{
// A value row as text: rows hold up to SID_INFO_ROW_SIZE characters and need
// not be terminated when full.
std::string rowText(const char* row)
{
    // strnlen keeps a full row without a terminator from being read past SID_INFO_ROW_SIZE.
    return std::string(row, strnlen(row, SID_INFO_ROW_SIZE));
}

bool isKeepMarker(const char* row)
{
    // Only the first character counts: "*" and "*anything" both keep the field.
    return row[0] == '*';
}

// Splits "first,second" at the first comma; without one, second is empty
// (and so reads as 0). False when the first part is empty.
bool splitPair(const std::string& value, std::string& first, std::string& second)
{
    // Examples: "1000,1003" gives "1000" and "1003". ",5" fails because the first part is empty. A
    // second comma stays in the second part.
    const size_t comma = value.find(',');
    first = value.substr(0, comma);
    second = comma == std::string::npos ? std::string() : value.substr(comma + 1);
    return !first.empty();
}

// A flag in decimal: 0 or 1, nothing else.
std::optional<bool> flagValue(const std::string& value)
{
    const std::int32_t number = toLong32(value.c_str(), 10);
    // Any other number, such as 2 or -1, is refused.
    if (number != 0 && number != 1)
        return std::nullopt;
    return number == 1;
}

struct WordCode
{
    const char* word;
    int clock;     // -1: not a clock word
    int sidModel;  // -1: not a SID model word
};

// Matched as written: case and spaces count.
const WordCode wordCodes[] = {
    {"UNKNOWN", SIDTUNE_CLOCK_UNKNOWN, SIDTUNE_SIDMODEL_UNKNOWN},
    {"PAL", SIDTUNE_CLOCK_PAL, -1},
    {"NTSC", SIDTUNE_CLOCK_NTSC, -1},
    {"6581", -1, SIDTUNE_SIDMODEL_6581},
    {"8580", -1, SIDTUNE_SIDMODEL_8580},
    {"ANY", SIDTUNE_CLOCK_ANY, SIDTUNE_SIDMODEL_ANY},
    {"EITHER", SIDTUNE_CLOCK_ANY, SIDTUNE_SIDMODEL_ANY},
};

// The code of an exactly matching word in the chosen column.
std::optional<ubyte> wordValue(const std::string& value, int WordCode::*column)
{
    // The first exact match whose code in the chosen column is not -1. "PAL" asked as a SID model
    // gives nullopt, while "ANY" and "EITHER" give the same code.
    for (const WordCode& entry : wordCodes)
        if (value == entry.word && entry.*column >= 0)
            return static_cast<ubyte>(entry.*column);
    return std::nullopt;
}

std::optional<ubyte> clockValue(const std::string& value)
{
    return wordValue(value, &WordCode::clock);
}

std::optional<ubyte> sidModelValue(const std::string& value)
{
    return wordValue(value, &WordCode::sidModel);
}

// Reads row into field unless the row begins with the keep marker; false
// when the row does not parse.
template <typename T>
bool readUnlessKept(const char* row, std::optional<T>& field, std::optional<T> (*parse)(const std::string&))
{
    // A kept row leaves field empty and still succeeds.
    if (isKeepMarker(row))
        return true;
    // A failed parse leaves field empty, so the result is false.
    field = parse(rowText(row));
    return field.has_value();
}

bool changeText(sidTune& tune, HeaderText field, const char* row)
{
    tune.setText(field, rowText(row));
    return true;
}
}  // namespace

namespace tunevalues
{
bool changeTitle(sidTune& tune, const SidInfoRows sidInfo)
{
    return changeText(tune, HeaderText::TITLE, sidInfo[TITLE_ROW]);
}

bool changeAuthor(sidTune& tune, const SidInfoRows sidInfo)
{
    return changeText(tune, HeaderText::AUTHOR, sidInfo[AUTHOR_ROW]);
}

bool changeReleased(sidTune& tune, const SidInfoRows sidInfo)
{
    return changeText(tune, HeaderText::RELEASED, sidInfo[RELEASED_ROW]);
}

bool changeCredits(sidTune& tune, const SidInfoRows sidInfo)
{
    // Pairs each credit row with the header text it sets.
    const struct
    {
        CreditRow row;
        HeaderText field;
    } credits[] = {{TITLE_ROW, HeaderText::TITLE},
                   {AUTHOR_ROW, HeaderText::AUTHOR},
                   {RELEASED_ROW, HeaderText::RELEASED}};
    // Every row that is not kept is written. The result is true whatever the rows hold.
    for (const auto& credit : credits)
        if (!isKeepMarker(sidInfo[credit.row]))
            changeText(tune, credit.field, sidInfo[credit.row]);
    return true;
}

bool changeSpeed(sidTune& tune, const SidInfoRows sidInfo)
{
    // The speed row is read as hex. Whether it applies is up to setSpeed.
    return tune.setSpeed(toULong32(rowText(sidInfo[0]).c_str(), 16));
}

bool changeSongs(sidTune& tune, const SidInfoRows sidInfo)
{
    std::string songs, startSong;
    if (!splitPair(rowText(sidInfo[0]), songs, startSong))
        return false;
    // Both parts are read as decimal. The result is true once a first part is present.
    tune.setSongs(static_cast<uword>(toLong32(songs.c_str(), 10)),
                  static_cast<uword>(toLong32(startSong.c_str(), 10)));
    return true;
}

bool changeLoadAddress(sidTune& tune, const SidInfoRows)
{
    // Ignores the rows. It passes the tune's current init and play addresses.
    return tune.fixLoadAddress(true, tune.getInfo().initAddr, tune.getInfo().playAddr);
}

bool changeInitPlay(sidTune& tune, const SidInfoRows sidInfo)
{
    std::string init, play;
    if (!splitPair(rowText(sidInfo[0]), init, play))
        return false;
    // Both addresses are read as hex, and setInitPlay decides the result.
    return tune.setInitPlay(static_cast<uword>(toULong32(init.c_str(), 16)),
                            static_cast<uword>(toULong32(play.c_str(), 16)));
}

bool changeMusPlayer(sidTune& tune, const SidInfoRows sidInfo)
{
    const std::optional<bool> flag = flagValue(rowText(sidInfo[0]));
    if (!flag)
        return false;
    // Only an unparsable flag makes this change fail.
    tune.setMusPlayer(*flag);
    return true;
}

bool changePlaySid(sidTune& tune, const SidInfoRows sidInfo)
{
    const std::optional<bool> flag = flagValue(rowText(sidInfo[0]));
    // setPlaySid runs only with a parsed flag, and its refusal also gives false.
    return flag && tune.setPlaySid(*flag);
}

bool changeClock(sidTune& tune, const SidInfoRows sidInfo)
{
    const std::optional<ubyte> clock = clockValue(rowText(sidInfo[0]));
    // setClock is called only when the word is a clock word.
    return clock && tune.setClock(*clock);
}

bool changeSidModel(sidTune& tune, const SidInfoRows sidInfo)
{
    const std::optional<ubyte> sidModel = sidModelValue(rowText(sidInfo[0]));
    return sidModel && tune.setSidModel(*sidModel);
}

bool changeFreePages(sidTune& tune, const SidInfoRows sidInfo)
{
    std::string startPage, pages;
    if (!splitPair(rowText(sidInfo[0]), startPage, pages))
        return false;
    // Start page and page count are read as hex, and setRelocPages decides the result.
    return tune.setRelocPages(static_cast<ubyte>(toULong32(startPage.c_str(), 16)),
                              static_cast<ubyte>(toULong32(pages.c_str(), 16)));
}

bool changeFlags(sidTune& tune, const SidInfoRows sidInfo)
{
    sidTune::FlagChanges changes;
    // Rows 0 to 3 are read in order: player flag, PlaySID flag, clock, SID model. Any row that
    // fails to parse stops before setFlags, so nothing is passed to the tune. Kept rows reach
    // setFlags as empty fields.
    return readUnlessKept(sidInfo[0], changes.musPlayer, flagValue) &&
           readUnlessKept(sidInfo[1], changes.playSid, flagValue) &&
           readUnlessKept(sidInfo[2], changes.clock, clockValue) &&
           readUnlessKept(sidInfo[3], changes.sidModel, sidModelValue) && tune.setFlags(changes);
}
}  // namespace tunevalues
