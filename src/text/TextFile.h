#ifndef TEXTFILE_H
#define TEXTFILE_H

#include <cstdint>
#include <memory>
#include <string>

// The text layer (this file, PathCreator.h, number32.h).
//
// Errors: a call that fails gives false (open, append) or an empty result,
// and leaves the object usable; a number that does not scan gives 0 as
// strtol does. Nothing here prints, logs or exits.

// Reads a text file line by line through a fixed 2048-byte buffer. LF, CR
// and CR LF all end a line; a longer line is delivered in 2048-byte pieces.
// Each line also has a parse copy without any white space, on which blank,
// comment and case-insensitive key tests work. The file is read whole when
// it is opened, through the disk layer: a read that fails, or comes up
// short, leaves the reader closed (readError tells why) and never turns
// stale bytes into lines.
class TextFile
{
 public:
    explicit TextFile(const char* fileName = nullptr);
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    virtual ~TextFile();

    virtual bool open(const char* fileName);
    virtual void close();
    virtual const char* getLineBuf() const { return status ? lineBuf.get() : ""; }
    virtual std::uint32_t getLineNum() const { return lineNum; }
    virtual std::int32_t getLineLen() const { return lineLen; }
    virtual bool endOfFile() const { return leftToLoad == 0 && moreInBuffer == 0; }
    virtual bool readNextLine();
    virtual const char* getParseBuf();
    virtual const char* getCurParseBuf();
    virtual bool isComment();
    virtual bool isBlank();
    virtual bool isKey(const char* key, bool advance);

    // The errno that kept the last open from reading the regular file it
    // found; 0 when it read the file, or found none to read.
    int readError() const { return lastReadError; }

 protected:
    virtual bool loadFromDisk(char* buffer, std::uint32_t length);
    virtual bool zeroDelimiters();
    virtual bool createParseCopy();

    std::int32_t maxLineLen;
    std::string inFile;  // the open file's contents, read whole
    std::uint32_t inFileLen;
    std::uint32_t leftToLoad;
    std::unique_ptr<char[]> lineBuf;
    std::unique_ptr<char[]> parseBuf;
    char* curParseBuf;
    std::int32_t inBuffer;
    std::int32_t moreInBuffer;
    std::int32_t lineLen;
    char* nextLine;
    std::uint32_t lineNum;
    bool haveParseCopy;
    bool status;
    bool isGood;

 private:
    bool readWhole(const char* fileName);
    int lastReadError = 0;

    void ensureParseCopy();
    void clearLine();
};

#endif
