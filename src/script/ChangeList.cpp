/*
 * Renders a tune's header values as named text fields, and collects one readable line per change
 * the run makes. headerFieldsOf is taken before and after a tune is saved, and tuneSaved compares
 * the two lists field by field. Each entry is prefixed with its script line and the keyword of the
 * command table entry for the current global mode. print writes the collected entries under a
 * heading.
 */
#include "ChangeList.h"

#include <cstdio>
#include <cstring>
#include <ostream>

#include "Script.h"
#include "sidtune.h"

namespace
{
std::string hex(unsigned value, int digits)
{
    char text[16];
    // "$" plus uppercase hex, zero-padded to digits: hex(0x1000, 4) gives "$1000" and hex(5, 2)
    // gives "$05". Wider values are not cut.
    std::snprintf(text, sizeof text, "$%0*X", digits, value);
    return text;
}

// A header text as it is saved: at most CREDIT_LENGTH characters.
std::string quoted(const char* text)
{
    // strnlen keeps an unterminated full field from being read past CREDIT_LENGTH. A null text
    // gives "\"\"".
    const size_t length = text != nullptr ? strnlen(text, CREDIT_LENGTH) : 0;
    return "\"" + std::string(text != nullptr ? text : "", length) + "\"";
}

// Null before the tune has loaded.
const char* infoText(const sidTuneInfo& info, HeaderText field)
{
    return info.infoString[static_cast<int>(field)];
}

const char* wordOf(unsigned code, const char* const words[4])
{
    // Codes outside 0..3 show as "?" instead of indexing past the table.
    return code < 4 ? words[code] : "?";
}

// A path as the collection names it: without the "../" the run puts in
// front of every resolved path.
std::string shown(const char* path)
{
    // Only a leading "../" is removed. Other paths are shown unchanged.
    return std::strncmp(path, "../", 3) == 0 ? path + 3 : path;
}
}  // namespace

HeaderFields headerFieldsOf(const sidTune& tune)
{
    // Each table is indexed by the numeric code stored in the tune's info.
    static const char* const clocks[4] = {"UNKNOWN", "PAL", "NTSC", "ANY"};
    static const char* const models[4] = {"UNKNOWN", "6581", "8580", "ANY"};
    static const char* const compatibilities[4] = {"C64", "PlaySID", "R64", "BASIC"};
    const sidTuneInfo& info = tune.getInfo();
    // The order is fixed so that tuneSaved can pair before and after by index. The names are
    // string literals, so their pointers stay valid.
    return {
        {"title", quoted(infoText(info, HeaderText::TITLE))},
        {"author", quoted(infoText(info, HeaderText::AUTHOR))},
        {"released", quoted(infoText(info, HeaderText::RELEASED))},
        {"songs", std::to_string(info.songs)},
        {"start song", std::to_string(info.startSong)},
        {"speed", hex(tune.getSpeedWord(), 8)},
        {"load address", hex(info.loadAddr, 4)},
        {"init address", hex(info.initAddr, 4)},
        {"play address", hex(info.playAddr, 4)},
        {"player", info.musPlayer ? "1" : "0"},
        {"compatibility", wordOf(static_cast<unsigned>(info.compatibility), compatibilities)},
        {"clock", wordOf(info.clockSpeed, clocks)},
        {"SID model", wordOf(info.sidModel, models)},
        {"free pages", hex(info.relocStartPage, 2) + "," + hex(info.relocPages, 2)},
        {"header version", std::to_string(info.version)},
    };
}

void ChangeList::add(int line, const std::string& what)
{
    // The keyword comes from the global mode at the time of the call, so each entry carries the
    // command of the block being run. A mode with no command is labelled "UNKNOWN".
    const Command* command = commandOf(mode);
    entries.push_back("Line " + std::to_string(line) + ", " +
                      (command != nullptr ? command->keyword : "UNKNOWN") + ": " + what);
}

void ChangeList::tuneSaved(int line, const char* tune, const HeaderFields& before,
                           const HeaderFields& after)
{
    std::string what;
    // Compares up to the shorter list. Example: a changed title adds `title "A" -> "B"`, and
    // several differences are joined with "; ".
    for (size_t i = 0; i < before.size() && i < after.size(); ++i)
        if (before[i].second != after[i].second)
            what += (what.empty() ? "" : "; ") + std::string(before[i].first) + " " +
                    before[i].second + " -> " + after[i].second;
    // A save that changed no field still gets its own line.
    add(line, shown(tune) + ": " + (what.empty() ? "no header field changed" : what));
}

void ChangeList::deleted(int line, const char* path)
{
    add(line, "deleted " + shown(path));
}

void ChangeList::folderMade(int line, const char* path)
{
    add(line, "folder made " + shown(path));
}

void ChangeList::folderRemoved(int line, const char* path)
{
    add(line, "folder removed " + shown(path));
}

void ChangeList::moved(int line, const char* from, const char* to)
{
    add(line, "moved " + shown(from) + " -> " + shown(to));
}

void ChangeList::copied(int line, const char* from, const char* to)
{
    add(line, "new " + shown(to) + ", copied from " + shown(from) + ", which stays");
}

void ChangeList::replaced(int line, const char* path, const char* by, bool sourceStays)
{
    add(line, "replaced " + shown(path) + " with " + shown(by) + (sourceStays ? ", which stays" : ""));
}

void ChangeList::archived(const char* path)
{
    // Added after the script ends, so it carries no line number or keyword.
    entries.push_back("After the script: new " + shown(path) + " (the applied script)");
}

void ChangeList::print(std::ostream& out, const char* heading) const
{
    out << heading << "\n";
    // The entry loop below runs zero times here, so only "(none)" and the closing empty line
    // follow the heading.
    if (entries.empty())
        out << "(none)\n";
    for (const std::string& entry : entries)
        out << entry << "\n";
    out << "\n";
}
