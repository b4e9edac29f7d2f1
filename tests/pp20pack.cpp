#include "pp20pack.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace pp20pack {

namespace {

// The decoder fills its output from the end towards the start. Packing the
// reversed data forwards therefore gives the tokens in the order the decoder
// reads them: a copy at reversed position q with distance d repeats the byte
// d positions earlier in the reversed data (the offset in the stream is d - 1).
class BitSink
{
public:
    // A value of count bits, most significant bit first, as the decoder reads it.
    void put(unsigned value, int count)
    {
        while (count-- > 0)
            bits.push_back(static_cast<ubyte>((value >> count) & 1));
    }

    // Stream words and trailer. The decoder takes bits from the lowest bit of
    // the last word upwards, word by word towards the start; padding goes into
    // the skipped low bits of the last word so every other word is full.
    std::vector<ubyte> file(const Efficiency& efficiency, std::size_t outputLen) const
    {
        const std::size_t skip = (32 - bits.size() % 32) % 32;
        const std::size_t words = (bits.size() + skip) / 32;
        std::vector<ubyte> out = {'P', 'P', '2', '0'};
        out.insert(out.end(), efficiency.widths, efficiency.widths + 4);
        std::vector<std::uint32_t> stream(words, 0);
        for (std::size_t i = 0; i < bits.size(); ++i) {
            const std::size_t position = i + skip;
            const std::size_t word = words - 1 - position / 32;
            stream[word] |= std::uint32_t(bits[i]) << (position % 32);
        }
        for (std::uint32_t word : stream)
            for (int shift = 24; shift >= 0; shift -= 8)
                out.push_back(static_cast<ubyte>(word >> shift));
        out.push_back(static_cast<ubyte>(outputLen >> 16));
        out.push_back(static_cast<ubyte>(outputLen >> 8));
        out.push_back(static_cast<ubyte>(outputLen));
        out.push_back(static_cast<ubyte>(skip));
        return out;
    }

private:
    std::vector<ubyte> bits;
};

// Greedy matcher over the reversed data: a hash of two bytes, a bounded chain.
class Matcher
{
public:
    Matcher(const std::vector<ubyte>& reversed, const Efficiency& efficiency)
        : data(reversed), widths(efficiency.widths), heads(1 << 16, NONE), previous(reversed.size(), NONE)
    {
    }

    // Longest usable copy at q as (length, distance); length 0 when none.
    std::pair<std::size_t, std::size_t> find(std::size_t q) const
    {
        std::pair<std::size_t, std::size_t> best(0, 0);
        if (q + 2 > data.size())
            return best;
        std::size_t candidate = heads[key(q)];
        for (int chain = 0; chain < MAX_CHAIN && candidate != NONE; ++chain) {
            const std::size_t distance = q - candidate;
            if (distance > maxDistance(5))
                break;
            const std::size_t length = usableLength(matchLength(candidate, q), distance);
            if (length > best.first)
                best = {length, distance};
            candidate = previous[candidate];
        }
        return best;
    }

    void insert(std::size_t q)
    {
        if (q + 2 > data.size())
            return;
        previous[q] = heads[key(q)];
        heads[key(q)] = q;
    }

private:
    static constexpr std::size_t NONE = SIZE_MAX;
    static constexpr int MAX_CHAIN = 48;
    static constexpr std::size_t MAX_LENGTH = 4096;
    const std::vector<ubyte>& data;
    const ubyte* widths;
    std::vector<std::size_t> heads;
    std::vector<std::size_t> previous;

    unsigned key(std::size_t q) const { return data[q] | (data[q + 1] << 8); }

    // Largest distance a copy of this length can encode.
    std::size_t maxDistance(std::size_t length) const
    {
        return std::size_t(1) << widths[std::min<std::size_t>(length, 5) - 2];
    }

    std::size_t matchLength(std::size_t from, std::size_t q) const
    {
        std::size_t length = 0;
        while (q + length < data.size() && length < MAX_LENGTH && data[from + length] == data[q + length])
            ++length;
        return length;
    }

