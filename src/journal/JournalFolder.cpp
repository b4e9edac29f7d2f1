// The run journal's folder: where it is, what it must be, its clean-up.
#include "Journal.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

namespace journal
{
// The legacy folder for the journal. openFolders opens it relative to the working directory as the
// second folder, and marks it with legacy set.
const char* const JOURNAL_DIR = filelayer::TOOL_FOLDER;

namespace
{
// The folder's path relative to the working directory: it sits in the parent directory, which
// openCollectionRoot opens and which every collection path names with its leading "../".
const char* const COLLECTION_FOLDER = "../.zarnupdate";

// Drops the last extension, so "Update47.zrn" gives "Update47" and "a.b.c" gives "a.b". A name
// with no dot comes back unchanged.
std::string baseNameOf(const std::string& scriptName)
{
    const size_t dot = scriptName.rfind('.');
    return dot == std::string::npos ? scriptName : scriptName.substr(0, dot);
}

// A folder the tool writes through must be a real directory of the user
// running it: a link or another user's folder could lead the writes and
// removals anywhere.
bool isOwnDirectory(const struct stat& info, const std::string& path, std::string& error)
{
    if (!S_ISDIR(info.st_mode))
    {
        error = "``" + path + "'' is not a directory";
        return false;
    }
    // The effective uid is the one that file permission checks use, so a folder made by this
    // process passes.
    if (info.st_uid != geteuid())
    {
        error = "``" + path + "'' belongs to another user";
        return false;
    }
    return true;
}

// Calls visit with the name of every entry of the folder but "." and "..".
template <class Visit>
void forEachEntry(int dirFd, Visit visit)
{
    // Reopens the folder as a new descriptor because fdopendir takes over the descriptor it is
    // given and closedir closes it. The caller's dirFd stays open, and the listing starts from the
    // first entry.
    const int listFd = ::openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that cannot be listed visits nothing and reports nothing.
    if (listFd < 0)
        return;
    DIR* dir = fdopendir(listFd);
    if (dir == nullptr)
    {
        ::close(listFd);
        return;
    }
    // Entries come in the order the file system returns them, not sorted. A readdir error ends the
    // walk the same way the end of the folder does.
    while (const dirent* entry = readdir(dir))
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            visit(std::string(entry->d_name));
    closedir(dir);
}
}  // namespace

filelayer::FileDescriptor openCollectionRoot()
{
    // Opens the working directory's parent, the directory that collection paths start from after
    // their "../".
    return filelayer::FileDescriptor(::open("..", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

bool openFolder(Folder& folder, const std::string& path, bool legacy, bool create,
                std::string& error)
{
    // The fields are reset before any check, so a failed or absent open never leaves a descriptor
    // from an earlier use of folder.
    folder.path = path;
    folder.legacy = legacy;
    folder.dir = filelayer::FileDescriptor();
    // EEXIST is accepted here because an existing path still goes through the same lstat, link and
    // owner checks below.
    if (create && mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = "``" + path + "'': " + std::strerror(errno);
        return false;
    }
    struct stat info;
    if (lstat(path.c_str(), &info) != 0)
    {
        // An absent folder is not an error when create is unset. The call returns true with
        // folder.dir empty, and callers test folder.dir to find out.
        if (errno == ENOENT && !create)
            return true;
        error = "``" + path + "'': " + std::strerror(errno);
        return false;
    }
    if (S_ISLNK(info.st_mode))
    {
        error = "``" + path + "'' is a symbolic link";
        return false;
    }
    if (!isOwnDirectory(info, path, error))
        return false;
    // O_NOFOLLOW together with the identity comparison below refuses a path that was swapped for
    // something else between the lstat and the open.
    folder.dir = filelayer::FileDescriptor(
        ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat opened;
    if (!folder.dir || fstat(folder.dir.get(), &opened) != 0 ||
        !(filelayer::identityOf(opened) == filelayer::identityOf(info)))
    {
        error = "``" + path + "'' cannot be opened";
        folder.dir = filelayer::FileDescriptor();
        return false;
    }
    return true;
}

// folders[0] is the collection folder and folders[1] is the legacy one, and neither is created. On
// a failure, error is set and folders still holds both entries.
bool openFolders(std::vector<Folder>& folders, std::string& error)
{
    folders.clear();
    folders.resize(2);
    if (!openFolder(folders[0], COLLECTION_FOLDER, false, false, error) ||
        !openFolder(folders[1], JOURNAL_DIR, true, false, error))
        return false;
    // The working directory may be the main directory itself.
    if (folders[0].dir && folders[1].dir)
    {
        struct stat a, b;
        // When both paths lead to the same directory, the second entry is dropped so callers clean
        // and read it only once.
        if (fstat(folders[0].dir.get(), &a) == 0 && fstat(folders[1].dir.get(), &b) == 0 &&
            filelayer::identityOf(a) == filelayer::identityOf(b))
            folders.pop_back();
    }
    return true;
}

// A kept folder in the journal's folder: opened, or made first when create
// is set; refused like the folder itself when it is not a real directory of
// this user.
filelayer::FileDescriptor openKeptFolder(const Folder& folder, const std::string& scriptName,
                                         bool create, std::string& error)
{
    // "Update47.zrn" gives "Update47.kept", and shown is only used in messages. folder.dir must be
    // open.
    const std::string name = keptFolderName(scriptName);
    const std::string shown = folder.path + "/" + name;
    if (create && mkdirat(folder.dir.get(), name.c_str(), 0700) != 0 && errno != EEXIST)
    {
        error = "``" + shown + "'': " + std::strerror(errno);
        return filelayer::FileDescriptor();
    }
    struct stat info;
    if (fstatat(folder.dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
    {
        // ENOENT leaves error empty. keptEntries and whyJournalCannotBegin read that as "no kept
        // folder", not as a failure.
        error = errno == ENOENT ? std::string() : "``" + shown + "'': " + std::strerror(errno);
        return filelayer::FileDescriptor();
    }
    if (S_ISLNK(info.st_mode))
    {
        error = "``" + shown + "'' is a symbolic link";
        return filelayer::FileDescriptor();
    }
    if (!isOwnDirectory(info, shown, error))
        return filelayer::FileDescriptor();
    filelayer::FileDescriptor kept(
        ::openat(folder.dir.get(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!kept)
        error = "``" + shown + "'': " + std::strerror(errno);
    return kept;
}

bool keptEntries(const Folder& folder, const std::string& scriptName,
                 std::vector<std::string>& names, std::string& error)
{
    names.clear();
    error.clear();
    if (!folder.dir)
        return true;
    const filelayer::FileDescriptor kept = openKeptFolder(folder, scriptName, false, error);
    // A missing kept folder counts as success with no names, and any other failure returns false
    // with error set.
    if (!kept)
        return error.empty();
    forEachEntry(kept.get(), [&](const std::string& name) { names.push_back(name); });
    // In the order the run kept them: by number, then any other name.
    std::sort(names.begin(), names.end(), [](const std::string& a, const std::string& b) {
        // Shorter names sort first and names of equal length sort by their bytes, so "9" precedes
        // "10" and "10" precedes "11".
        return a.size() != b.size() ? a.size() < b.size() : a < b;
    });
    return true;
}

std::vector<std::string> keptFolderScripts(const Folder& folder)
{
    std::vector<std::string> scripts;
    if (!folder.dir)
        return scripts;
    const std::string suffix = ".kept";
    forEachEntry(folder.dir.get(), [&](const std::string& name) {
        // Each entry ending in ".kept" with at least one byte before it gives a script name, so
        // "Update47.kept" gives "Update47.zrn". The entry's type is not checked, and names come in
        // listing order.
        if (name.size() > suffix.size() &&
            name.compare(name.size() - suffix.size(), suffix.size(), suffix) == 0)
            scripts.push_back(name.substr(0, name.size() - suffix.size()) + ".zrn");
    });
    return scripts;
}

std::string whyJournalCannotBegin(const std::string& scriptName)
{
    // Returns an empty string when a journal can begin, and otherwise the reason it cannot.
    Folder folder;
    std::string error;
    if (!openFolder(folder, COLLECTION_FOLDER, false, false, error))
        return error;
    // A missing folder is made in the main directory; an existing one takes
    // the journal and its kept folder.
    const bool writable = folder.dir ? faccessat(folder.dir.get(), ".", W_OK | X_OK, AT_EACCESS) == 0
                                     : faccessat(AT_FDCWD, "..", W_OK | X_OK, AT_EACCESS) == 0;
    if (!writable)
        return "``" + folder.path + "'': " + std::strerror(errno);
    if (folder.dir)
        openKeptFolder(folder, scriptName, false, error);
    return error;
}

std::string journalFileName(const std::string& scriptName)
{
    return baseNameOf(scriptName) + ".journal";
}

std::string keptFolderName(const std::string& scriptName)
{
    return baseNameOf(scriptName) + ".kept";
}

std::string journalPath(const std::string& scriptName)
{
    // For example, "Update47.zrn" gives "../.zarnupdate/Update47.journal".
    return std::string(COLLECTION_FOLDER) + "/" + journalFileName(scriptName);
}

void removeStagedFiles(const Folder& folder)
{
    if (!folder.dir)
        return;
    forEachEntry(folder.dir.get(), [&](const std::string& name) {
        // Flag 0 unlinks only non-directories, and failures are ignored.
        if (filelayer::isTemporaryName(name.c_str()))
            unlinkat(folder.dir.get(), name.c_str(), 0);
    });
}

void removeJournal(const Folder& folder, const std::string& scriptName)
{
    if (!folder.dir)
        return;
    std::string error;
    const filelayer::FileDescriptor kept = openKeptFolder(folder, scriptName, false, error);
    // The kept folder has to be emptied first, because AT_REMOVEDIR removes only an empty
    // directory.
    if (kept)
        forEachEntry(kept.get(), [&](const std::string& name) { unlinkat(kept.get(), name.c_str(), 0); });
    unlinkat(folder.dir.get(), keptFolderName(scriptName).c_str(), AT_REMOVEDIR);
    // The journal file goes after the kept folder, so a stop before this step leaves the journal
    // in place.
    unlinkat(folder.dir.get(), journalFileName(scriptName).c_str(), 0);
    rmdir(folder.path.c_str());  // only when nothing else is in it
}

void removeEmptyJournals(const Folder& folder)
{
    if (!folder.dir)
        return;
    forEachEntry(folder.dir.get(), [&](const std::string& name) {
        struct stat info;
        // Links are examined, not followed, so neither a link nor its target is removed here.
        if (fstatat(folder.dir.get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        if (S_ISDIR(info.st_mode))
            unlinkat(folder.dir.get(), name.c_str(), AT_REMOVEDIR);  // only an empty one goes
        else if (S_ISREG(info.st_mode) && info.st_size == 0)
            unlinkat(folder.dir.get(), name.c_str(), 0);
    });
    // The folder itself goes only if this pass left it empty.
    rmdir(folder.path.c_str());
}
}  // namespace journal
