// The run journal's bytes: header, record frames, checksums, fields.
#include "JournalFormat.h"

#include <cerrno>
#include <climits>
#include <cstring>
#include <unistd.h>

#include "FileLayer.h"
#include "PathParts.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

namespace journal
{
namespace
{
// Lowercase only, matching isHexDigit, so every hex field the writer makes reads back.
const char HEX_DIGITS[] = "0123456789abcdef";
// A path or name longer than these limits is refused when read, never shortened.
const size_t MAX_PATH_LENGTH = 4095;
const size_t MAX_NAME_LENGTH = 255;

// An uppercase 'A' to 'F' is refused.
bool isHexDigit(char ch)
{
    return (ch >= '0' && ch <= '9') || (ch >= 'a' && ch <= 'f');
}

// ch must already have passed isHexDigit: '0' to '9' give 0 to 9, and 'a' to 'f' give 10 to 15.
int hexValue(char ch)
{
    return ch <= '9' ? ch - '0' : ch - 'a' + 10;
}

void putHexNumber(std::string& out, uint64_t value, int digits)
{
    // Fixed width, most significant digit first and zero-padded. Bits above digits*4 are dropped,
    // so 0x1f with 4 digits gives "001f".
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4)
        out += HEX_DIGITS[(value >> shift) & 15];
}

// Reads digits hex digits at text[at...]; false unless all are there and hex.
bool getHexNumber(const std::string& text, size_t at, int digits, uint64_t& value)
{
    if (text.size() < at + static_cast<size_t>(digits))
        return false;
    value = 0;
    for (int i = 0; i < digits; ++i)
    {
        const char ch = text[at + static_cast<size_t>(i)];
        if (!isHexDigit(ch))
            return false;
        value = value * 16 + static_cast<uint64_t>(hexValue(ch));
    }
    return true;
}

// Each record's checksums are seeded by the journal's seed and the record's
// place in the file: a record moved, repeated or taken from another journal
// does not check.
uint64_t seedAt(uint64_t seed, uint64_t offset)
{
    // An offset of 0 leaves the seed as it is. The constant is odd, so multiplying by it maps
    // distinct 64-bit offsets to distinct values, and each offset gets its own seed.
    return seed ^ (offset * 0x9E3779B97F4A7C15ULL);
}

uint64_t lengthCheck(const char* lengthDigits, uint64_t seed, uint64_t offset)
{
    // Hashes exactly the 8 length digits and keeps 16 bits, which is four hex digits. A damaged
    // length is caught before it is trusted to find the payload's end.
    return XXH3_64bits_withSeed(lengthDigits, 8, seedAt(seed, offset)) & 0xffff;
}

// --- Fields -------------------------------------------------------------------

// Writes fields: " " and the value each.
class FieldWriter
{
 public:
    // The members take non-const references only to share fieldsOf with FieldReader. Each returns
    // true, so the && chain writes every field.
    explicit FieldWriter(std::string& out) : out(out) {}
    bool text(std::string& value)
    {
        // Length-prefixed, so "a b" is written as " 3:a b" and a value may hold spaces or any
        // byte.
        out += ' ';
        out += std::to_string(value.size());
        out += ':';
        out += value;
        return true;
    }
    bool number(uint64_t& value)
    {
        out += ' ';
        out += std::to_string(value);
        return true;
    }
    bool signedNumber(int64_t& value)
    {
        out += ' ';
        out += std::to_string(value);
        return true;
    }
    bool bytes(std::string& value)
    {
        out += ' ';
        // Each byte becomes two lowercase hex digits, so "\x01\xff" gives " 01ff". An empty value
        // is written as " -".
        for (const char ch : value)
        {
            out += HEX_DIGITS[static_cast<unsigned char>(ch) >> 4];
            out += HEX_DIGITS[static_cast<unsigned char>(ch) & 15];
        }
        if (value.empty())
            out += '-';
        return true;
    }
    bool letter(char& value)
    {
        out += ' ';
        // Any byte is written raw, and checkValues limits which ones a REMOVE may hold.
        out += value;
        return true;
    }

