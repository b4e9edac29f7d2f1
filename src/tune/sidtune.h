#ifndef SIDTUNE_H
#define SIDTUNE_H

#include <fstream>
#include <memory>
#include <vector>

#include "FileLayer.h"
#include "mytypes.h"

// The tune layer (this file, mysidtune.h, pp.h, zarnver.h): the tune object,
// PSID/RSID reading and writing, PowerPacker unpacking, releases.
//
// Errors: a tune object carries the outcome of its last load or save:
// getStatus() is false after a failed load, a save gives false, and
// info.statusString names the reason either way. A change refused by the
// tune's rules gives false. Nothing here prints, logs or exits.

// Clock codes (sidTuneInfo::clockSpeed and the per-song table).
const ubyte SIDTUNE_CLOCK_UNKNOWN = 0;
const ubyte SIDTUNE_CLOCK_PAL = 1;
const ubyte SIDTUNE_CLOCK_NTSC = 2;
const ubyte SIDTUNE_CLOCK_ANY = 3;

// Timing codes (sidTuneInfo::songSpeed and the per-song table).
const ubyte SIDTUNE_SPEED_VBI = 0;
const ubyte SIDTUNE_SPEED_CIA_1A = 60;

// Compatibility codes (sidTuneInfo::compatibility).
const int SIDTUNE_COMPATIBILITY_C64 = 0;    // plain PSID tune
const int SIDTUNE_COMPATIBILITY_PSID = 1;   // uses PlaySID-specific features
const int SIDTUNE_COMPATIBILITY_R64 = 2;    // RSID: needs a real C64 environment
const int SIDTUNE_COMPATIBILITY_BASIC = 3;  // RSID started from C64 BASIC

// SID model codes (sidTuneInfo::sidModel): bits 0-1 first SID, bits 2-3 second.
const ubyte SIDTUNE_SIDMODEL_UNKNOWN = 0;
const ubyte SIDTUNE_SIDMODEL_6581 = 1;
const ubyte SIDTUNE_SIDMODEL_8580 = 2;
const ubyte SIDTUNE_SIDMODEL_ANY = 3;

const int SIDTUNE_MAX_SONGS = 256;
const int SIDTUNE_MAX_INFOSTRINGS = 5;
const int SIDTUNE_MAX_INFOSTRING_LEN = 80;

// The decoded header of a tune. The pointer fields never own anything:
// path, dataFileName, infoFileName and commentString point at storage that
// the sidTune object owns, infoString entries point into its text buffers,
// and formatString, speedString and statusString point at static texts.
struct sidTuneInfo
{
    uword version;
    const char* formatString;
    const char* speedString;
    uword loadAddr;
    uword initAddr;
    uword playAddr;
    uword startSong;
    uword songs;
    uword irqAddr;
    uword currentSong;
    ubyte songSpeed;
    ubyte clockSpeed;
    bool musPlayer;
    int compatibility;
    ubyte sidModel;
    uword reserved;
    bool fixLoad;
    uword lengthInSeconds;
    ubyte relocStartPage;  // 0: no information, 0xFF: no free pages
    ubyte relocPages;
    ubyte numberOfInfoStrings;
    char* infoString[SIDTUNE_MAX_INFOSTRINGS];
    char* nameString;
    char* authorString;
    char* copyrightString;
    uword numberOfCommentStrings;
    char** commentString;
    udword dataFileLen;  // length of the file contents after unpacking
    udword c64dataLen;   // dataFileLen minus the data offset
    char* path;          // directory part of the file name with its '/'
    char* dataFileName;  // file-name part
    char* infoFileName;  // always null here
    const char* statusString;
};

// One tune file in memory: the decoded header, per-song tables, the header
// texts and a private copy (the cache) of the complete file contents.
// Construction loads the file; callers test getStatus() before using it.
class sidTune
{
public:
    // Loads fileName when it is not null; a null extension list selects
    // defaultFileNameExt.
    sidTune(const char* fileName, const char** fileNameExt = nullptr);
    virtual ~sidTune();

    sidTune(const sidTune&) = delete;
    sidTune& operator=(const sidTune&) = delete;

    bool getStatus() const { return status; }
    explicit operator bool() const { return status; }

    // Read access to the information record (derived classes change it).
    const sidTuneInfo& getInfo() const { return info; }
    // The speed word of the PSID header: bit n set when song n + 1 is
    // timed by the CIA (the first 32 songs).
    udword getSpeedWord() const;

    // Stores the list, or defaultFileNameExt when it is null.
    void setFileNameExtensions(const char** fileNameExt);

    // Changes nothing and accepts.
    virtual bool setInfo(sidTuneInfo& newInfo);

    // Writes the loaded tune to fileName as a PSID/RSID file with the full
    // 124-byte header. A target the user may not open for writing is
    // refused. When the target is the loaded file itself, with one link and
    // a layout the save keeps (data at 0x7C, load address in front of it,
    // not packed), only the header bytes that change are written, in place;
    // otherwise the whole new file replaces the target in one step, keeping
    // its owner and permission bits (a new file gets 0664 before the umask).
    // On failure the target is left as it was. With overWriteFlag false an
    // existing target is refused.
    bool savePSIDfile(const char* fileName, bool overWriteFlag);

