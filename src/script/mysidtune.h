#ifndef MYSIDTUNE_H
#define MYSIDTUNE_H

#include "UpdateCommands.h"
#include "sidtune.h"

// The tune object of the update commands: loads a tune for one block and
// applies the block's value rows to its header.
class mySidTune : public sidTune
{
 public:
    // Reads only what the save needs: the header first, the rest when the
    // whole file has to be rewritten.
    mySidTune(const char* fileName, ZARNVER installedRelease)
        : sidTune(fileName, installedRelease, LOAD_HEADER_FIRST)
    {
    }

    // Applies the value rows to the loaded header by the change that the
    // command table gives for mode. False refuses the change: the tune must
    // then not be saved.
    bool writeToSidTune(const SidInfoRows sidInfo, mode_type mode)
    {
        const Command* command = commandOf(mode);
        return command != nullptr && command->change != nullptr && command->change(*this, sidInfo);
    }
};

#endif
