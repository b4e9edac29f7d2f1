/*
 * Loads a tune file into the sidTune record and keeps its header fields consistent while they are
 * edited. The constructor resets all state. loadFile then reads the first bytes, unpacks
 * PowerPacker data or reads the plain file (only its head when header-first loading finds the
 * saved layout), and hands the buffer to PSID_fileSupport. acceptSidTune normalises the song
 * counts and copies the accepted bytes into the cache. For header-first plain loads, the open
 * descriptor, its identity and cacheIsFileImage are kept so that readRestOfFile can later complete
 * a partial cache. The setters change one field or pair and refuse values that checkCompatibility
 * or checkRelocInfo reject.
 */
#include "sidtune.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <new>

#include "ByteOrder.h"
#include "FileLayer.h"
#include "PsidLayout.h"
#include "pp.h"

const char* const sidTune::text_na = "N/A";
const char* const sidTune::text_noErrors = "No errors";
const char* const sidTune::text_cantOpenFile = "ERROR: Could not open file for binary input";
const char* const sidTune::text_cantLoadFile = "ERROR: Could not load input file";
const char* const sidTune::text_cantCreateFile = "ERROR: Could not create output file";
const char* const sidTune::text_fileIoError = "ERROR: File I/O error";
const char* const sidTune::text_notEnoughMemory = "ERROR: Not enough free memory";
const char* const sidTune::text_emptyFile = "ERROR: File is empty";
const char* const sidTune::text_unrecognizedFormat = "ERROR: Could not determine file format";

namespace {

// What header-first loading reads at first: every header field, the load
// address in front of the data and the first data word, for any data offset
// up to 0x1FC.
const udword HEAD_READ = 512;

const char PP_MAGIC[] = "PP20";

// Only the four magic bytes are tested here; the efficiency and the trailer are judged by
// pp::unpack.
bool isPacked(const ubyte* head, udword headLength)
{
    return headLength >= 4 && std::memcmp(head, PP_MAGIC, 4) == 0;
}

}  // namespace

// Delegates with LOAD_WHOLE_FILE, so the whole contents are read and no descriptor is kept.
sidTune::sidTune(const char* fileName, ZARNVER release) : sidTune(fileName, release, LOAD_WHOLE_FILE)
{
}

sidTune::sidTune(const char* fileName, ZARNVER release, LoadExtent extent)
    : installedRelease(release), loadExtent(extent)
{
    // Runs before any load, so a null file name leaves an empty tune with status false and N/A
    // texts.
    safeConstructor();
    if (fileName != nullptr)
        filesConstructor(fileName);
}

sidTune::~sidTune() = default;

void sidTune::safeConstructor()
{
    status = false;
    info = sidTuneInfo();
    info.statusString = text_na;
    info.formatString = text_na;
    // Every song is VBI timed until a header's speed word says otherwise.
    for (int song = 0; song < SIDTUNE_MAX_SONGS; ++song)
        songSpeed[song] = SIDTUNE_SPEED_VBI;
    std::memset(infoString, 0, sizeof infoString);
    cachePtr.reset();
    cacheLen = 0;
    fileOffset = 0;
}

// The contents are read into a buffer that lives for the load only; the
// cache keeps a copy of them once the reader has accepted them.
void sidTune::filesConstructor(const char* fileName)
{
    // The buffer is freed on return; by then acceptSidTune has copied what it needs into the
    // cache.
    std::unique_ptr<ubyte[]> fileBuf;
    // loadFile returns 0 on every failure, an empty file included, so zero ends the load with the
    // status text it left.
    info.dataFileLen = loadFile(fileName, fileBuf);
    if (info.dataFileLen == 0) {
        info.formatString = text_na;
        status = false;
        return;
    }
    // loadedLength may be less than dataFileLen after a header-first load; PSID_fileSupport
    // refuses anything it would need beyond it.
    if (PSID_fileSupport(fileBuf.get(), loadedLength, info.dataFileLen)) {
        acceptSidTune(fileBuf.get(), info.dataFileLen);
        return;
    }
    info.formatString = text_na;
    info.statusString = text_unrecognizedFormat;
    status = false;
}