    std::size_t usableLength(std::size_t length, std::size_t distance) const
    {
        for (; length >= 2; length = std::min<std::size_t>(length, 5) - 1)
            if (distance <= maxDistance(length))
                return length;
        return 0;
    }
};

void putLiteralRun(BitSink& sink, const std::vector<ubyte>& literals)
{
    std::size_t rest = literals.size() - 1;
    sink.put(static_cast<unsigned>(std::min<std::size_t>(rest, 3)), 2);
    if (rest >= 3) {
        for (rest -= 3; rest >= 3; rest -= 3)
            sink.put(3, 2);
        sink.put(static_cast<unsigned>(rest), 2);
    }
    for (ubyte literal : literals)
        sink.put(literal, 8);
}

void putCopy(BitSink& sink, std::size_t length, std::size_t distance, const Efficiency& efficiency)
{
    const unsigned offset = static_cast<unsigned>(distance - 1);
    if (length < 5) {
        const unsigned index = static_cast<unsigned>(length - 2);
        sink.put(index, 2);
        sink.put(offset, efficiency.widths[index]);
        return;
    }
    sink.put(3, 2);
    const bool short7 = offset < 128;
    sink.put(short7 ? 0 : 1, 1);
    sink.put(offset, short7 ? 7 : efficiency.widths[3]);
    std::size_t rest = length - 5;
    for (; rest >= 7; rest -= 7)
        sink.put(7, 3);
    sink.put(static_cast<unsigned>(rest), 3);
}

// A small deterministic generator (the same sequence on every platform).
class Random
{
public:
    explicit Random(unsigned seed) : state(seed * 2654435761u + 1) {}
    unsigned next(unsigned bound)
    {
        state = state * 1103515245u + 12345u;
        return (state >> 8) % bound;
    }

private:
    std::uint32_t state;
};

void appendCode(std::vector<ubyte>& out, Random& random, std::size_t bytes)
{
    // Common player instructions: opcode and operand size.
    static const ubyte opcodes[][2] = {
        {0xA9, 1}, {0x8D, 2}, {0xAD, 2}, {0xA2, 1}, {0xA0, 1}, {0xBD, 2}, {0x9D, 2}, {0xB9, 2},
        {0x99, 2}, {0xE8, 0}, {0xC8, 0}, {0xCA, 0}, {0xD0, 1}, {0xF0, 1}, {0x20, 2}, {0x60, 0},
        {0x18, 0}, {0x69, 1}, {0x85, 1}, {0xA5, 1}, {0x4C, 2}, {0x29, 1}, {0xC9, 1}, {0x90, 1},
    };
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        const ubyte* op = opcodes[random.next(24)];
        out.push_back(op[0]);
        if (op[1] == 1)
            out.push_back(static_cast<ubyte>(random.next(4) == 0 ? random.next(256) : random.next(16) * 4));
        if (op[1] == 2) {
            const bool sid = random.next(3) == 0;  // a SID register, or a table of the tune
            out.push_back(static_cast<ubyte>(sid ? random.next(25) : random.next(8) * 16));
            out.push_back(static_cast<ubyte>(sid ? 0xD4 : 0x10 + random.next(16)));
        }
    }
}

void appendNoteTable(std::vector<ubyte>& out)
{
    std::vector<unsigned> frequencies;
    for (int note = 0; note < 96; ++note)
        frequencies.push_back(static_cast<unsigned>(268.0 * std::pow(2.0, note / 12.0)) & 0xFFFF);
    for (unsigned f : frequencies)
        out.push_back(static_cast<ubyte>(f));
    for (unsigned f : frequencies)
        out.push_back(static_cast<ubyte>(f >> 8));
}

