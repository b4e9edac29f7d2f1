/*
 * Delivers a text file line by line. open reads the whole file into inFile, and readNextLine
 * copies it in pieces of up to 2048 bytes into lineBuf. There zeroDelimiters ends the first line
 * and records the bytes after it in nextLine and moreInBuffer. The next call moves those bytes to
 * the front and tops the buffer up from inFile. The white-space-free parse copy is built lazily on
 * the first query after each read, and curParseBuf walks it as isKey consumes keys.
 */
#include "TextFile.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <new>
#include <strings.h>
#include <sys/stat.h>

#include "FileLayer.h"

namespace
{
const std::int32_t LINE_BUFFER_SIZE = 2048;

bool isWhiteSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}
}  // namespace

// Both buffers hold one byte more than a piece, so a full 2048-byte piece still gets its
// terminator at lineBuf[maxLineLen].
TextFile::TextFile(const char* fileName)
    : maxLineLen(LINE_BUFFER_SIZE), inFileLen(0), leftToLoad(0),
      lineBuf(new (std::nothrow) char[LINE_BUFFER_SIZE + 1]),
      parseBuf(new (std::nothrow) char[LINE_BUFFER_SIZE + 1]), curParseBuf(nullptr),
      inBuffer(0), moreInBuffer(0), lineLen(0), nextLine(nullptr), lineNum(0),
      haveParseCopy(false), status(lineBuf && parseBuf), isGood(false)
{
    if (!status)
    {
        // Without both buffers the reader stays closed and delivers no line.
        lineBuf.reset();
        parseBuf.reset();
        return;
    }
    lineBuf[0] = lineBuf[maxLineLen] = '\0';
    parseBuf[0] = parseBuf[maxLineLen] = '\0';
    curParseBuf = parseBuf.get();
    open(fileName);
}

TextFile::~TextFile()
{
    close();
}

bool TextFile::open(const char* fileName)
{
    close();
    lastReadError = 0;
    if (!status)
        return false;
    lineBuf[maxLineLen] = '\0';
    lineLen = 0;
    lineNum = 0;
    moreInBuffer = 0;
    inBuffer = 0;
    nextLine = nullptr;
    inFileLen = leftToLoad = 0;
    clearLine();
    if (fileName == nullptr)
        return false;
    isGood = readWhole(fileName);
    if (isGood)
        inFileLen = leftToLoad = static_cast<std::uint32_t>(inFile.size());
    return isGood;
}

// Only a regular file opens: a FIFO or a device would hold the run up. A
// file beyond what the line counters reach reads as empty.
bool TextFile::readWhole(const char* fileName)
{
    struct stat info;
    const filelayer::FileDescriptor file = filelayer::openForReading(fileName, info);
    if (!file)
        return false;
    // Such a file opens with inFile empty, so it yields no lines.
    if (static_cast<std::uint64_t>(info.st_size) > UINT32_MAX)
        return true;
    try
    {
        if (filelayer::readWholeFile(file.get(), inFile, UINT32_MAX))
            return true;
        // A failure that left errno at 0 still reports a cause, EIO.
        lastReadError = errno != 0 ? errno : EIO;
    }
    catch (const std::bad_alloc&)
    {
        lastReadError = ENOMEM;
    }
    inFile.clear();
    return false;
}

void TextFile::close()
{
    inFile.clear();
    inFile.shrink_to_fit();
    isGood = false;
}

void TextFile::clearLine()
{
    if (!status)
        return;
    lineBuf[0] = '\0';
    haveParseCopy = false;
}

bool TextFile::loadFromDisk(char* buffer, std::uint32_t length)
{
    if (!status || !isGood)
        return false;
    if (length > leftToLoad)
    {
        if (leftToLoad == 0)
            return false;
        length = leftToLoad;
    }
    // inFileLen - leftToLoad is how much of the file has been consumed: for a 5000-byte file,
    // after a first piece of 2048 bytes leftToLoad is 2952, and the next copy starts at byte 2048.
    std::memcpy(buffer, inFile.data() + (inFileLen - leftToLoad), length);
    inBuffer += static_cast<std::int32_t>(length);
    leftToLoad -= length;
    return true;
}