udword sidTune::loadFile(const char* fileName, std::unique_ptr<ubyte[]>& bufferRef)
{
    // All source state is reset first, so a failed load leaves no descriptor kept and no cache
    // marked as the file's image.
    status = false;
    cacheIsFileImage = false;
    loadedLength = 0;
    sourceFile.close();
    sourceWritable = false;
    struct stat fileInfo = {};
    bool writable = false;
    // Header-first loading opens the file for reading and writing; writable is kept as
    // sourceWritable for the save.
    filelayer::FileDescriptor file = loadExtent == LOAD_HEADER_FIRST
                                         ? filelayer::openForReadingAndWriting(fileName, fileInfo, writable)
                                         : filelayer::openForReading(fileName, fileInfo);
    // fileInfo starts zeroed, so st_mode stays zero unless the file layer filled it in.
    if (!file) {
        // Opened but no regular file (a directory, a device, a FIFO): it has
        // no length of its own.
        info.statusString = fileInfo.st_mode == 0 ? text_cantOpenFile : text_cantLoadFile;
        return 0;
    }
    // Sizes from the udword maximum up are refused before the cast below could truncate them.
    if (static_cast<unsigned long long>(fileInfo.st_size) >= std::numeric_limits<udword>::max()) {
        info.statusString = text_cantLoadFile;
        return 0;
    }
    udword length = static_cast<udword>(fileInfo.st_size);
    ubyte head[HEAD_READ];
    // Reads at most HEAD_READ bytes from offset 0; a shorter file gives fewer, and headLength
    // records how many came back.
    const long long headRead = filelayer::readAt(file.get(), head, length < HEAD_READ ? length : HEAD_READ, 0);
    if (headRead < 0) {
        info.statusString = text_cantLoadFile;
        return 0;
    }
    const udword headLength = static_cast<udword>(headRead);
    // Packed files are read whole, and their descriptor is not kept as sourceFile.
    if (isPacked(head, headLength)) {
        if (!loadPackedFile(file.get(), bufferRef, length))
            return 0;
    } else {
        // Only the head is loaded when header-first loading finds the data right after the saved
        // head. For example, a 20000-byte file with that layout gets a 512-byte buffer, and the
        // rest is read only if a save needs it.
        const bool headIsEnough = loadExtent == LOAD_HEADER_FIRST && psid::hasSavedLayout(head, headLength);
        if (!readPlainFile(file.get(), length, headIsEnough ? headLength : length, head, headLength,
                           bufferRef))
            return 0;
        // The buffer now holds the file's bytes from offset 0, which savesInPlace and
        // readRestOfFile rely on.
        cacheIsFileImage = true;
        sourceIdentity = filelayer::identityOf(fileInfo);
        // Only header-first loads keep the descriptor and its writability.
        if (loadExtent == LOAD_HEADER_FIRST) {
            sourceWritable = writable;
            sourceFile = std::move(file);
        }
    }
    // An empty file reads without error but is still refused, with its own text.
    if (status && length == 0) {
        info.statusString = text_emptyFile;
        status = false;
    }
    return status ? length : 0;
}

