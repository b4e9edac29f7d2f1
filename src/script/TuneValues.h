#ifndef TUNEVALUES_H
#define TUNEVALUES_H

// How the tune commands read their value rows and which change of the tune
// each makes: "a,b" pairs, hexadecimal and decimal numbers, the clock and SID
// model words, the keep marker "*" of CREDITS and FLAGS. The command table
// (UpdateCommands.cpp) names one change per tune command; the tune itself
// only takes typed values.

#include "UpdateCommands.h"

// The rows of a CREDITS block's three lines; TITLE, AUTHOR and RELEASED take
// their one line into the row of their text.
enum CreditRow
{
    TITLE_ROW = 0,
    AUTHOR_ROW = 1,
    RELEASED_ROW = 2
};

namespace tunevalues
{
bool changeTitle(sidTune& tune, const SidInfoRows sidInfo);
bool changeAuthor(sidTune& tune, const SidInfoRows sidInfo);
bool changeReleased(sidTune& tune, const SidInfoRows sidInfo);
// Rows 0 to 2: title, author, release text; "*" first keeps a text.
bool changeCredits(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: the speed word in hexadecimal.
bool changeSpeed(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: "songs,start song" in decimal.
bool changeSongs(sidTune& tune, const SidInfoRows sidInfo);
// No rows: drops the copy of the load address at the start of the data.
bool changeLoadAddress(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: "init,play" in hexadecimal.
bool changeInitPlay(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: 0 or 1.
bool changeMusPlayer(sidTune& tune, const SidInfoRows sidInfo);
bool changePlaySid(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: a clock word (UNKNOWN, PAL, NTSC, ANY, EITHER).
bool changeClock(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: a SID model word (UNKNOWN, 6581, 8580, ANY, EITHER).
bool changeSidModel(sidTune& tune, const SidInfoRows sidInfo);
// Row 0: "first page,pages" in hexadecimal.
bool changeFreePages(sidTune& tune, const SidInfoRows sidInfo);
// Rows 0 to 3: player flag, PlaySID flag, clock word, SID model word; "*"
// first keeps a field.
bool changeFlags(sidTune& tune, const SidInfoRows sidInfo);
}  // namespace tunevalues

#endif
