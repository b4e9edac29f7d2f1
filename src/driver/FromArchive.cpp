// --from FILE: the update archive checked, then unpacked into the update
// folder through the file layer.
#include "FromArchive.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <iostream>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "ArchiveReader.h"
#include "DirCache.h"
#include "FileExists.h"
#include "FileLayer.h"
#include "Overlay.h"
#include "Placement.h"
#include "Update.h"

namespace fromarchive
{
namespace
{
const char* const UPDATE_DIR = "update";
const char* const DOCUMENTS_DIR = "DOCUMENTS";
// The run journal's folder: no archive may bring one.
const char* const JOURNAL_DIR = ".zarnupdate";
const char* const STAGING_PREFIX = ".zarnupdate-unpack-";

// Against archive bombs: an update holds a few thousand small files.
const size_t MAX_ENTRIES = 100000;
const uint64_t MAX_FILE_BYTES = 256ull << 20;
const uint64_t MAX_TOTAL_BYTES = 4ull << 30;
// More than this many times the archive's own size, beyond a floor that
// any honest update stays below, is a bomb.
const uint64_t MAX_RATIO = 100;
const uint64_t RATIO_FLOOR_BYTES = 16ull << 20;
const size_t CHUNK = 64 * 1024;

[[noreturn]] void refuse(const std::string& message)
{
    std::cerr << message << "\nNothing was changed." << std::endl;
    myExit(-1);
}

bool isSeparator(char ch)
{
    return ch == '/' || ch == '\\';
}

// The entry's name as a path inside the update folder, components joined by
// '/', or a reason to refuse it. "." components and empty ones go; an
// entry naming the folder itself ("./") comes back empty.
bool confinedName(const std::string& raw, std::string& name, std::string& reason)
{
    name.clear();
    if (raw.empty())
    {
        reason = "an entry has no name";
        return false;
    }
    for (const char ch : raw)
        if (static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f)
        {
            reason = "a name holds a control character";
            return false;
        }
    if (isSeparator(raw[0]) || (raw.size() >= 2 && raw[1] == ':'))
    {
        reason = "``" + raw + "'' is an absolute name";
        return false;
    }
    size_t at = 0;
    while (at <= raw.size())
    {
        size_t end = at;
        while (end < raw.size() && !isSeparator(raw[end]))
            ++end;
        const std::string part = raw.substr(at, end - at);
        at = end + 1;
        if (part.empty() || part == ".")
            continue;
        if (part == "..")
        {
            reason = "``" + raw + "'' leads out of its folder";
            return false;
        }
        name += (name.empty() ? "" : "/") + part;
    }
    return true;
}

std::string firstComponent(const std::string& name)
{
    return name.substr(0, name.find('/'));
}

// What a pass over the archive does with its entries; a false result stops
// the pass, with the reason in problem.
class Visitor
{
 public:
    virtual ~Visitor() = default;
    virtual bool directory(const std::string& name) = 0;
    virtual bool fileBegin(const std::string& name, bool executable) = 0;
    virtual bool fileData(const char* data, size_t length) = 0;
    virtual bool fileEnd() = 0;
    std::string problem;
};

// One pass over the whole archive under the rules, every pass alike (the
// file may change between passes): names confined, no other kinds of
// entries, no name twice, sizes within the limits. strip, when not empty,
// is the folder every name lies in, which is left out. Empty on success,
// else why the archive is refused.
std::string readArchive(const std::string& path, const std::string& strip, Visitor& visitor)
{
    archivereader::Reader reader;
    if (!reader.open(path.c_str()))
        return "cannot read it: " + reader.problem();
    const uint64_t allowed =
        std::min(MAX_TOTAL_BYTES, std::max(RATIO_FLOOR_BYTES, MAX_RATIO * reader.fileSize()));
    std::set<std::string> seen;
    std::set<std::string> files;
    std::set<std::string> folders;
    uint64_t total = 0;
    std::vector<char> buffer(CHUNK);
    archivereader::Entry entry;
    for (;;)
    {
        const archivereader::Next next = reader.next(entry);
        if (next == archivereader::Next::END)
            break;
        if (next == archivereader::Next::FAILED)
            return "it is damaged or cut short: " + reader.problem();
        if (seen.size() >= MAX_ENTRIES)
            return "it holds more than " + std::to_string(MAX_ENTRIES) + " entries";
        std::string name, reason;
        if (!confinedName(entry.name, name, reason))
            return reason;
        if (entry.type == archivereader::EntryType::OTHER)
            return "``" + entry.name + "'' is " + entry.kind;
        if (!strip.empty())
        {
            if (name == strip)
                continue;
            if (name.compare(0, strip.size() + 1, strip + "/") != 0)
                return "it changed while it was read";
            name.erase(0, strip.size() + 1);
        }
        if (name.empty())
            continue;
        if (strcasecmp(firstComponent(name).c_str(), JOURNAL_DIR) == 0)
            return "``" + entry.name + "'' would be the run journal's folder";
        if (!seen.insert(name).second)
            return "``" + name + "'' is in it twice";
        // No name may be a file and a folder.
        for (size_t slash = name.find('/'); slash != std::string::npos; slash = name.find('/', slash + 1))
        {
            const std::string folder = name.substr(0, slash);
            if (files.count(folder) != 0)
                return "``" + folder + "'' is a file and a folder";
            folders.insert(folder);
        }
        if (entry.type == archivereader::EntryType::DIRECTORY)
        {
            if (files.count(name) != 0)
                return "``" + name + "'' is a file and a folder";
            folders.insert(name);
            if (!visitor.directory(name))
                return visitor.problem;
            continue;
        }
        if (folders.count(name) != 0)
            return "``" + name + "'' is a file and a folder";
        files.insert(name);
        if (!visitor.fileBegin(name, entry.executable))
            return visitor.problem;
        uint64_t size = 0;
        for (;;)
        {
            const long long got = reader.read(buffer.data(), buffer.size());
            if (got < 0)
                return "it is damaged or cut short: " + reader.problem();
            if (got == 0)
                break;
            size += static_cast<uint64_t>(got);
            total += static_cast<uint64_t>(got);
            if (size > MAX_FILE_BYTES)
                return "``" + name + "'' is larger than " + std::to_string(MAX_FILE_BYTES) + " bytes";
            if (total > allowed)
                return "it would unpack to more than " + std::to_string(allowed) +
                       " bytes, many times its own size (an archive bomb?)";
            if (!visitor.fileData(buffer.data(), static_cast<size_t>(got)))
                return visitor.problem;
        }
        if (!visitor.fileEnd())
            return visitor.problem;
    }
    return std::string();
}

// The first pass: what the archive holds, and nothing written.
class Survey : public Visitor
{
 public:
    bool directory(const std::string& name) override
    {
        names.push_back(name + "/");
        return true;
    }
    bool fileBegin(const std::string& name, bool) override
    {
        names.push_back(name);
        ++fileCount;
        return true;
    }
    bool fileData(const char*, size_t length) override
    {
        bytes += length;
        return true;
    }
    bool fileEnd() override { return true; }

