#include "FileExists.h"

#include <sys/stat.h>

bool fileExists(const char* fileName)
{
    struct stat info;
    if (fileName == nullptr || stat(fileName, &info) != 0)
        return false;
    return S_ISREG(info.st_mode);
}