 private:
    std::string& out;
};

// Reads the same fields back; false at the first that is not well formed.
class FieldReader
{
 public:
    // Reads input[at, end) and needs exactly one space before each field.
    FieldReader(const std::string& input, size_t at, size_t end) : input(input), at(at), end(end) {}
    bool text(std::string& value)
    {
        uint64_t length = 0;
        // For " 3:abc", digits gives 3, then ':' must follow and 3 more bytes must fit before end.
        // The subtraction cannot wrap because at < end has already been checked.
        if (!space() || !digits(length) || at >= end || input[at] != ':' || end - at - 1 < length)
            return false;
        value.assign(input, at + 1, static_cast<size_t>(length));
        at += 1 + static_cast<size_t>(length);
        return true;
    }
    bool number(uint64_t& value) { return space() && digits(value); }
    bool signedNumber(int64_t& value)
    {
        if (!space())
            return false;
        const bool negative = at < end && input[at] == '-';
        if (negative)
            ++at;
        uint64_t magnitude = 0;
        // The magnitude has to fit INT64_MAX, and "-0" reads as 0.
        if (!digits(magnitude) || magnitude > static_cast<uint64_t>(INT64_MAX))
            return false;
        value = negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
        return true;
    }
    bool bytes(std::string& value)
    {
        if (!space())
            return false;
        value.clear();
        if (at < end && input[at] == '-')
        {
            ++at;
            return true;
        }
        // Consumes whole pairs of hex digits. An odd digit left over is later rejected by the next
        // space() or by atEnd.
        while (at + 1 < end && isHexDigit(input[at]) && isHexDigit(input[at + 1]))
        {
            value += static_cast<char>(hexValue(input[at]) * 16 + hexValue(input[at + 1]));
            at += 2;
        }
        // A run of no pairs is refused, so an empty value reads back only from "-".
        return !value.empty();
    }
    bool letter(char& value)
    {
        if (!space() || at >= end)
            return false;
        value = input[at++];
        return true;
    }
    // decodePayload requires this, so bytes after the last field count as damage.
    bool atEnd() const { return at == end; }

 private:
    bool space()
    {
        if (at >= end || input[at] != ' ')
            return false;
        ++at;
        return true;
    }
    // At most 20 digits, and no value past 64 bits.
    bool digits(uint64_t& value)
    {
        const size_t first = at;
        value = 0;
        while (at < end && input[at] >= '0' && input[at] <= '9')
        {
            const uint64_t digit = static_cast<uint64_t>(input[at] - '0');
            // "18446744073709551615" (20 digits) reads, while "...16" fails the overflow test. A
            // 21st digit fails even when the digits are leading zeros.
            if (at - first >= 20 || value > (UINT64_MAX - digit) / 10)
                return false;
            value = value * 10 + digit;
            ++at;
        }
        return at > first;
    }

