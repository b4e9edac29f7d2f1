/*
 * Derives from sidTune only to make its protected members public through using-declarations, so
 * tests can load a tune from a file name and an installed release and then call or inspect those
 * members directly.
 */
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
    TuneAccess(const char* fileName, ZARNVER installedRelease) : sidTune(fileName, installedRelease) {}
    // Lets tests pass std::string paths, forwarding c_str() to the same base constructor as the
    // char pointer overload.
    TuneAccess(const std::string& fileName, ZARNVER installedRelease)
        : sidTune(fileName.c_str(), installedRelease)
    {
    }

    using sidTune::cacheLen;
    using sidTune::cachePtr;
    using sidTune::checkCompatibility;
    using sidTune::checkRealC64Info;
    using sidTune::checkRelocInfo;
    using sidTune::convertOldStyleSpeedToTables;
    using sidTune::fileOffset;
    using sidTune::info;
    using sidTune::infoString;
    using sidTune::PSID_fileSupport;
    using sidTune::songSpeed;
    using sidTune::status;
};

#endif
