// The DELETE, MKDIR, MOVE and REPLACE commands and the file routines they share.
#include "Update.h"

void deleteCommand(std::ofstream&, int&, int) {}
void moveReplaceCommand(std::ofstream& , int&, int) { updateFile.readNextLine(); }
bool makeZARNdir(std::ofstream&, int&, int, const char*) { return false; }
bool myMkDir(const char*) { return false; }
bool isDir(const char*) { return false; }
bool fileCopy(std::ofstream&, int&, int, const char*, const char*) { return true; }