    // The one folder everything lies in when the script is in it and not
    // at the top ("update/" or "Update47/" as an archive made of a folder
    // has it); empty otherwise.
    std::string folderToStrip() const
    {
        if (names.empty() || hasScriptAt(""))
            return std::string();
        const std::string top = firstComponent(names.front());
        for (const std::string& name : names)
            if (firstComponent(name) != top || name == top)
                return std::string();
        return hasScriptAt(top + "/") ? top : std::string();
    }
    bool hasScriptAt(const std::string& folder) const
    {
        for (const std::string& name : names)
            if (name.compare(0, folder.size(), folder) == 0 &&
                name.find('/', folder.size()) == std::string::npos && placement::isScriptName(name.substr(folder.size())))
                return true;
        return false;
    }

    std::vector<std::string> names;  // folders end in '/'
    size_t fileCount = 0;
    uint64_t bytes = 0;
};

// Every name below dir (folders end in '/'), as the file layer lists it.
bool listTree(const std::string& dir, const std::string& prefix, std::set<std::string>& names)
{
    std::vector<std::string> entries;
    if (!dircache::listNames(dir.c_str(), entries))
        return false;
    for (const std::string& entry : entries)
    {
        if (entry == "." || entry == "..")
            continue;
        const std::string path = dir + "/" + entry;
        if (dircache::isDirectory(path.c_str()))
        {
            names.insert(prefix + entry + "/");
            if (!listTree(path, prefix + entry + "/", names))
                return false;
        }
        else
            names.insert(prefix + entry);
    }
    return true;
}

// A pass that compares each file with the one of that name in the update
// folder.
class Comparison : public Visitor
{
 public:
    explicit Comparison(std::string dir) : dir(std::move(dir)) {}
    bool directory(const std::string&) override { return true; }
    bool fileBegin(const std::string& name, bool) override
    {
        current = name;
        offset = 0;
        struct stat info;
        file = filelayer::openForReading((dir + "/" + name).c_str(), info);
        size = static_cast<uint64_t>(info.st_size);
        return file || differs();
    }
    bool fileData(const char* data, size_t length) override
    {
        std::vector<char> held(length);
        if (offset + length > size ||
            filelayer::readAt(file.get(), held.data(), length, static_cast<off_t>(offset)) !=
                static_cast<long long>(length) ||
            std::memcmp(held.data(), data, length) != 0)
            return differs();
        offset += length;
        return true;
    }
    bool fileEnd() override { return offset == size || differs(); }

