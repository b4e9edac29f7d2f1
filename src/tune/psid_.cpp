#include <cstring>
#include <vector>

#include "ByteOrder.h"
#include "FileExists.h"
#include "PsidLayout.h"
#include "sidtune.h"

namespace {

const char _sidtune_format_psid[] = "PlaySID one-file format (PSID)";
const char _sidtune_format_rsid[] = "Real C64 one-file format (RSID)";
const char _sidtune_unknown[] = "Unsupported file format";
const char _sidtune_unknown_psid[] = "Unsupported PSID version";
const char _sidtune_unknown_rsid[] = "Unsupported RSID version";
const char _sidtune_truncated[] = "ERROR: File is most likely truncated";
const char _sidtune_invalid[] = "ERROR: File contains invalid data";
const char _sidtune_reloc[] = "ERROR: File contains bad reloc data";

// Release from which the reloc range is checked and the whole flags word
// and the reloc bytes are written.
const ZARNVER ZARNVER_FULL_HEADER = 0x27;

// Flag bits.
const uword PSID_MUS_PLAYER = 0x0001;
const uword PSID_SPECIFIC_OR_BASIC = 0x0002;
const int PSID_CLOCK_SHIFT = 2;
const int PSID_SIDMODEL_SHIFT = 4;

const int infoOffsets[SIDTUNE_MAX_INFOSTRINGS] = {psid::NAME, psid::AUTHOR, psid::COPYRIGHT};

}  // namespace

bool sidTune::writesFullHeader() const
{
    return zarnvercmp(installedRelease, ZARNVER_FULL_HEADER) >= 0;
}

bool psid::hasSavedLayout(const ubyte* head, udword headLength)
{
    return headLength > SAVED_HEAD_SIZE && readBEword(head + VERSION) >= 2 &&
           readBEword(head + DATA) == HEADER_SIZE && readBEword(head + LOAD) == 0;
}