    const std::string& input;
    size_t at;
    size_t end;
};

// Numbers held in narrower fields travel through these.
struct Wide
{
    // The meaning of each slot depends on the kind, and widen and narrowFields set it.
    uint64_t a = 0, b = 0, c = 0, d = 0;
};

// The fields of each kind, in their order: the one list the writer and the
// reader share. Narrow values go through wide, where the reader checks
// their range after reading (narrowFields).
template <class Fields>
bool fieldsOf(Record& r, Wide& wide, Fields& f)
{
    switch (r.kind)
    {
        case START:
            return f.text(r.start.scriptName) && f.number(r.start.scriptSize) &&
                   f.number(r.start.scriptHash) && f.number(wide.a) && f.number(wide.b) &&
                   f.signedNumber(r.start.time);
        case BLOCK_DONE:
            return f.number(wide.a) && f.number(wide.b) && f.number(wide.c) && f.number(wide.d) &&
                   f.number(r.done.logLength);
        case FAILED:
            // A FAILED payload is the kind letter alone.
            return true;
        case FINISHED:
            return f.number(wide.a) && f.signedNumber(r.finishedTime);
        case WRITE:
            return f.text(r.path) && f.number(r.offset) && f.number(r.stat.size) &&
                   f.signedNumber(r.stat.seconds) && f.signedNumber(r.nanoseconds) &&
                   f.bytes(r.oldBytes) && f.bytes(r.newBytes);
        case SAVE:
        case REWRITE:
            return f.text(r.path) && f.text(r.other) && f.number(r.before.size) &&
                   f.number(r.before.hash) && f.number(r.after.size) && f.number(r.after.hash);
        case NEW_FILE:
            return f.text(r.path) && f.number(r.after.size) && f.number(r.after.hash);
        case MOVE:
            return f.text(r.path) && f.text(r.other) && f.number(r.stat.size) &&
                   f.signedNumber(r.stat.seconds);
        case REMOVE:
            return f.text(r.path) && f.text(r.other) && f.letter(r.entryType) &&
                   f.number(r.before.size) && f.number(r.before.hash);
        case REMOVE_DIR:
            return f.text(r.path) && f.number(wide.a);
        case MAKE_DIR:
        case CREATE_LOG:
            return f.text(r.path);
        // An unknown kind letter ends here, and decodePayload reports it as "malformed fields".
        default:
            return false;
    }
}

// The writer's side of fieldsOf for the narrow values.
Wide widen(const Record& r)
{
    Wide wide;
    switch (r.kind)
    {
        case START:
            wide.a = r.start.release;
            // Negative counts are written as 0.
            wide.b = static_cast<uint64_t>(r.start.lines < 0 ? 0 : r.start.lines);
            break;
        case BLOCK_DONE:
            wide.a = r.done.nextLine;
            wide.b = r.done.atEnd ? 1 : 0;
            wide.c = static_cast<uint64_t>(r.done.mode < 0 ? 0 : r.done.mode);
            wide.d = static_cast<uint64_t>(r.done.errors < 0 ? 0 : r.done.errors);
            break;
        case FINISHED:
            wide.a = static_cast<uint64_t>(r.finishedErrors < 0 ? 0 : r.finishedErrors);
            break;
        case REMOVE_DIR:
            wide.a = r.mode;
            break;
        default:
            break;
    }
    return wide;
}

// The reader's side: every narrow value in its range.
bool narrowFields(Record& r, const Wide& wide, std::string& problem)
{
    switch (r.kind)
    {
        case START:
            // A START that reads back has a release of at most UINT_MAX and lines from 1 to
            // INT_MAX, so a line count of 0 is refused.
            if (wide.a > UINT_MAX || wide.b == 0 || wide.b > INT_MAX)
                return (problem = "release or line count out of range"), false;
            r.start.release = static_cast<unsigned>(wide.a);
            r.start.lines = static_cast<int>(wide.b);
            return true;
        case BLOCK_DONE:
            // atEnd has to be 0 or 1, and nextLine is held to INT_MAX even though it is stored
            // unsigned.
            if (wide.a > INT_MAX || wide.b > 1 || wide.c > INT_MAX || wide.d > INT_MAX)
                return (problem = "block position out of range"), false;
            r.done.nextLine = static_cast<unsigned>(wide.a);
            r.done.atEnd = wide.b != 0;
            r.done.mode = static_cast<int>(wide.c);
            r.done.errors = static_cast<int>(wide.d);
            return true;
        case FINISHED:
            if (wide.a > INT_MAX)
                return (problem = "error count out of range"), false;
            r.finishedErrors = static_cast<int>(wide.a);
            return true;
        case REMOVE_DIR:
            // Octal 07777 covers the permission bits plus the set-id and sticky bits.
            if (wide.a > 07777)
                return (problem = "directory mode out of range"), false;
            r.mode = static_cast<unsigned>(wide.a);
            return true;
        default:
            return true;
    }
}

// A path that breaks the collection path rule; which way it does.
bool refusedPath(const std::string& path, std::string& problem)
{
    // Returns true when path is refused. problem then tells whether some component is the tool
    // folder's name or the path breaks the rule some other way.
    if (isCollectionPath(path))
        return false;
    const bool intoFolder = !pathparts::everyComponent(
        path, [](std::string_view component) { return !filelayer::isToolFolderName(component); });
    problem = intoFolder ? "a path into the run journal's folder" : "a path outside the collection";
    return true;
}

// The names a record holds keep their rules.
bool checkNames(const Record& r, std::string& problem)
{
    switch (r.kind)
    {
        case START:
            if (!isScriptName(r.start.scriptName))
                return (problem = "script name not of the form UpdateNN.zrn"), false;
            return true;
        case MOVE:
            // A move has to name a collection path at both ends.
            return !refusedPath(r.path, problem) && !refusedPath(r.other, problem);
        case SAVE:
        case REWRITE:
        case REMOVE:
            // The kept name has to be a plain name, and the case then falls through to the path
            // check below.
            if (!isPlainName(r.other))
                return (problem = "a kept name that is not a plain file name"), false;
            break;
        default:
            break;
    }
    // START, BLOCK_DONE, FAILED and FINISHED carry no path to check.
    return !isChange(r.kind) || !refusedPath(r.path, problem);
}

bool checkValues(const Record& r, std::string& problem)
{
    if (r.kind == WRITE)
    {
        const size_t length = r.newBytes.size();
        // With offset 500, 12 bytes pass because 12 > 512 - 500 is false, and 13 bytes fail. The
        // recorded size must reach past the bytes written.
        if (length == 0 || r.oldBytes.size() != length || r.offset > MAX_WRITTEN_BYTES ||
            length > MAX_WRITTEN_BYTES - r.offset || r.stat.size < r.offset + length ||
            r.nanoseconds < 0 || r.nanoseconds >= 1000000000)
            return (problem = "written bytes out of range"), false;
    }
    // Only the four EntryType letters are accepted.
    if (r.kind == REMOVE && r.entryType != REGULAR_FILE && r.entryType != SYMBOLIC_LINK &&
        r.entryType != OTHER_ENTRY && r.entryType != UNREAD_FILE)
        return (problem = "unknown kind of removed entry"), false;
    return true;
}

}  // namespace

