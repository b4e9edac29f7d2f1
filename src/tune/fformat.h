#ifndef FFORMAT_H
#define FFORMAT_H

// Text and file-name helpers of the tune file formats.

// A new[] copy of source (length + 1 bytes), or null when memory runs out.
// The caller releases it with delete[].
char* myStrDup(const char* source);

// Pointer into s just past its last '/', or s itself when it has none.
char* fileNameWithoutPath(char* s);

// Same as fileNameWithoutPath: '/' is the only separator.
char* slashedFileNameWithoutPath(char* s);

#endif