bool sidTune::PSID_fileSupport(const void* buffer, udword bufLen, udword fileLen)
{
    info.formatString = nullptr;
    // bufLen may be less than fileLen (a header-first load): what lies
    // beyond the buffer is refused, never read.
    if (bufLen > fileLen)
        bufLen = fileLen;
    if (bufLen < 6)
        return false;
    const ubyte* header = static_cast<const ubyte*>(buffer);
    const uword fileVersion = readBEword(header + psid::VERSION);
    bool isRsid = false;
    if (std::memcmp(header + psid::ID, "PSID", 4) == 0) {
        if (fileVersion > 3) {
            info.formatString = _sidtune_unknown_psid;
            return false;
        }
        info.formatString = _sidtune_format_psid;
    } else if (std::memcmp(header + psid::ID, "RSID", 4) == 0) {
        if (fileVersion != 2 && fileVersion != 3) {
            info.formatString = _sidtune_unknown_rsid;
            return false;
        }
        info.formatString = _sidtune_format_rsid;
        isRsid = true;
    } else {
        info.formatString = _sidtune_unknown;
        return false;
    }
    if (bufLen < psid::SAVED_HEAD_SIZE) {  // a short file, or a header not in the buffer
        info.formatString = _sidtune_truncated;
        return false;
    }

    fileOffset = readBEword(header + psid::DATA);
    info.loadAddr = readBEword(header + psid::LOAD);
    info.initAddr = readBEword(header + psid::INIT);
    info.playAddr = readBEword(header + psid::PLAY);
    info.songs = readBEword(header + psid::SONGS);
    info.startSong = readBEword(header + psid::START);
    info.compatibility = isRsid ? SIDTUNE_COMPATIBILITY_R64 : SIDTUNE_COMPATIBILITY_C64;
    udword speed = readBEdword(header + psid::SPEED);

    info.version = fileVersion < 2 ? 2 : fileVersion;
    if (info.songs > SIDTUNE_MAX_SONGS)
        info.songs = SIDTUNE_MAX_SONGS;
    info.musPlayer = false;
    info.sidModel = SIDTUNE_SIDMODEL_UNKNOWN;
    info.relocPages = 0;
    info.relocStartPage = 0;

    if (fileVersion >= 2) {
        int clock = SIDTUNE_CLOCK_UNKNOWN;
        const uword flags = header[psid::FLAGS + 1];  // bits 8-15 carry nothing
        if (flags & PSID_MUS_PLAYER) {
            info.musPlayer = true;
            clock = SIDTUNE_CLOCK_ANY;
        }
        if (flags & PSID_SPECIFIC_OR_BASIC)
            info.compatibility = isRsid ? SIDTUNE_COMPATIBILITY_BASIC : SIDTUNE_COMPATIBILITY_PSID;
        // OR, not add: the clock stays within its two bits.
        clock |= (flags >> PSID_CLOCK_SHIFT) & 0x03;
        info.clockSpeed = static_cast<ubyte>(clock);
        info.sidModel = (flags >> PSID_SIDMODEL_SHIFT) & 0x03;
        if (info.version > 2) {
            info.sidModel |= (flags >> PSID_SIDMODEL_SHIFT) & 0x0C;
            info.reserved = readBEword(header + psid::RESERVED);
        }
        info.relocStartPage = header[psid::RELOC_START];
        info.relocPages = header[psid::RELOC_PAGES];
    }

    if (isRsid) {
        if (!checkRealC64Info(speed)) {
            info.formatString = _sidtune_invalid;
            return false;
        }
        speed = ~0u;  // every song of an RSID tune is CIA timed
    }
    convertOldStyleSpeedToTables(speed);

    // The data must lie within the contents, with room for a load address
    // when the header leaves it to the data.
    const udword minDataBytes = info.loadAddr == 0 ? 2 : 0;
    if (fileOffset > fileLen || fileLen - fileOffset < minDataBytes) {
        info.formatString = _sidtune_truncated;
        return false;
    }
    if (info.loadAddr == 0) {
        if (fileOffset > bufLen || bufLen - fileOffset < minDataBytes) {  // not in the buffer
            info.formatString = _sidtune_truncated;
            return false;
        }
        info.loadAddr = readLEword(header + fileOffset);
        fileOffset += 2;
    }
    info.c64dataLen = fileLen - fileOffset;

    if (info.compatibility != SIDTUNE_COMPATIBILITY_BASIC && info.initAddr == 0)
        info.initAddr = info.loadAddr;
    if (!checkCompatibility()) {
        info.formatString = _sidtune_invalid;
        return false;
    }
    if (writesFullHeader() && !checkRelocInfo()) {
        info.formatString = _sidtune_reloc;
        return false;
    }

    for (int i = 0; i < SIDTUNE_MAX_INFOSTRINGS; ++i) {
        std::memset(infoString[i], 0, sizeof infoString[i]);
        std::strncpy(infoString[i], reinterpret_cast<const char*>(header + infoOffsets[i]),
                     psid::TEXT_LEN);
        info.infoString[i] = infoString[i];
    }
    return true;
}

namespace {

// Copies at most 32 characters; a text of 32 or more fills the field
// without a terminator.
void putHeaderText(ubyte* field, const char* text)
{
    std::memset(field, 0, psid::TEXT_LEN);
    if (text != nullptr)
        std::strncpy(reinterpret_cast<char*>(field), text, psid::TEXT_LEN);
}

}  // namespace