// Unpacks the packed file of length bytes open as file; a file with the
// magic but no known efficiency is taken as it is.
bool sidTune::loadPackedFile(int file, std::unique_ptr<ubyte[]>& bufferRef, udword& length)
{
    // One byte more than the file is allocated and zeroed, the same terminator readPlainFile puts
    // after its buffer.
    std::unique_ptr<ubyte[]> packed(new (std::nothrow) ubyte[std::size_t(length) + 1]);
    if (!packed) {
        info.statusString = text_notEnoughMemory;
        return false;
    }
    packed[length] = 0;
    // Any short read fails, since pp::unpack takes the trailer from the very end of what it is
    // given.
    if (filelayer::readAt(file, packed.get(), length, 0) != static_cast<long long>(length)) {
        info.statusString = text_cantLoadFile;
        return false;
    }
    // pp::unpack replaces bufferRef only after accepting the header, so data with the magic but an
    // unknown efficiency leaves bufferRef alone.
    const pp::Result unpacked = pp::unpack(packed.get(), length, bufferRef);
    if (unpacked.unpacked) {
        // length is the caller's variable: it becomes the unpacked size from the trailer, and
        // loadedLength follows it.
        length = unpacked.length;
        info.statusString = unpacked.text;
    } else if (unpacked.compressed) {
        info.statusString = unpacked.text;
        return false;
    } else {
        // Magic without a known efficiency: the raw bytes become the contents, and being the
        // file's own bytes they count as its image.
        bufferRef = std::move(packed);
        cacheIsFileImage = true;
        info.statusString = text_noErrors;
    }
    loadedLength = length;
    status = true;
    return true;
}

// Places the first loadLength of the file's length bytes in a new buffer,
// followed by a zero byte; the first headLength of them were read already.
bool sidTune::readPlainFile(int file, udword length, udword loadLength, const ubyte* head,
                            udword headLength, std::unique_ptr<ubyte[]>& bufferRef)
{
    // Keeps the copy from the head within the file's length.
    if (headLength > length)
        headLength = length;
    bufferRef.reset();  // release the old buffer before allocating the new one
    bufferRef.reset(new (std::nothrow) ubyte[std::size_t(loadLength) + 1]);
    if (!bufferRef) {
        info.statusString = text_notEnoughMemory;
        return false;
    }
    // The byte past loadLength is zeroed and is not counted in loadedLength.
    bufferRef[loadLength] = 0;
    // For example, a whole load of a 300-byte file copies all 300 bytes from head and reads
    // nothing. A 20000-byte file copies 512 bytes and reads the other 19488 from offset 512.
    const udword fromHead = loadLength < headLength ? loadLength : headLength;
    std::memcpy(bufferRef.get(), head, fromHead);
    const long long rest = loadLength - fromHead;
    // A short read means the file changed under us: as bad as a read error.
    if (rest > 0 &&
        filelayer::readAt(file, bufferRef.get() + fromHead, static_cast<std::size_t>(rest), fromHead) != rest) {
        info.statusString = text_cantLoadFile;
        return false;
    }
    loadedLength = loadLength;
    info.statusString = text_noErrors;
    status = true;
    return true;
}

// Completes a cache that header-first loading left at the file's first
// bytes, from the file that was loaded.
bool sidTune::readRestOfFile()
{
    // Already complete: nothing is read, which covers every whole-file load.
    if (cacheLen >= info.dataFileLen)
        return true;
    // The missing bytes can come only from the descriptor that was loaded, and only while the
    // cache holds that file's own bytes at matching offsets.
    if (!sourceFile || !cacheIsFileImage)
        return false;
    std::unique_ptr<ubyte[]> whole(new (std::nothrow) ubyte[info.dataFileLen]);
    if (!whole)
        return false;
    // The cached bytes are kept and only the tail is read from offset cacheLen; with cacheLen 512
    // and 20000 bytes in the file, that is 19488 bytes.
    std::memcpy(whole.get(), cachePtr.get(), cacheLen);
    const long long rest = info.dataFileLen - cacheLen;
    if (filelayer::readAt(sourceFile.get(), whole.get() + cacheLen, static_cast<std::size_t>(rest), cacheLen) != rest)
        return false;
    // The cache is swapped only after a full read, so a failure leaves the partial cache as it
    // was.
    cachePtr = std::move(whole);
    cacheLen = info.dataFileLen;
    return true;
}

