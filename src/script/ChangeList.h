#ifndef CHANGELIST_H
#define CHANGELIST_H

// The changes a run makes to the collection, one line each, in script order
// (--list). The commands add a line for each change the file layer reports
// as made, so a dry run, whose file layer is the model of the tree, lists
// exactly what the run would: the list comes from the same code either way.

#include <iosfwd>
#include <string>
#include <utility>
#include <vector>

class sidTune;

// The header values of a tune that a command may change, as text, in a
// fixed order: (name, value).
using HeaderFields = std::vector<std::pair<const char*, std::string>>;
HeaderFields headerFieldsOf(const sidTune& tune);

class ChangeList
{
 public:
    // A tune whose header was saved: the fields that differ, old -> new.
    void tuneSaved(int line, const char* tune, const HeaderFields& before, const HeaderFields& after);
    void deleted(int line, const char* path);
    void folderMade(int line, const char* path);
    void folderRemoved(int line, const char* path);
    void moved(int line, const char* from, const char* to);
    // A copy whose source stayed, as a move does that could not remove it.
    void copied(int line, const char* from, const char* to);
    void replaced(int line, const char* path, const char* by, bool sourceStays);
    // The applied script, copied into the documents folder at the end.
    void archived(const char* path);

    const std::vector<std::string>& lines() const { return entries; }
    // The heading, every line ("(none)" for no change), then an empty line.
    void print(std::ostream& out, const char* heading) const;

 private:
    void add(int line, const std::string& what);

    std::vector<std::string> entries;
};

#endif
