#ifndef TUNEROWS_H
#define TUNEROWS_H

// The script's command modes and the value rows that a tune change takes.
// The modes are the script layer's, declared here because the tune model
// indexes its three header texts by TITLE, AUTHOR and RELEASED.

// Number of value rows of a tune block and the characters each may hold.
const int SID_INFO_ROWS = 4;
const int SID_INFO_ROW_SIZE = 33;
// Longest text a tune header holds; longer title, author or release lines are
// reported and cut.
const int CREDIT_LENGTH = 32;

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

class mySidTune;
// Applies the value rows to a loaded tune; false refuses the change.
typedef bool (mySidTune::*TuneChange)(char sidInfo[SID_INFO_ROWS][SID_INFO_ROW_SIZE]);

#endif
