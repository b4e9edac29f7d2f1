#ifndef SIDTUNE_H
#define SIDTUNE_H

#include <memory>
#include <optional>
#include <string>

#include "FileLayer.h"
#include "IntegerTypes.h"
#include "zarnver.h"

// The tune layer (this file, pp.h, PsidLayout.h, zarnver.h, ByteOrder.h,
// IntegerTypes.h): the tune object, PSID/RSID reading and writing,
// PowerPacker unpacking, releases. It knows nothing of the update script: a
// change arrives through the typed setters below, as values the caller has
// already read.
//
// Errors: a tune object carries the outcome of its last load or save:
// getStatus() is false after a failed load, a save gives false, and
// info.statusString names the reason either way. A change refused by the
// tune's rules gives false and leaves the tune as it was. Nothing here
// prints, logs or exits.

// Clock codes (sidTuneInfo::clockSpeed).
const ubyte SIDTUNE_CLOCK_UNKNOWN = 0;
const ubyte SIDTUNE_CLOCK_PAL = 1;
const ubyte SIDTUNE_CLOCK_NTSC = 2;
const ubyte SIDTUNE_CLOCK_ANY = 3;

// Timing codes (the per-song table songSpeed).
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
// The header texts: title, author and release text, in that order.
const int SIDTUNE_MAX_INFOSTRINGS = 3;
const int SIDTUNE_MAX_INFOSTRING_LEN = 80;

// One of the header texts.
enum class HeaderText
{
    TITLE = 0,
    AUTHOR = 1,
    RELEASED = 2
};

// The decoded header of a tune. The infoString entries point into the
// sidTune object's text buffers; formatString and statusString point at
// static texts.
struct sidTuneInfo
{
    uword version;
    const char* formatString;
    uword loadAddr;
    uword initAddr;
    uword playAddr;
    uword startSong;
    uword songs;
    ubyte clockSpeed;
    bool musPlayer;
    int compatibility;
    ubyte sidModel;
    uword reserved;
    bool fixLoad;
    ubyte relocStartPage;  // 0: no information, 0xFF: no free pages
    ubyte relocPages;
    char* infoString[SIDTUNE_MAX_INFOSTRINGS];
    udword dataFileLen;  // length of the file contents after unpacking
    udword c64dataLen;   // dataFileLen minus the data offset
    const char* statusString;
};

// One tune file in memory: the decoded header, the per-song timing, the
// header texts and a private copy (the cache) of the complete file contents.
// Construction loads the file; callers test getStatus() before using it.
//
// The installed release of the collection, given at construction, decides
// two header rules: from 3.9 on the reader refuses a bad relocation range,
// and the writer writes the whole flags word and the relocation bytes
// (below 3.9 only the music-player bit and no relocation range).
class sidTune
{
public:
    // Loads fileName when it is not null.
    sidTune(const char* fileName, ZARNVER installedRelease);
    virtual ~sidTune();

    sidTune(const sidTune&) = delete;
    sidTune& operator=(const sidTune&) = delete;

    bool getStatus() const { return status; }

    // Read access to the information record.
    const sidTuneInfo& getInfo() const { return info; }
    // The speed word of the PSID header: bit n set when song n + 1 is
    // timed by the CIA (the first 32 songs).
    udword getSpeedWord() const;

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

    // Changes of the header. Those that give a bool refuse, changing
    // nothing, what the tune's rules do not allow.

    // Replaces a header text; the file keeps its first 32 characters.
    void setText(HeaderText field, const std::string& text);
    // The song count and start song, taken as they are: the next load of
    // the saved file brings them into range.
    void setSongs(uword songs, uword startSong);
    // Bit n of speedWord: song n + 1 (and every 32nd after it) is CIA timed.
    // Refused for an RSID tune that is not started from BASIC.
    bool setSpeed(udword speedWord);
    // Refused when the addresses break the rules of an RSID tune.
    bool setInitPlay(uword initAddr, uword playAddr);
    // The free pages for relocation; refused when the range is not
    // acceptable (it may also be normalised: see checkRelocInfo).
    bool setRelocPages(ubyte startPage, ubyte pages);
    void setMusPlayer(bool musPlayer);
    // PlaySID-specific or plain; refused for an RSID tune.
    bool setPlaySid(bool playSidSpecific);
    // A SIDTUNE_CLOCK_ code; anything else is refused.
    bool setClock(ubyte clock);
    // A SIDTUNE_SIDMODEL_ code for the whole field (a second SID's model is
    // cleared); anything else is refused.
    bool setSidModel(ubyte sidModel);

    // The fields of the flags word, each changed only when given: all of
    // them are applied, or none when one of them is refused.
    struct FlagChanges
    {
        std::optional<bool> musPlayer;
        std::optional<bool> playSid;
        std::optional<ubyte> clock;
        std::optional<ubyte> sidModel;
    };
    bool setFlags(const FlagChanges& changes);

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

protected:
    // How much of the file construction reads.
    enum LoadExtent
    {
        LOAD_WHOLE_FILE,    // the cache holds the complete contents
        LOAD_HEADER_FIRST,  // only the first bytes where a save can rewrite
                            // the header in place; the rest when needed
    };
    sidTune(const char* fileName, ZARNVER installedRelease, LoadExtent extent);

    bool status;
    sidTuneInfo info;

    // Per-song timing (a SIDTUNE_SPEED_ code), index = song number - 1.
    ubyte songSpeed[SIDTUNE_MAX_SONGS];

    // The object's own text buffers: title, author and release text.
    char infoString[SIDTUNE_MAX_INFOSTRINGS][SIDTUNE_MAX_INFOSTRING_LEN + 1];

    std::unique_ptr<ubyte[]> cachePtr;  // complete file contents, header included
    udword cacheLen;

    // Offset of the C64 data within the file contents.
    udword fileOffset;

    // Header rules.
    void convertOldStyleSpeedToTables(udword oldStyleSpeed);
    bool checkRealC64Info(udword speed);
    bool checkCompatibility();
    bool checkRelocInfo();

    // Reads or unpacks the file into bufferRef; returns its length, 0 on
    // failure (with statusString set).
    udword loadFile(const char* fileName, std::unique_ptr<ubyte[]>& bufferRef);
    bool cacheRawData(const void* sourceBuf, udword sourceBufLen);

    // PSID/RSID reader: decodes the file contents into the object. buffer
    // holds the first bufLen of the file's fileLen bytes; what the reader
    // needs beyond them is refused.
    virtual bool PSID_fileSupport(const void* buffer, udword bufLen, udword fileLen);

private:
    // The collection's release, which the header rules depend on.
    ZARNVER installedRelease;

    void safeConstructor();
    void filesConstructor(const char* fileName);
    bool acceptSidTune(const ubyte* dataBuf, udword dataLen);
    void clearCache();

    bool writesFullHeader() const;
    bool playSidAllowed() const;

    bool loadPackedFile(int file, std::unique_ptr<ubyte[]>& bufferRef, udword& length);
    bool readPlainFile(int file, udword length, udword loadLength, const ubyte* head,
                       udword headLength, std::unique_ptr<ubyte[]>& bufferRef);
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