bool TextFile::readNextLine()
{
    if (!status)
        return false;
    if (nextLine != nullptr && moreInBuffer != 0)
    {
        // Example: a full 2048-byte piece whose first line ends at byte 10 leaves 2037 bytes from
        // byte 11; they move to the front, and at most 11 more bytes are loaded after them.
        std::memmove(lineBuf.get(), nextLine, static_cast<size_t>(moreInBuffer));
        inBuffer = moreInBuffer;
        // A failed top-up is harmless: the pending bytes still make lines.
        loadFromDisk(lineBuf.get() + moreInBuffer, static_cast<std::uint32_t>(maxLineLen - moreInBuffer));
    }
    else
    {
        inBuffer = 0;
        moreInBuffer = 0;
        if (!loadFromDisk(lineBuf.get(), static_cast<std::uint32_t>(maxLineLen)))
        {
            // Past the end the reader keeps no line: the line number goes back to 0 and the line
            // is empty.
            lineLen = 0;
            nextLine = nullptr;
            lineNum = 0;
            clearLine();
            return false;
        }
    }
    zeroDelimiters();
    ++lineNum;
    haveParseCopy = false;
    return true;
}

bool TextFile::zeroDelimiters()
{
    char* buf = lineBuf.get();
    for (std::int32_t p = 0; p < inBuffer; ++p)
    {
        if (buf[p] != '\n' && buf[p] != '\r')
            continue;
        const bool isCR = buf[p] == '\r';
        buf[p] = '\0';
        lineLen = p;
        std::int32_t next = p + 1;
        if (isCR && next < inBuffer && buf[next] == '\n')
        {
            buf[next] = '\0';
            ++next;
        }
        nextLine = buf + next;
        moreInBuffer = inBuffer - next;
        return true;
    }
    // No line end buffered: the last line of the file, or a piece of an
    // over-long line.
    buf[inBuffer] = '\0';
    lineLen = inBuffer;
    moreInBuffer = 0;
    nextLine = nullptr;
    return false;
}

bool TextFile::createParseCopy()
{
    char* out = parseBuf.get();
    // Every white-space character is dropped, inner ones too: "  Name = a b" becomes "Name=ab".
    for (std::int32_t i = 0; i < lineLen; ++i)
        if (!isWhiteSpace(lineBuf[i]))
            *out++ = lineBuf[i];
    *out = '\0';
    curParseBuf = parseBuf.get();
    haveParseCopy = true;
    return true;
}

void TextFile::ensureParseCopy()
{
    if (!haveParseCopy)
        createParseCopy();
}

const char* TextFile::getParseBuf()
{
    if (!status)
        return "";
    ensureParseCopy();
    return parseBuf.get();
}

const char* TextFile::getCurParseBuf()
{
    if (!status)
        return "";
    ensureParseCopy();
    return curParseBuf;
}

bool TextFile::isComment()
{
    const char first = getParseBuf()[0];
    // A comment is a line whose first non-white character is ';' or '#'; a blank line has an empty
    // parse copy.
    return first == ';' || first == '#';
}

bool TextFile::isBlank()
{
    return getParseBuf()[0] == '\0';
}

bool TextFile::isKey(const char* key, bool advance)
{
    if (!status)
        return false;
    ensureParseCopy();
    const size_t keyLen = std::strlen(key);
    if (strncasecmp(curParseBuf, key, keyLen) != 0)
        return false;
    if (advance)
    {
        // The advanced position is held to the end of the buffer.
        char* const limit = parseBuf.get() + maxLineLen;
        curParseBuf = (curParseBuf + keyLen > limit) ? limit : curParseBuf + keyLen;
    }
    return true;
}
