#ifndef DIRCACHE_H
#define DIRCACHE_H

#include <string>
#include <sys/stat.h>
#include <vector>

// The directory listings of one run, kept so that resolving thousands of
// paths lists each directory once instead of once per path. A kept listing
// is the directory's entries in the order the system delivered them, so a
// lookup answers exactly as reading the directory afresh would, as long as
// every change that the program itself makes to the tree is reported here.
// A listing follows a removal or an addition itself where that cannot
// change the answer of any lookup (taking an entry out leaves the order of
// the others; a new name without a twin that differs only in case can come
// anywhere); otherwise it is dropped and read again on its next use. The
// file layer (FileLayer.h), which makes every change to the tree, reports
// each one here. Changes made by other processes are not seen, so listings
// are kept only while enabled: during the script run, when the program
// waits for nobody and works alone on the tree. Paths are taken as texts
// relative to the working directory, which must not change meanwhile.
namespace dircache
{
// Starts keeping listings.
void enable();
// Drops every listing; from now on each lookup lists its directory afresh.
void disable();

// The name of the first entry of directory dirPath, in listing order, that
// equals name under an ASCII case-insensitive comparison; "." and ".." never
// match. nullptr when there is no such entry or dirPath cannot be listed.
// The text stays valid until the next call into this module.
const char* findEntry(const char* dirPath, const char* name);

// True when path opens as a directory listing (a link to a directory
// counts, a directory that may not be read does not), as opendir tells.
bool isDirectory(const char* path);

// path (a file, a link or a directory) was created, removed or replaced:
// the listing of the directory holding it is dropped, under whatever name
// it was kept. A path without '/' is in the working directory.
void entryChanged(const char* path);

// path was removed from its directory, which changed in nothing else.
void entryRemoved(const char* path);

// path was created in its directory, which changed in nothing else.
void entryAdded(const char* path);

// A file of the same name was renamed over path, which existed: nothing
// else in its directory changed.
void entryReplaced(const char* path);

// The empty directory path, whose status was info, was removed: its
// listings go, under every name they were kept by (all listings when info
// is null).
void directoryRemoved(const char* path, const struct stat* info);

// Every entry of dirPath as the dry run's model has it (Overlay.h): the
// real entries in listing order without those taken out, then the names
// added. False when it cannot be listed.
bool listNames(const char* dirPath, std::vector<std::string>& names);

// Number of listings kept; for tests.
size_t listingCount();

}  // namespace dircache

#endif
