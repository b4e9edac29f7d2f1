#ifndef FILEEXISTS_H
#define FILEEXISTS_H

// True when fileName names an existing regular file (symbolic links followed).
bool fileExists(const char* fileName);

#endif