// The 124-byte header from the record, followed by the load address.
void sidTune::makePSIDhead(ubyte* head)
{
    ubyte* header = head;
    std::memset(header, 0, psid::SAVED_HEAD_SIZE);
    std::memcpy(header + psid::ID, "PSID", 4);
    writeBEword(header + psid::VERSION, info.version);
    writeBEword(header + psid::DATA, psid::HEADER_SIZE);
    writeBEword(header + psid::LOAD, 0);
    writeBEword(header + psid::INIT, info.initAddr);
    writeBEword(header + psid::PLAY, info.playAddr);
    writeBEword(header + psid::SONGS, info.songs);
    writeBEword(header + psid::START, info.startSong);

    writeBEdword(header + psid::SPEED, getSpeedWord());

    uword flags = info.musPlayer ? PSID_MUS_PLAYER : 0;
    if (writesFullHeader()) {
        if (info.compatibility == SIDTUNE_COMPATIBILITY_PSID ||
            info.compatibility == SIDTUNE_COMPATIBILITY_BASIC)
            flags |= PSID_SPECIFIC_OR_BASIC;
        flags |= static_cast<uword>(info.clockSpeed << PSID_CLOCK_SHIFT);
        flags |= static_cast<uword>(info.sidModel << PSID_SIDMODEL_SHIFT);
        header[psid::RELOC_START] = info.relocStartPage;
        header[psid::RELOC_PAGES] = info.relocPages;
    }
    writeBEword(header + psid::FLAGS, flags);

    for (int i = 0; i < SIDTUNE_MAX_INFOSTRINGS; ++i)
        putHeaderText(header + infoOffsets[i], info.infoString[i]);

    if (info.compatibility == SIDTUNE_COMPATIBILITY_BASIC)
        writeBEword(header + psid::INIT, 0);
    if (info.compatibility == SIDTUNE_COMPATIBILITY_R64 ||
        info.compatibility == SIDTUNE_COMPATIBILITY_BASIC) {
        std::memcpy(header + psid::ID, "RSID", 4);
        writeBEword(header + psid::PLAY, 0);
        writeBEdword(header + psid::SPEED, 0);
    }
    if (info.version > 2)
        writeBEword(header + psid::RESERVED, info.reserved);
    writeLEword(head + psid::HEADER_SIZE, info.loadAddr);
}

// The save keeps the file's layout when the cache is the target's own
// contents with the data right after the saved head: the new file then has
// the old one's length and differs from it only in the head. A header-first
// load read only the head for such files (psid::hasSavedLayout); the file
// layer only confirms that the target is still the file that was loaded.
bool sidTune::savesInPlace(const filelayer::SaveTarget& target) const
{
    return cacheIsFileImage && fileOffset == psid::SAVED_HEAD_SIZE &&
           cacheLen >= psid::SAVED_HEAD_SIZE && info.dataFileLen >= psid::SAVED_HEAD_SIZE &&
           target.allowsWriteInPlace(sourceIdentity, info.dataFileLen);
}

bool sidTune::savePSIDfile(const char* fileName, bool overWriteFlag)
{
    if (!status)
        return false;
    if (!overWriteFlag && fileExists(fileName)) {
        info.statusString = text_cantCreateFile;
        return false;
    }
    if (fileOffset > info.dataFileLen) {  // the writer's data must not run backwards
        info.statusString = text_fileIoError;
        return false;
    }
    filelayer::SaveTarget target;
    const bool opened = sourceFile && sourceWritable
                            ? target.openLoaded(fileName, sourceFile.get(), sourceIdentity)
                            : target.open(fileName);
    if (!opened) {
        info.statusString = text_cantCreateFile;
        return false;
    }
    ubyte head[psid::SAVED_HEAD_SIZE];
    makePSIDhead(head);
    if (savesInPlace(target)) {
        if (!target.writeInPlace(cachePtr.get(), head, psid::SAVED_HEAD_SIZE)) {
            info.statusString = text_fileIoError;
            return false;
        }
        std::memcpy(cachePtr.get(), head, psid::SAVED_HEAD_SIZE);  // the cache stays the file's image
        info.statusString = text_noErrors;
        return true;
    }
    if (!readRestOfFile()) {
        info.statusString = text_fileIoError;
        return false;
    }
    std::vector<ubyte> image(head, head + psid::SAVED_HEAD_SIZE);
    image.insert(image.end(), cachePtr.get() + fileOffset, cachePtr.get() + info.dataFileLen);
    switch (target.replaceWith(image.data(), image.size())) {
    case filelayer::SaveTarget::Outcome::DONE:
        // The target no longer holds the cache's image (a new file, or
        // the old one rewritten in place): a later save writes it whole.
        if (filelayer::identityOf(target.status()) == sourceIdentity)
            cacheIsFileImage = false;
        info.statusString = text_noErrors;
        return true;
    case filelayer::SaveTarget::Outcome::NOT_CREATED:
        info.statusString = text_cantCreateFile;
        return false;
    default:
        info.statusString = text_fileIoError;
        return false;
    }
}