void appendPatterns(std::vector<ubyte>& out, Random& random, std::size_t bytes)
{
    std::vector<ubyte> pattern;
    const std::size_t end = out.size() + bytes;
    while (out.size() < end) {
        if (pattern.empty() || random.next(3) == 0) {
            pattern.clear();
            const unsigned length = 8 + random.next(40);
            for (unsigned i = 0; i < length; ++i) {
                const unsigned kind = random.next(8);
                pattern.push_back(static_cast<ubyte>(kind < 5 ? 24 + random.next(36)
                                                    : kind < 7 ? 0x80 + random.next(8)
                                                               : 0xC0 + random.next(4)));
            }
            pattern.push_back(0xFF);
        }
        const int transpose = random.next(4) == 0 ? static_cast<int>(random.next(7)) - 3 : 0;
        for (ubyte b : pattern)
            out.push_back(b < 0x60 ? static_cast<ubyte>(b + transpose) : b);
    }
}

void appendHeader(std::vector<ubyte>& out, unsigned seed)
{
    const ubyte fixed[] = {'P', 'S', 'I', 'D', 0, 2, 0, 0x7C, 0, 0, 0x10, 0, 0x10, 3, 0, 3, 0, 1, 0, 0, 0, 0};
    out.assign(fixed, fixed + sizeof fixed);
    const std::string texts[] = {"Tune " + std::to_string(seed), "Composer " + std::to_string(seed % 97),
                                 "19" + std::to_string(85 + seed % 10) + " Group"};
    for (const std::string& text : texts) {
        std::vector<ubyte> field(32, 0);
        std::copy(text.begin(), text.end(), field.begin());
        out.insert(out.end(), field.begin(), field.end());
    }
    const ubyte tail[] = {0, 0x14, 0, 0, 0, 0, 0x00, 0x10};  // flags, pages, reserved, load address
    out.insert(out.end(), tail, tail + sizeof tail);
}

}  // namespace

const std::vector<Efficiency>& efficiencies()
{
    static const std::vector<Efficiency> all = {
        {"fast", {9, 9, 9, 9}},      {"mediocre", {9, 10, 10, 10}}, {"good", {9, 10, 11, 11}},
        {"verygood", {9, 10, 12, 12}}, {"best", {9, 10, 12, 13}},
    };
    return all;
}

std::vector<ubyte> pack(const std::vector<ubyte>& data, const Efficiency& efficiency)
{
    const std::vector<ubyte> reversed(data.rbegin(), data.rend());
    Matcher matcher(reversed, efficiency);
    BitSink sink;
    std::vector<ubyte> literals;
    if (reversed.empty())
        sink.put(1, 1);  // a copy flag with no room for the copy: nothing to unpack
    for (std::size_t q = 0; q < reversed.size();) {
        const std::pair<std::size_t, std::size_t> match = matcher.find(q);
        if (match.first == 0) {
            literals.push_back(reversed[q]);
            matcher.insert(q++);
            continue;
        }
        // A literal run is always followed by a copy without a flag of its own.
        sink.put(literals.empty() ? 1 : 0, 1);
        if (!literals.empty())
            putLiteralRun(sink, literals);
        literals.clear();
        putCopy(sink, match.first, match.second, efficiency);
        for (std::size_t end = q + match.first; q < end;)
            matcher.insert(q++);
    }
    if (!literals.empty()) {
        sink.put(0, 1);
        putLiteralRun(sink, literals);
    }
    return sink.file(efficiency, data.size());
}

std::vector<ubyte> tuneLikeData(std::size_t length, unsigned seed)
{
    Random random(seed);
    std::vector<ubyte> out;
    appendHeader(out, seed);
    const std::size_t data = length > out.size() ? length - out.size() : 0;
    appendCode(out, random, data / 5);
    appendNoteTable(out);
    appendCode(out, random, data / 10);  // effect routines
    for (int instrument = 0; instrument < 16; ++instrument)
        for (int field = 0; field < 8; ++field)
            out.push_back(static_cast<ubyte>(field < 2 ? 0x08 + random.next(4) * 0x10 : random.next(256)));
    if (out.size() < length)
        appendPatterns(out, random, length - out.size());
    out.resize(length);
    return out;
}

}  // namespace pp20pack