bool sidTune::acceptSidTune(const ubyte* dataBuf, udword dataLen)
{
    // songs is clamped to 1..SIDTUNE_MAX_SONGS, and a start song outside 1..songs becomes 1; songs
    // 0 with start 5 gives songs 1 and start 1.
    if (info.songs > SIDTUNE_MAX_SONGS)
        info.songs = SIDTUNE_MAX_SONGS;
    else if (info.songs == 0)
        info.songs = 1;
    if (info.startSong > info.songs || info.startSong == 0)
        info.startSong = 1;
    info.dataFileLen = dataLen;
    // fileOffset has already been moved past a load address taken from the data, so c64dataLen
    // excludes those two bytes.
    info.c64dataLen = dataLen - fileOffset;
    // Header-first loading has read only the start of the contents.
    return cacheRawData(dataBuf, loadedLength < dataLen ? loadedLength : dataLen);
}

bool sidTune::cacheRawData(const void* sourceBuf, udword sourceBufLen)
{
    // The old cache is released before the new one is allocated.
    clearCache();
    cachePtr.reset(new (std::nothrow) ubyte[sourceBufLen]);
    if (!cachePtr) {
        info.statusString = text_notEnoughMemory;
        status = false;
        return false;
    }
    const ubyte* source = static_cast<const ubyte*>(sourceBuf);
    info.fixLoad = false;
    // The first data word must lie within the cached bytes; a cache too short for it leaves
    // fixLoad false.
    if (fileOffset <= sourceBufLen && sourceBufLen - fileOffset >= 2) {
        udword firstWord = readLEword(source + fileOffset);
        // For example, loadAddr 0x1000 with data starting 02 10 reads as 0x1002 and sets fixLoad;
        // fixLoadAddress can then drop those two bytes.
        info.fixLoad = firstWord == udword(info.loadAddr) + 2;
    }
    std::memcpy(cachePtr.get(), source, sourceBufLen);
    cacheLen = sourceBufLen;
    info.statusString = text_noErrors;
    status = true;
    return true;
}

void sidTune::clearCache()
{
    cachePtr.reset();
    cacheLen = 0;
}

void sidTune::convertOldStyleSpeedToTables(udword oldStyleSpeed)
{
    // Capped at SIDTUNE_MAX_SONGS so that songSpeed is never indexed past its end.
    int count = info.songs < SIDTUNE_MAX_SONGS ? info.songs : SIDTUNE_MAX_SONGS;
    for (int song = 0; song < count; ++song) {
        // Songs beyond 32 repeat the bits of songs 1 to 32.
        bool ciaTimed = (oldStyleSpeed >> (song % 32)) & 1u;
        // For example, speed 0x5 makes songs 1 and 3 CIA timed and song 2 VBI timed.
        songSpeed[song] = ciaTimed ? SIDTUNE_SPEED_CIA_1A : SIDTUNE_SPEED_VBI;
    }
}

bool sidTune::checkRealC64Info(udword speed)
{
    // An RSID header must leave load, play and speed at zero, and a BASIC tune must also leave
    // init at zero.
    if (info.loadAddr != 0 || info.playAddr != 0 || speed != 0)
        return false;
    return !(info.compatibility == SIDTUNE_COMPATIBILITY_BASIC && info.initAddr != 0);
}

namespace {

// Lowest load address of a tune that runs in a real C64 environment.
const uword MIN_REAL_C64_LOAD = 0x07E8;

// ROM and I/O areas (0xA000-0xBFFF, 0xD000-0xFFFF) cannot hold an init routine.
bool initInRomOrIo(uword initAddr)
{
    // Tests the top nibble: 0xA000 >> 12 is 0xA and is refused, while 0xC000 gives 0xC and is
    // allowed.
    switch (initAddr >> 12) {
    case 0xA: case 0xB: case 0xD: case 0xE: case 0xF:
        return true;
    default:
        return false;
    }
}

}  // namespace

