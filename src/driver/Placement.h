#ifndef PLACEMENT_H
#define PLACEMENT_H

// Where a start in the wrong folder should have been made. Each function
// looks around the working directory (reading only) and prints, on
// standard error, one line that says where to go, or nothing where it
// cannot tell or the start was made in the right place.
#include <string>

namespace placement
{
// "dir/name" as the directory spells the name (name alone for dir "."),
// found regardless of letter case; empty when dir has no such entry.
std::string entryIn(const std::string& dir, const char* name);

// A script name the tool searches for: Update, two to four digits, .zrn,
// in any letter case.
bool isScriptName(const std::string& name);

// After "Could not locate ZARN ... directory": a start in the collection's
// main folder, below its update folder or elsewhere inside the collection.
// Also after --undo found no run to take back.
void printWhereToStart();

// After "No ZARN update script file": a start in the update folder whose
// update was unpacked one folder too deep.
void printWhereTheScriptIs();
}  // namespace placement

#endif