bool decodePayload(const std::string& bytes, size_t at, size_t end, Record& record,
                   std::string& problem)
{
    // The record is reset so that no field from an earlier record survives in a kind that does not
    // set it.
    record = Record();
    // Needs at < end. decodeRecord guarantees this by refusing a length of 0.
    record.kind = bytes[at];
    Wide wide;
    FieldReader reader(bytes, at + 1, end);
    if (!fieldsOf(record, wide, reader) || !reader.atEnd())
        return (problem = "malformed fields"), false;
    // narrowFields runs first, so checkNames and checkValues see the narrowed values.
    return narrowFields(record, wide, problem) && checkNames(record, problem) &&
           checkValues(record, problem);
}

namespace
{
bool hasOnly(const std::string& text, size_t from, size_t to, bool (*allowed)(char))
{
    // Stops at the end of text, so a range reaching past the end checks only the bytes that are
    // present.
    for (size_t i = from; i < to && i < text.size(); ++i)
        if (!allowed(text[i]))
            return false;
    return true;
}
}  // namespace

bool isChange(char kind)
{
    switch (kind)
    {
        case WRITE:
        case SAVE:
        case REWRITE:
        case NEW_FILE:
        case MOVE:
        case REMOVE:
        case REMOVE_DIR:
        case MAKE_DIR:
        case CREATE_LOG:
            return true;
        default:
            return false;
    }
}

bool keepsOldEntry(char kind)
{
    return kind == SAVE || kind == REWRITE || kind == REMOVE;
}

ContentId unreadFileId(const struct stat& info)
{
    ContentId id;
    id.size = static_cast<uint64_t>(info.st_size);
    // Goes through int64_t, so a modification time before the epoch becomes a large unsigned value
    // instead of being refused.
    id.hash = static_cast<uint64_t>(static_cast<int64_t>(info.st_mtim.tv_sec));
    return id;
}