bool sidTune::checkCompatibility()
{
    switch (info.compatibility) {
    // An R64 init must lie within the loaded data and outside ROM and I/O. For example, load
    // 0x0801 with 0x1000 bytes spans 0x0801-0x1800, so init 0x1000 passes and init 0x2000 fails.
    case SIDTUNE_COMPATIBILITY_R64: {
        if (initInRomOrIo(info.initAddr))
            return false;
        udword lastDataAddr = udword(info.loadAddr) + info.c64dataLen - 1;
        if (info.initAddr < info.loadAddr || info.initAddr > lastDataAddr)
            return false;
        return info.loadAddr >= MIN_REAL_C64_LOAD && info.playAddr == 0;
    }
    // A BASIC tune must leave init and play at zero and load no lower than MIN_REAL_C64_LOAD.
    case SIDTUNE_COMPATIBILITY_BASIC:
        return info.loadAddr >= MIN_REAL_C64_LOAD && info.playAddr == 0 && info.initAddr == 0;
    // C64 and PSID tunes accept any addresses.
    default:
        return true;
    }
}

namespace {

bool pageWithin(ubyte page, ubyte first, ubyte last)
{
    return page >= first && page <= last;
}

// Zero page, stack and system area, BASIC ROM, and I/O plus KERNAL ROM.
bool pageReserved(ubyte page)
{
    return page < 0x04 || pageWithin(page, 0xA0, 0xBF) || page >= 0xD0;
}

}  // namespace

bool sidTune::checkRelocInfo()
{
    ubyte start = info.relocStartPage;
    ubyte pages = info.relocPages;
    // A start page of 0xFF is accepted with the page count forced to 0; a count of 0 is accepted
    // with the start page forced to 0.
    if (start == 0xFF) {
        info.relocPages = 0;
        return true;
    }
    if (pages == 0) {
        info.relocStartPage = 0;
        return true;
    }
    // end wraps within a byte, so a range past page 0xFF fails: start 0xF0 with 0x20 pages gives
    // end 0x0F.
    ubyte end = static_cast<ubyte>(start + pages - 1);
    if (end < start)
        return false;

    // Only the first and last pages of the loaded data are tested against the range: load 0x1000
    // with 0x0800 bytes gives pages 0x10 and 0x17.
    ubyte firstLoadPage = static_cast<ubyte>(info.loadAddr >> 8);
    ubyte lastLoadPage = static_cast<ubyte>(firstLoadPage + ((info.c64dataLen - 1) >> 8));
    if (pageWithin(firstLoadPage, start, end) || pageWithin(lastLoadPage, start, end))
        return false;
    // Only the two ends of the range are tested against reserved pages.
    return !pageReserved(start) && !pageReserved(end);
}

bool sidTune::fixLoadAddress(bool force, uword init, uword play)
{
    // Without force, only a tune whose data started with loadAddr + 2 is changed; otherwise
    // nothing happens and the result is true.
    if (!info.fixLoad && !force)
        return true;
    // The writer needs fileOffset within the contents; two bytes are dropped.
    if (fileOffset > info.dataFileLen || info.dataFileLen - fileOffset < 2)
        return false;
    // Moves the load address and the data start forward by two: loadAddr 0x1000 and fileOffset 124
    // become 0x1002 and 126.
    info.fixLoad = false;
    info.loadAddr = static_cast<uword>(info.loadAddr + 2);
    fileOffset += 2;
    // A forced call also sets init and play; changeLoadAddress passes their current values.
    if (force) {
        info.initAddr = init;
        info.playAddr = play;
    }
    return true;
}

udword sidTune::getSpeedWord() const
{
    // Reverses convertOldStyleSpeedToTables for the first 32 songs only: bit n is set when song n
    // + 1 is CIA timed.
    udword speed = 0;
    for (int song = 0; song < info.songs && song < 32; ++song)
        if (songSpeed[song] == SIDTUNE_SPEED_CIA_1A)
            speed |= 1u << song;
    return speed;
}

