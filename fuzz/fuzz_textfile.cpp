// The script reader over arbitrary bytes: every line with its parse
// operations, checked against the file contents.
//
// Input: one byte giving a key length (low four bits), that many key bytes,
// then the file contents. Every line is tested with the fuzzed key and with
// the keys the tool itself uses, consuming each as often as it matches.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <strings.h>

#include "TextFile.h"
#include "fuzzsupport.h"

namespace
{
const std::int32_t MAX_LINE_LEN = 2048;
const char* const toolKeys[] = {"#PreviousVersion:", "#ResultingVersion:", "release"};

bool isLineEnd(char c)
{
    return c == '\n' || c == '\r';
}

bool isWhiteSpace(char c)
{
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string withoutWhiteSpace(const char* text, std::size_t length)
{
    std::string copy;
    for (std::size_t i = 0; i < length; ++i)
        if (!isWhiteSpace(text[i]))
            copy += text[i];
    return copy;
}

// Consumes key from the current parse position as often as it matches; every
// step must stay within the parse copy.
void consumeKey(TextFile& reader, const std::string& key, std::size_t parseLen)
{
    const char* const start = reader.getParseBuf();
    for (int step = 0; step <= MAX_LINE_LEN + 1; ++step)
    {
        const char* before = reader.getCurParseBuf();
        const bool matched = reader.isKey(key.c_str(), true);
        const char* after = reader.getCurParseBuf();
        FUZZ_CHECK(after >= start && after <= start + MAX_LINE_LEN);
        if (!matched)
        {
            FUZZ_CHECK(after == before);
            return;
        }
        FUZZ_CHECK(strncasecmp(before, key.c_str(), key.size()) == 0);
        FUZZ_CHECK(static_cast<std::size_t>(after - start) <= parseLen || key.empty());
        if (key.empty())
            return;  // an empty key matches without moving
    }
    zarnfuzz::fail("isKey kept matching past the end of the line");
}

// Checks the current line and appends its bytes to delivered.
void checkLine(TextFile& reader, const std::string& key, std::string& delivered)
{
    const std::int32_t lineLen = reader.getLineLen();
    FUZZ_CHECK(lineLen >= 0 && lineLen <= MAX_LINE_LEN);
    const char* line = reader.getLineBuf();
    FUZZ_CHECK(line[lineLen] == '\0');
    for (std::int32_t i = 0; i < lineLen; ++i)
        FUZZ_CHECK(!isLineEnd(line[i]));
    delivered.append(line, static_cast<std::size_t>(lineLen));

    // The parse copy is the line without white space.
    const std::string expected = withoutWhiteSpace(line, static_cast<std::size_t>(lineLen));
    const char* parse = reader.getParseBuf();
    FUZZ_CHECK(std::memcmp(parse, expected.data(), expected.size()) == 0);
    FUZZ_CHECK(parse[expected.size()] == '\0');
    FUZZ_CHECK(reader.getCurParseBuf() == parse);
    FUZZ_CHECK(reader.isBlank() == (parse[0] == '\0'));
    FUZZ_CHECK(reader.isComment() == (parse[0] == ';' || parse[0] == '#'));

    consumeKey(reader, key, expected.size());
    for (const char* toolKey : toolKeys)
        consumeKey(reader, toolKey, expected.size());
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::size_t keyLen = data[0] & 0x0F;
    if (size < 1 + keyLen)
        return 0;
    const std::string key(reinterpret_cast<const char*>(data) + 1,
                          strnlen(reinterpret_cast<const char*>(data) + 1, keyLen));
    const char* contents = reinterpret_cast<const char*>(data) + 1 + keyLen;
    const std::size_t contentsLen = size - 1 - keyLen;

    static const std::string inputPath = zarnfuzz::scratchPath("input.txt");
    zarnfuzz::writeFileOrDie(inputPath, reinterpret_cast<const std::uint8_t*>(contents), contentsLen);

    // The tool opens its script twice on one reader; so does this target.
    static TextFile reader;
    for (int pass = 0; pass < 2; ++pass)
    {
        FUZZ_CHECK(reader.open(inputPath.c_str()));
        FUZZ_CHECK(reader.getLineNum() == 0);
        std::string delivered;
        std::uint32_t lines = 0;
        while (!reader.endOfFile())
        {
            FUZZ_CHECK(reader.readNextLine());
            FUZZ_CHECK(reader.getLineNum() == ++lines);
            checkLine(reader, key, delivered);
        }
        // Every byte but the line ends arrives, in order.
        std::string expected;
        for (std::size_t i = 0; i < contentsLen; ++i)
            if (!isLineEnd(contents[i]))
                expected += contents[i];
        FUZZ_CHECK(delivered == expected);

        FUZZ_CHECK(!reader.readNextLine());
        FUZZ_CHECK(reader.getLineNum() == 0);
        FUZZ_CHECK(reader.getLineBuf()[0] == '\0');
        FUZZ_CHECK(reader.isBlank());
        reader.close();
    }
    return 0;
}