 private:
    bool differs()
    {
        problem = "``" + current + "'' differs";
        return false;
    }

    std::string dir;
    std::string current;
    filelayer::FileDescriptor file;
    uint64_t size = 0;
    uint64_t offset = 0;
};

// A pass that writes every entry below dir: folders as they come (and the
// ones a file's name needs), files staged and named when complete.
class Unpacking : public Visitor
{
 public:
    explicit Unpacking(std::string dir) : dir(std::move(dir)) {}
    bool directory(const std::string& name) override { return makeFolders(name + "/"); }
    bool fileBegin(const std::string& name, bool executable) override
    {
        if (!makeFolders(name))
            return false;
        current = dir + "/" + name;
        return staged.create(current.c_str(), executable ? 0775 : 0664) || failed();
    }
    bool fileData(const char* data, size_t length) override
    {
        return staged.write(data, length) || failed();
    }
    bool fileEnd() override
    {
        if (staged.commitNew(current.c_str()) != filelayer::Commit::DONE)
            return failed();
        made.push_back(current);
        return true;
    }

    // Takes out what this pass made, newest first.
    void removeMade()
    {
        staged.rollback();
        for (auto it = made.rbegin(); it != made.rend(); ++it)
            if (it->back() == '/')
                filelayer::removeDirectory(it->substr(0, it->size() - 1).c_str());
            else
                filelayer::removeEntry(it->c_str());
    }

    std::vector<std::string> made;  // folders end in '/'

 private:
    // The folders of path (each one ending in '/'), outermost first.
    bool makeFolders(const std::string& path)
    {
        for (size_t slash = path.find('/'); slash != std::string::npos; slash = path.find('/', slash + 1))
        {
            const std::string folder = dir + "/" + path.substr(0, slash);
            if (!madeFolders.insert(folder).second)
                continue;
            current = folder;
            if (filelayer::makeDirectory(folder.c_str(), 0777) != 0)
                return failed();
            made.push_back(folder + "/");
        }
        return true;
    }
    bool failed()
    {
        problem = std::string("cannot write ``") + current + "'': " + std::strerror(errno);
        return false;
    }

