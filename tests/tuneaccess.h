#ifndef TUNEACCESS_H
#define TUNEACCESS_H

#include <string>

#include "sidtune.h"
#include "zarnver.h"

// Opens the protected parts of sidTune to tests, as a derived class may use
// them.
class TuneAccess : public sidTune
{
public:
    explicit TuneAccess(const char* fileName) : sidTune(fileName) {}
    TuneAccess(const std::string& fileName) : sidTune(fileName.c_str()) {}

    using sidTune::cacheLen;
    using sidTune::cachePtr;
    using sidTune::checkCompatibility;
    using sidTune::checkRealC64Info;
    using sidTune::checkRelocInfo;
    using sidTune::clockSpeed;
    using sidTune::convertOldStyleSpeedToTables;
    using sidTune::fileBuf;
    using sidTune::fileOffset;
    using sidTune::info;
    using sidTune::infoString;
    using sidTune::isCached;
    using sidTune::PSID_fileSupport;
    using sidTune::songSpeed;
    using sidTune::status;
};

// Sets the installed collection version for one test and restores it.
class ScopedZarnVersion
{
public:
    explicit ScopedZarnVersion(ZARNVER version) : saved(ZARNversion_found)
    {
        ZARNversion_found = version;
    }
    ~ScopedZarnVersion() { ZARNversion_found = saved; }

private:
    ZARNVER saved;
};

#endif
