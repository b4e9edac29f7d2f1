#ifndef TUNEBUILDER_H
#define TUNEBUILDER_H

#include <optional>
#include <string>
#include <vector>

#include "IntegerTypes.h"

// Describes a PSID/RSID file for tests and makes its byte image. The
// defaults give a valid PSID version 2 tune loaded at 0x1000 with one song.
//
//   TuneImage tune;
//   tune.songs = 3;
//   tune.name = "Title";
//   writeFileBytes(dir.file("a.sid"), tune.bytes());
//   TuneImage saved = TuneImage::parse(readFileBytes(dir.file("a.sid")));
struct TuneImage
{
    std::string magic = "PSID";  // the first four characters are used
    uword version = 2;
    // Header field; unset means right after the header (0x76 for versions 0
    // and 1, 0x7C otherwise). The data is placed at the given offset, or
    // straight after the header when the offset points into it.
    std::optional<uword> dataOffset;
    uword load = 0x1000;  // 0: the data begins with the load address
    uword init = 0x1000;
    uword play = 0x1003;
    uword songs = 1;
    uword startSong = 1;
    udword speed = 0;
    std::string name = "Test Tune";
    std::string author = "Test Author";
    std::string released = "2024 Test Group";
    uword flags = 0;          // versions 2 and 3 only
    ubyte relocStartPage = 0; // versions 2 and 3 only
    ubyte relocPages = 0;     // versions 2 and 3 only
    uword reserved = 0;       // versions 2 and 3 only
    // The C64 data after the data offset: with its load address in front
    // when load is 0 (see withLoadAddressInData).
    std::vector<ubyte> data = {0x4C, 0x06, 0x10, 0x4C, 0x07, 0x10, 0x60, 0x60};

    // Header size of this version: 0x76 for versions 0 and 1, else 0x7C.
    uword headerSize() const;
    uword effectiveDataOffset() const;

    // Moves the load address into the data: header load 0, data prefixed
    // with the address, low byte first.
    TuneImage& withLoadAddressInData();

    std::vector<ubyte> bytes() const;

    // Reads a byte image back (fields the image is too short for keep their
    // defaults); data receives everything from the data offset on.
    static TuneImage parse(const std::vector<ubyte>& image);
};

// A tune whose saved form is its own image: dataBytes of data with the load
// address already in front of it, so a save changes only the fields a
// command sets.
TuneImage tuneInSavedLayout(size_t dataBytes, const std::string& name = "Test Tune");

// Whole-file helpers; an unreadable file gives an empty vector.
std::vector<ubyte> readFileBytes(const std::string& path);
bool writeFileBytes(const std::string& path, const std::vector<ubyte>& bytes);

// A fresh directory under the system's temporary directory, removed with
// everything in it when the object goes.
class TempDir
{
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::string& path() const { return dirPath; }
    // path() + "/" + name
    std::string file(const std::string& name) const;

private:
    std::string dirPath;
};

#endif