uint64_t hashBytes(const void* data, size_t length)
{
    return XXH3_64bits(data, length);
}

bool hashDescriptor(int fd, ContentId& id)
{
    XXH3_state_t state;
    XXH3_64bits_reset(&state);
    // A 64 KiB buffer on the stack.
    char buffer[1 << 16];
    uint64_t size = 0;
    for (;;)
    {
        // pread from offset 0 hashes the whole file wherever fd's position is, and leaves that
        // position unchanged.
        const ssize_t got = pread(fd, buffer, sizeof buffer, static_cast<off_t>(size));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return false;
        if (got == 0)
            break;
        XXH3_64bits_update(&state, buffer, static_cast<size_t>(got));
        size += static_cast<uint64_t>(got);
    }
    id.size = size;
    id.hash = XXH3_64bits_digest(&state);
    return true;
}

std::string encodeHeader(uint64_t seed)
{
    // For example, "ZJ2 " then 16 hex digits then a line end, which is HEADER_SIZE, 21 bytes.
    std::string header = "ZJ" + std::to_string(FORMAT_VERSION) + " ";
    putHexNumber(header, seed, 16);
    header += '\n';
    return header;
}

unsigned decodeHeader(const std::string& bytes, uint64_t& seed)
{
    if (bytes.compare(0, 2, "ZJ") != 0)
        return 0;
    size_t at = 2;
    unsigned version = 0;
    // At most six version digits are read, since at stays below 8.
    while (at < bytes.size() && at < 8 && bytes[at] >= '0' && bytes[at] <= '9')
        version = version * 10 + static_cast<unsigned>(bytes[at++] - '0');
    if (at == 2 || version == 0)
        return 0;
    // Another version is returned without reading the rest of the header, and seed is left
    // untouched.
    if (version != FORMAT_VERSION)
        return version;
    // Version 2 has exactly one digit, so the space sits at byte 3, the seed at bytes 4 to 19 and
    // the line end at byte 20.
    if (at != 3 || bytes.size() < HEADER_SIZE || bytes[3] != ' ' ||
        !getHexNumber(bytes, 4, 16, seed) || bytes[20] != '\n')
        return 0;
    return version;
}

std::string encodeRecord(const Record& record, uint64_t seed, uint64_t offset)
{
    // fieldsOf takes a non-const Record, so it works on a copy of record.
    Record fields = record;
    Wide wide = widen(record);
    std::string payload(1, record.kind);
    FieldWriter writer(payload);
    fieldsOf(fields, wide, writer);

    std::string frame;
    // A FAILED record has payload "F", so the frame is "00000001", 4 check digits, " F", a space,
    // 16 hex digits and "\n": 13 + 1 + 18 = 32 bytes.
    putHexNumber(frame, payload.size(), 8);
    putHexNumber(frame, lengthCheck(frame.data(), seed, offset), 4);
    frame += ' ';
    frame += payload;
    // The checksum covers everything from the first length digit through the payload, seeded by
    // the offset. A record copied to another offset therefore fails.
    const uint64_t checksum = XXH3_64bits_withSeed(frame.data(), frame.size(), seedAt(seed, offset));
    frame += ' ';
    putHexNumber(frame, checksum, 16);
    frame += '\n';
    return frame;
}