    // Drops a redundant load address at the start of the C64 data: when
    // fixLoad is set or force is true, fixLoad is cleared, loadAddr rises by
    // 2 and the data start (fileOffset) moves on by 2 bytes; with force the
    // init and play addresses are set to init and play.
    // Returns false, changing nothing, when the shift was wanted but fewer
    // than two bytes of the file's contents follow fileOffset, so that a
    // caller can refuse; true otherwise (also when no shift was wanted).
    bool fixLoadAddress(bool force, uword init, uword play);

    // Status texts (statusString).
    static const char* const text_na;
    static const char* const text_noErrors;
    static const char* const text_cantOpenFile;
    static const char* const text_cantLoadFile;
    static const char* const text_cantCreateFile;
    static const char* const text_fileIoError;
    static const char* const text_notEnoughMemory;
    static const char* const text_emptyFile;
    static const char* const text_unrecognizedFormat;

    // Default file-name extensions, null-terminated.
    static const char* defaultFileNameExt[];

protected:
    // How much of the file construction reads.
    enum LoadExtent
    {
        LOAD_WHOLE_FILE,    // the cache holds the complete contents
        LOAD_HEADER_FIRST,  // only the first bytes where a save can rewrite
                            // the header in place; the rest when needed
    };
    sidTune(const char* fileName, const char** fileNameExt, LoadExtent extent);

    bool status;
    sidTuneInfo info;

    ubyte songSpeed[SIDTUNE_MAX_SONGS];
    ubyte clockSpeed[SIDTUNE_MAX_SONGS];
    uword songLength[SIDTUNE_MAX_SONGS];

    // The object's own text buffers; entries 0-2 hold title, author and
    // release text.
    char infoString[SIDTUNE_MAX_INFOSTRINGS][SIDTUNE_MAX_INFOSTRING_LEN + 1];

    bool isCached;
    std::unique_ptr<ubyte[]> cachePtr;  // complete file contents, header included
    udword cacheLen;

    bool isSlashedFileName;

    // Receives the file contents during construction only.
    std::unique_ptr<ubyte[]> fileBuf;
    std::unique_ptr<ubyte[]> fileBuf2;

    // Offset of the C64 data within the file contents.
    udword fileOffset;

    const char** fileNameExtensions;

    // Header rules.
    void convertOldStyleSpeedToTables(udword oldStyleSpeed, int clock);
    bool checkRealC64Info(udword speed);
    bool checkCompatibility();
    bool checkRelocInfo();

    // Reads or unpacks the file into bufferRef; returns its length, 0 on
    // failure (with statusString set).
    udword loadFile(const char* fileName, std::unique_ptr<ubyte[]>& bufferRef);
    bool cacheRawData(const void* sourceBuf, udword sourceBufLen);

    // PSID/RSID reader: decodes the file contents into the object. buffer
    // holds the first bufLen of the file's fileLen bytes (all of them in the
    // two-argument form); what the reader needs beyond them is refused.
    virtual bool PSID_fileSupport(const void* buffer, udword bufLen, udword fileLen);
    bool PSID_fileSupport(const void* buffer, udword bufLen);
    // PSID/RSID writer: header from the record, then the load address and
    // the C64 data of dataBuffer (which holds info.dataFileLen bytes).
    virtual bool PSID_fileSupportSave(std::ofstream& fMyOut, const ubyte* dataBuffer);

private:
    // Owned storage behind the record's pointer fields.
    std::unique_ptr<char[]> pathStore;
    std::unique_ptr<char[]> dataFileNameStore;
    std::unique_ptr<char[]> infoFileNameStore;
    std::vector<std::unique_ptr<char[]>> commentStore;
    std::vector<char*> commentPointers;

    void safeConstructor();
    void safeDestructor();
    void filesConstructor(const char* fileName);
    bool acceptSidTune(const char* dataFileName, const char* infoFileName,
                       const ubyte* dataBuf, udword dataLen);
    void clearCache();
    void deleteFileBuffers();
    void deleteFileNameCopies();

    bool loadPackedFile(int file, std::unique_ptr<ubyte[]>& bufferRef, udword& length);
    bool readPlainFile(int file, udword length, udword loadLength, const ubyte* head,
                       udword headLength, std::unique_ptr<ubyte[]>& bufferRef);
    bool copyFileNames(const char* dataFileName, const char* infoFileName);
    bool readRestOfFile();
    bool savesInPlace(const filelayer::SaveTarget& target) const;
    void makePSIDhead(ubyte* head);

    LoadExtent loadExtent = LOAD_WHOLE_FILE;
    // Header-first loading keeps the file open for the rest of its contents
    // and, where the user may write it, for the save.
    filelayer::FileDescriptor sourceFile;
    bool sourceWritable = false;
    filelayer::FileIdentity sourceIdentity;
    // The cache holds the loaded file's own bytes (not unpacked ones), and
    // they are still that file's contents.
    bool cacheIsFileImage = false;
    // Bytes of the file that loading placed in the buffer.
    udword loadedLength = 0;
};

#endif
