// The archive reader on libarchive.
#include "ArchiveReader.h"

#include <archive.h>
#include <archive_entry.h>

#include "FileLayer.h"

namespace archivereader
{
namespace
{
// The block size handed to archive_read_open_fd for reading the archive file.
const size_t BLOCK_SIZE = 64 * 1024;

// Formats whose entries come from the archive file alone. Left out: the
// formats that describe files elsewhere on this machine (mtree reads the
// contents its lines name) or take any file for an archive (raw, empty).
bool supportFormats(archive* a)
{
    // The && chain stops at the first format that cannot be registered, and open then fails.
    return archive_read_support_format_zip(a) == ARCHIVE_OK &&
           archive_read_support_format_7zip(a) == ARCHIVE_OK &&
           archive_read_support_format_tar(a) == ARCHIVE_OK &&
           archive_read_support_format_rar(a) == ARCHIVE_OK &&
           archive_read_support_format_rar5(a) == ARCHIVE_OK &&
           archive_read_support_format_cpio(a) == ARCHIVE_OK &&
           archive_read_support_format_lha(a) == ARCHIVE_OK &&
           archive_read_support_format_cab(a) == ARCHIVE_OK &&
           archive_read_support_format_iso9660(a) == ARCHIVE_OK &&
           archive_read_support_format_xar(a) == ARCHIVE_OK;
}

// What an entry that is neither a file nor a directory is.
const char* otherKindOf(archive_entry* entry)
{
    // Checked before the file type, because a hard-link entry can carry a regular-file type.
    if (archive_entry_hardlink(entry) != nullptr)
        return "a hard link";
    switch (archive_entry_filetype(entry))
    {
        case AE_IFLNK: return "a symbolic link";
        case AE_IFCHR: return "a character device";
        case AE_IFBLK: return "a block device";
        case AE_IFIFO: return "a FIFO";
        case AE_IFSOCK: return "a socket";
        default: return "an entry of an unknown kind";
    }
}
}  // namespace

// The destructor body frees the archive handle before the members are destroyed, so the handle
// goes before file.
struct Reader::State
{
    archive* handle = nullptr;
    filelayer::FileDescriptor file;
    uint64_t size = 0;
    ~State()
    {
        if (handle != nullptr)
            archive_read_free(handle);
    }
};

bool supported()
{
    return true;
}

// State exists from construction on, so consumed can test handle even before open.
Reader::Reader() : state(new State) {}
Reader::~Reader() = default;

bool Reader::open(const char* path)
{
    struct stat info;
    state->file = filelayer::openForReading(path, info);
    if (!state->file)
    {
        what = "it is not a file that can be read";
        return false;
    }
    // The size is taken from the stat made when the file was opened.
    state->size = static_cast<uint64_t>(info.st_size);
    state->handle = archive_read_new();
    // filter_all lets compressed tar archives be read. Any failure in this setup is reported as
    // lack of memory.
    if (state->handle == nullptr || archive_read_support_filter_all(state->handle) != ARCHIVE_OK ||
        !supportFormats(state->handle))
    {
        what = "no memory for reading it";
        return false;
    }
    // Opening reads the start of the file, so a file that is not an archive fails here with the
    // library's message when it gives one.
    if (archive_read_open_fd(state->handle, state->file.get(), BLOCK_SIZE) != ARCHIVE_OK)
    {
        const char* error = archive_error_string(state->handle);
        what = error != nullptr ? error : "it is not an archive";
        return false;
    }
    return true;
}

Next Reader::next(Entry& entry)
{
    archive_entry* header = nullptr;
    // ARCHIVE_WARN still yields an entry; any other result except EOF is a failure.
    const int result = archive_read_next_header(state->handle, &header);
    if (result == ARCHIVE_EOF)
        return Next::END;
    if (result != ARCHIVE_OK && result != ARCHIVE_WARN)
    {
        const char* error = archive_error_string(state->handle);
        what = error != nullptr ? error : "the archive is damaged";
        return Next::FAILED;
    }
    const char* name = archive_entry_pathname(header);
    // Resetting the entry keeps kind and other fields from carrying over from the previous entry.
    entry = Entry();
    entry.name = name != nullptr ? name : "";
    if (archive_entry_hardlink(header) == nullptr && archive_entry_filetype(header) == AE_IFREG)
        entry.type = EntryType::FILE;
    else if (archive_entry_hardlink(header) == nullptr && archive_entry_filetype(header) == AE_IFDIR)
        entry.type = EntryType::DIRECTORY;
    else
        entry.kind = otherKindOf(header);
    // Any execute bit counts: 0755 gives true and 0644 gives false.
    entry.executable = (archive_entry_perm(header) & 0111) != 0;
    entry.hasModified = archive_entry_mtime_is_set(header) != 0;
    // The time is read even when unset, and hasModified tells whether it counts.
    entry.modifiedSeconds = static_cast<int64_t>(archive_entry_mtime(header));
    return Next::ENTRY;
}

long long Reader::read(void* buffer, size_t length)
{
    // Reads from the entry returned by the last next: 0 at its end, negative on error.
    const la_ssize_t got = archive_read_data(state->handle, buffer, length);
    if (got < 0)
    {
        const char* error = archive_error_string(state->handle);
        what = error != nullptr ? error : "the archive is damaged";
        return -1;
    }
    return static_cast<long long>(got);
}

uint64_t Reader::consumed() const
{
    // Filter index -1 counts the raw bytes read from the file, before decompression. Without a
    // handle, or on a negative count, the result is 0.
    const la_int64_t bytes = state->handle != nullptr ? archive_filter_bytes(state->handle, -1) : 0;
    return bytes > 0 ? static_cast<uint64_t>(bytes) : 0;
}

uint64_t Reader::fileSize() const
{
    return state->size;
}
}  // namespace archivereader
