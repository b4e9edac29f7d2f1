/*
 * Builds PSID/RSID byte images for tests and reads them back, alongside whole-file I/O and a
 * self-deleting temporary directory. bytes() writes the big-endian header at fixed offsets, pads
 * up to the data offset and appends the data. parse() reads the same offsets back into a
 * TuneImage. withLoadAddressInData and tuneInSavedLayout move the load address into the front of
 * the data and set the header load to 0.
 */
#include "tunebuilder.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "ByteOrder.h"

namespace {

// The version 2 header adds flags, two relocation bytes and a reserved word, so it is 0x76 + 2 + 1
// + 1 + 2 = 0x7C.
const uword HEADER_V1_SIZE = 0x76;
const uword HEADER_V2_SIZE = 0x7C;
const int TEXT_LEN = 32;

void putText(std::vector<ubyte>& image, int offset, const std::string& text)
{
    // At most 32 bytes are copied. The rest of the field keeps the zeros of the image, so a
    // 32-character text has no terminator.
    for (std::size_t i = 0; i < text.size() && i < TEXT_LEN; ++i)
        image[offset + i] = static_cast<ubyte>(text[i]);
}

std::string getText(const std::vector<ubyte>& image, int offset)
{
    std::string text;
    // Reading stops at the first zero byte or after 32 bytes, so a full field reads back as 32
    // characters.
    for (int i = 0; i < TEXT_LEN && image[offset + i] != 0; ++i)
        text += static_cast<char>(image[offset + i]);
    return text;
}

}  // namespace

uword TuneImage::headerSize() const
{
    // Versions 0 and 1 give 0x76; every other version, including 3 and higher, gives 0x7C.
    return version < 2 ? HEADER_V1_SIZE : HEADER_V2_SIZE;
}

uword TuneImage::effectiveDataOffset() const
{
    return dataOffset ? *dataOffset : headerSize();
}

TuneImage& TuneImage::withLoadAddressInData()
{
    ubyte address[2];
    // The address is stored low byte first, so 0x1000 becomes the bytes 00 10 at the front of the
    // data.
    writeLEword(address, load);
    data.insert(data.begin(), address, address + 2);
    load = 0;
    return *this;
}

std::vector<ubyte> TuneImage::bytes() const
{
    // The image is zero-filled, so unwritten text bytes act as terminators.
    std::vector<ubyte> image(headerSize(), 0);
    for (std::size_t i = 0; i < 4 && i < magic.size(); ++i)
        image[i] = static_cast<ubyte>(magic[i]);
    writeBEword(&image[0x04], version);
    writeBEword(&image[0x06], effectiveDataOffset());
    writeBEword(&image[0x08], load);
    writeBEword(&image[0x0A], init);
    writeBEword(&image[0x0C], play);
    writeBEword(&image[0x0E], songs);
    writeBEword(&image[0x10], startSong);
    writeBEdword(&image[0x12], speed);
    putText(image, 0x16, name);
    putText(image, 0x36, author);
    putText(image, 0x56, released);
    if (headerSize() == HEADER_V2_SIZE) {
        writeBEword(&image[0x76], flags);
        image[0x78] = relocStartPage;
        image[0x79] = relocPages;
        writeBEword(&image[0x7A], reserved);
    }
    // An offset inside the header never shrinks the image, so the data follows the header. An
    // offset of 0x80 with a 0x7C header adds 4 zero bytes before the data.
    if (effectiveDataOffset() > image.size())
        image.resize(effectiveDataOffset(), 0);
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

TuneImage TuneImage::parse(const std::vector<ubyte>& image)
{
    TuneImage tune;
    // A too-short image returns all defaults, with dataOffset still unset.
    if (image.size() < HEADER_V1_SIZE)
        return tune;
    tune.magic.assign(image.begin(), image.begin() + 4);
    tune.version = readBEword(&image[0x04]);
    tune.dataOffset = readBEword(&image[0x06]);
    tune.load = readBEword(&image[0x08]);
    tune.init = readBEword(&image[0x0A]);
    tune.play = readBEword(&image[0x0C]);
    tune.songs = readBEword(&image[0x0E]);
    tune.startSong = readBEword(&image[0x10]);
    tune.speed = readBEdword(&image[0x12]);
    tune.name = getText(image, 0x16);
    tune.author = getText(image, 0x36);
    tune.released = getText(image, 0x56);
    // The version 2 fields are read only when the version calls for them and the image holds them.
    if (tune.headerSize() == HEADER_V2_SIZE && image.size() >= HEADER_V2_SIZE) {
        tune.flags = readBEword(&image[0x76]);
        tune.relocStartPage = image[0x78];
        tune.relocPages = image[0x79];
        tune.reserved = readBEword(&image[0x7A]);
    }
    // dataOffset was set above. The start is clamped, so an offset past the end gives empty data.
    std::size_t start = *tune.dataOffset;
    tune.data.assign(image.begin() + std::min(start, image.size()), image.end());
    return tune;
}

std::vector<ubyte> readFileBytes(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<ubyte>(std::istreambuf_iterator<char>(file),
                              std::istreambuf_iterator<char>());
}

bool writeFileBytes(const std::string& path, const std::vector<ubyte>& bytes)
{
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()),
               static_cast<std::streamsize>(bytes.size()));
    file.close();
    // fail() is checked after close(), so an error while flushing also returns false.
    return !file.fail();
}

TempDir::TempDir()
{
    std::string pattern =
        (std::filesystem::temp_directory_path() / "zarn_test_XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place. On failure dirPath stays empty and the destructor
    // removes nothing.
    if (mkdtemp(&pattern[0]) != nullptr)
        dirPath = pattern;
}

TempDir::~TempDir()
{
    // The error_code overload keeps the destructor from throwing.
    std::error_code ignored;
    if (!dirPath.empty())
        std::filesystem::remove_all(dirPath, ignored);
}

std::string TempDir::file(const std::string& name) const
{
    return dirPath + "/" + name;
}

TuneImage tuneInSavedLayout(size_t dataBytes, const std::string& name)
{
    TuneImage tune;
    tune.name = name;
    tune.data.assign(dataBytes, 0x60);
    tune.withLoadAddressInData();
    return tune;
}