    std::string dir;
    std::string current;
    std::set<std::string> madeFolders;
    filelayer::StagedFile staged;
};

// The collection's main folder as seen from the working directory: "." or
// "..". Anything else is refused.
std::string mainFolder()
{
    if (!placement::entryIn(".", DOCUMENTS_DIR).empty())
        return ".";
    const std::string updateDir = placement::entryIn("..", UPDATE_DIR);
    if (!placement::entryIn("..", DOCUMENTS_DIR).empty() && !updateDir.empty() &&
        filestat::isSameFile(updateDir.c_str(), "."))
        return "..";
    std::cerr << "Error: --from is started in the collection's main folder or in its update folder."
              << std::endl;
    placement::printWhereToStart();
    myExit(-1);
}

void enter(const std::string& dir)
{
    if (chdir(dir.c_str()) != 0)
        refuse("Error: Cannot change into ``" + dir + "'': " + std::strerror(errno) + ".");
}

// Stop signals wait while the folder is unpacked and renamed: a stop
// leaves either nothing or the whole update folder.
class SignalsWait
{
 public:
    SignalsWait()
    {
        sigset_t stops;
        sigemptyset(&stops);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP})
            sigaddset(&stops, signal);
        sigprocmask(SIG_BLOCK, &stops, &saved);
    }
    ~SignalsWait() { sigprocmask(SIG_SETMASK, &saved, nullptr); }

 private:
    sigset_t saved;
};

std::string absolutePath(const char* path)
{
    if (path[0] == '/')
        return path;
    std::vector<char> cwd(4096);
    if (getcwd(cwd.data(), cwd.size()) == nullptr)
        refuse(std::string("Error: Cannot tell the working directory: ") + std::strerror(errno) + ".");
    return std::string(cwd.data()) + "/" + path;
}

// A hidden folder beside the update folder that nobody else uses.
std::string makeStagingFolder(const std::string& main)
{
    for (int attempt = 0; attempt < 100; ++attempt)
    {
        const std::string folder =
            main + "/" + STAGING_PREFIX + std::to_string(getpid()) + "-" + std::to_string(attempt);
        if (filelayer::makeDirectory(folder.c_str(), 0777) == 0)
            return folder;
        if (errno != EEXIST)
            refuse("Error: Cannot make a folder to unpack into beside ``" + main + "/" + UPDATE_DIR +
                   "'': " + std::strerror(errno) + ".");
    }
    refuse("Error: Cannot make a folder to unpack into beside ``" + main + "/" + UPDATE_DIR + "''.");
}

// The real run: unpacked in a hidden folder, renamed into place.
void unpackStaged(const Start& start, const std::string& strip, const std::string& main,
                  const std::string& target)
{
    const SignalsWait signalsWait;
    const std::string staging = makeStagingFolder(main);
    Unpacking unpacking(staging);
    std::string problem = readArchive(start.archive, strip, unpacking);
    struct stat info;
    if (problem.empty() && (lstat(staging.c_str(), &info) != 0 ||
                            !filelayer::moveFile(staging.c_str(), target.c_str(), info)))
        problem = "cannot rename it into ``" + target + "'': " + std::strerror(errno);
    if (problem.empty())
        return;
    unpacking.removeMade();
    filelayer::removeDirectory(staging.c_str());
    refuse("Error: Could not unpack the update archive ``" + std::string(start.shown) + "'': " + problem + ".");
}

// The dry run: straight into the model's update folder.
void unpackIntoModel(const Start& start, const std::string& strip, const std::string& target)
{
    if (filelayer::makeDirectory(target.c_str(), 0777) != 0)
        refuse("Error: Could not unpack the update archive ``" + std::string(start.shown) + "'': cannot make ``" +
               target + "'': " + std::strerror(errno) + ".");
    Unpacking unpacking(target);
    const std::string problem = readArchive(start.archive, strip, unpacking);
    if (!problem.empty())
        refuse("Error: Could not unpack the update archive ``" + std::string(start.shown) + "'': " + problem + ".");
}

