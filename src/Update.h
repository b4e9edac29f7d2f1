#ifndef UPDATE_H
#define UPDATE_H

#include <fstream>

// Command modes of the update script; the keyword table is indexed by them.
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

// Runs the whole update; never returns (every stop goes through myExit).
int updateMain(int argc, char* argv[]);

#endif