namespace {

// Gives first and second their new values and keeps them when accepts()
// agrees (which may normalise them); otherwise puts the old ones back.
template <typename Field, typename Rule>
bool setPairChecked(Field& first, Field& second, Field newFirst, Field newSecond, Rule accepts)
{
    // The check reads the record itself, which is why the new values are stored before it runs and
    // restored after a refusal.
    const Field oldFirst = first;
    const Field oldSecond = second;
    first = newFirst;
    second = newSecond;
    if (accepts())
        return true;
    first = oldFirst;
    second = oldSecond;
    return false;
}

}  // namespace

void sidTune::setText(HeaderText field, const std::string& text)
{
    // The buffer is zeroed and the text cut to SIDTUNE_MAX_INFOSTRING_LEN bytes, so a shorter text
    // leaves no old characters behind.
    const int index = static_cast<int>(field);
    char* buffer = infoString[index];
    const std::size_t length = std::min(text.size(), std::size_t(SIDTUNE_MAX_INFOSTRING_LEN));
    std::memset(buffer, 0, sizeof infoString[index]);
    std::memcpy(buffer, text.data(), length);
    info.infoString[index] = buffer;
}

void sidTune::setSongs(uword songs, uword startSong)
{
    // Stored without the clamping that acceptSidTune applies.
    info.songs = songs;
    info.startSong = startSong;
}

bool sidTune::setSpeed(udword speedWord)
{
    // R64 tunes refuse a speed change; makePSIDhead writes their speed word as zero in any case.
    if (info.compatibility == SIDTUNE_COMPATIBILITY_R64)
        return false;
    convertOldStyleSpeedToTables(speedWord);
    return true;
}

bool sidTune::setInitPlay(uword initAddr, uword playAddr)
{
    // Refused when checkCompatibility rejects the new pair; for example, an R64 tune refuses play
    // 0x1003, because its play address must be zero.
    return setPairChecked(info.initAddr, info.playAddr, initAddr, playAddr,
                          [this] { return checkCompatibility(); });
}

bool sidTune::setRelocPages(ubyte startPage, ubyte pages)
{
    // checkRelocInfo may normalise an accepted pair; for example, start page 0xFF turns the page
    // count into 0.
    return setPairChecked(info.relocStartPage, info.relocPages, startPage, pages,
                          [this] { return checkRelocInfo(); });
}

void sidTune::setMusPlayer(bool musPlayer)
{
    info.musPlayer = musPlayer;
}

bool sidTune::playSidAllowed() const
{
    return info.compatibility <= SIDTUNE_COMPATIBILITY_PSID;
}

bool sidTune::setPlaySid(bool playSidSpecific)
{
    if (!playSidAllowed())
        return false;
    info.compatibility = playSidSpecific ? SIDTUNE_COMPATIBILITY_PSID : SIDTUNE_COMPATIBILITY_C64;
    return true;
}

bool sidTune::setClock(ubyte clock)
{
    if (clock > SIDTUNE_CLOCK_ANY)
        return false;
    info.clockSpeed = clock;
    return true;
}

bool sidTune::setSidModel(ubyte sidModel)
{
    if (sidModel > SIDTUNE_SIDMODEL_ANY)
        return false;
    info.sidModel = sidModel;
    return true;
}

bool sidTune::setFlags(const FlagChanges& changes)
{
    // Everything is checked first, so that a refusal changes nothing.
    if ((changes.playSid && !playSidAllowed()) || (changes.clock && *changes.clock > SIDTUNE_CLOCK_ANY) ||
        (changes.sidModel && *changes.sidModel > SIDTUNE_SIDMODEL_ANY))
        return false;
    // Each setter runs only for a change that is present, and none of them can refuse after the
    // checks above.
    if (changes.musPlayer)
        setMusPlayer(*changes.musPlayer);
    if (changes.playSid)
        setPlaySid(*changes.playSid);
    if (changes.clock)
        setClock(*changes.clock);
    if (changes.sidModel)
        setSidModel(*changes.sidModel);
    return true;
}