// The update folder that exists must hold exactly the archive's files.
void checkExisting(const Start& start, const Survey& survey, const std::string& strip,
                   const std::string& updateDir)
{
    std::set<std::string> present;
    const std::set<std::string> expected(survey.names.begin(), survey.names.end());
    std::set<std::string> wanted;
    for (const std::string& name : expected)
        if (strip.empty() || name != strip + "/")
            wanted.insert(strip.empty() ? name : name.substr(strip.size() + 1));
    // Folders a file's name implies count as the archive's too.
    for (const std::string& name : std::set<std::string>(wanted))
        for (size_t slash = name.find('/'); slash != std::string::npos && slash + 1 < name.size();
             slash = name.find('/', slash + 1))
            wanted.insert(name.substr(0, slash + 1));
    std::string difference;
    if (!listTree(updateDir, "", present))
        difference = "it cannot be read";
    else if (present != wanted)
    {
        std::vector<std::string> apart;
        std::set_symmetric_difference(present.begin(), present.end(), wanted.begin(), wanted.end(),
                                      std::back_inserter(apart));
        difference = "``" + apart.front() + "'' is " +
                     (present.count(apart.front()) != 0 ? "not in the archive" : "missing");
    }
    else
    {
        Comparison comparison(updateDir);
        difference = readArchive(start.archive, strip, comparison);
    }
    if (!difference.empty())
        refuse("Error: The update folder ``" + updateDir + "'' is there already and does not hold exactly the " +
               "files of the archive (" + difference + ").\nRemove it, or start without --from.");
}
}  // namespace

bool unpackBeforeRun(const Start& given)
{
    // The dry run may change its working directory before it reads the
    // archive again.
    Start start = given;
    const std::string archive = absolutePath(given.archive);
    start.archive = archive.c_str();
    start.shown = given.archive;
    std::string main = mainFolder();
    Survey survey;
    const std::string problem = readArchive(start.archive, "", survey);
    if (!problem.empty())
        refuse("Error: The update archive ``" + std::string(start.shown) + "'' is refused: " + problem + ".");
    const std::string strip = survey.folderToStrip();
    if (!strip.empty() ? !survey.hasScriptAt(strip + "/") : !survey.hasScriptAt(""))
        refuse("Error: The update archive ``" + std::string(start.shown) +
               "'' is refused: it holds no update script UpdateNN.zrn.");

    const std::string existing = placement::entryIn(main, UPDATE_DIR);
    if (!existing.empty())
    {
        checkExisting(start, survey, strip, existing);
        if (!start.quiet)
            std::cout << "The update folder ``" << existing.substr(existing.rfind('/') + 1)
                      << "'' holds the archive's files already: nothing to unpack." << std::endl;
        enter(existing);
        return false;
    }
    if (start.dryRun)
    {
        // The update folder exists only in the model: the run works from a
        // real folder beside it, whose ".." is the main folder too.
        const std::string standIn = placement::entryIn(main, DOCUMENTS_DIR);
        enter(standIn);
        main = "..";
        unpackIntoModel(start, strip, main + "/" + UPDATE_DIR);
        // The update's changes are counted from here.
        overlay::clearSummary();
    }
    else
    {
        unpackStaged(start, strip, main, main + "/" + UPDATE_DIR);
        enter(main + "/" + UPDATE_DIR);
    }
    if (!start.quiet)
        std::cout << (start.dryRun ? "Dry run: the update archive would be unpacked into ``"
                                   : "The update archive is unpacked into ``")
                  << UPDATE_DIR << "'': " << survey.fileCount << " files, " << survey.bytes << " bytes."
                  << std::endl;
    return true;
}
}  // namespace fromarchive