FrameStatus decodeRecord(const std::string& bytes, size_t offset, uint64_t seed, Record& record,
                         size_t& next, std::string& problem)
{
    // offset must not be past the end of bytes. With no bytes left, hasOnly checks nothing and the
    // result is CUT.
    const size_t left = bytes.size() - offset;
    // A kill leaves the start of a record: what is there must fit a frame.
    if (left < FRAME_HEAD)
    {
        // A tail made only of hex digits can be the start of a head cut off by a kill, so it is
        // CUT. Any other byte there makes it DAMAGED.
        const bool headPrefix = hasOnly(bytes, offset, offset + 12, isHexDigit) &&
                                (left <= 12 || bytes[offset + 12] == ' ');
        if (headPrefix)
            return FrameStatus::CUT;
        problem = "malformed record frame";
        return FrameStatus::DAMAGED;
    }
    uint64_t length = 0;
    uint64_t check = 0;
    // The length is checked before it is trusted to locate the payload, so a corrupted length
    // cannot send the reader past the record.
    if (!getHexNumber(bytes, offset, 8, length) || !getHexNumber(bytes, offset + 8, 4, check) ||
        bytes[offset + 12] != ' ' || check != lengthCheck(bytes.data() + offset, seed, offset))
    {
        problem = "record length does not check";
        return FrameStatus::DAMAGED;
    }
    if (length == 0 || length > MAX_PAYLOAD)
    {
        problem = "record length out of range";
        return FrameStatus::DAMAGED;
    }
    const size_t payloadEnd = offset + FRAME_HEAD + static_cast<size_t>(length);
    if (bytes.size() < payloadEnd + FRAME_TAIL)
    {
        // The file may end inside the payload, or after it with a space and only hex digits, as a
        // cut write leaves it.
        const bool tailPrefix = bytes.size() <= payloadEnd ||
                                (bytes[payloadEnd] == ' ' &&
                                 hasOnly(bytes, payloadEnd + 1, bytes.size(), isHexDigit));
        if (tailPrefix)
            return FrameStatus::CUT;
        problem = "malformed record frame";
        return FrameStatus::DAMAGED;
    }
    uint64_t checksum = 0;
    // Now the whole tail is present: a space, 16 hex digits and a line end.
    if (bytes[payloadEnd] != ' ' || !getHexNumber(bytes, payloadEnd + 1, 16, checksum) ||
        bytes[payloadEnd + FRAME_TAIL - 1] != '\n')
    {
        problem = "malformed record frame";
        return FrameStatus::DAMAGED;
    }
    if (checksum != XXH3_64bits_withSeed(bytes.data() + offset, payloadEnd - offset,
                                         seedAt(seed, offset)))
    {
        problem = "checksum does not match";
        return FrameStatus::DAMAGED;
    }
    if (!decodePayload(bytes, offset + FRAME_HEAD, payloadEnd, record, problem))
        return FrameStatus::DAMAGED;
    // next is set only for a WHOLE record.
    next = payloadEnd + FRAME_TAIL;
    return FrameStatus::WHOLE;
}

bool isPlainName(const std::string& name)
{
    // The name has 1 to 255 bytes, is not "." or "..", and holds no '/' or NUL byte.
    return !name.empty() && name.size() <= MAX_NAME_LENGTH && name != "." && name != ".." &&
           name.find('/') == std::string::npos && name.find('\0') == std::string::npos;
}

bool isCollectionPath(const std::string& path)
{
    // Needs "../" and at least one byte after it, at most 4095 bytes in all, so "../" alone is
    // refused.
    if (path.size() > MAX_PATH_LENGTH || path.compare(0, 3, "../") != 0 || path.size() == 3)
        return false;
    // Each component after "../" has to be a plain name, and none may be the tool folder's name.
    return pathparts::everyComponent(std::string_view(path).substr(3), [](std::string_view component) {
        return isPlainName(std::string(component)) && !filelayer::isToolFolderName(component);
    });
}

bool isScriptName(const std::string& name)
{
    // "Update" and ".zrn" take 10 bytes, so "Update47.zrn" (12 bytes) has 2 digits. Any name
    // shorter than 12 bytes is refused, and the longest accepted has 6 digits, 16 bytes.
    const size_t digits = name.size() >= 12 ? name.size() - 10 : 0;
    if (digits < 2 || digits > 6 || name.compare(0, 6, "Update") != 0 ||
        name.compare(name.size() - 4, 4, ".zrn") != 0)
        return false;
    for (size_t i = 6; i < 6 + digits; ++i)
        if (name[i] < '0' || name[i] > '9')
            return false;
    return true;
}
}  // namespace journal
