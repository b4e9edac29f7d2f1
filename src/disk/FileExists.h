#ifndef FILEEXISTS_H
#define FILEEXISTS_H

// Tests of a path, each by one stat or lstat: false also when that fails.

// True when fileName names an existing regular file (symbolic links followed).
bool fileExists(const char* fileName);

namespace filestat
{
// True when path names a directory itself (links not followed), also one
// that may not be listed.
bool isDirectoryEntry(const char* path);

// True when both paths name the same file on disk (links followed).
bool isSameFile(const char* first, const char* second);
}  // namespace filestat

#endif
