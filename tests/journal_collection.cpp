#include "journal_collection.h"

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>

#include "tunebuilder.h"

namespace zarntest
{
std::string journalTuneBytes(const std::string& title, bool loadInData)
{
    TuneImage tune;
    tune.name = title;
    if (loadInData)
        tune.withLoadAddressInData();
    const std::vector<ubyte> bytes = tune.bytes();
    return std::string(bytes.begin(), bytes.end());
}

void buildJournalCollection(Collection& c, bool withError)
{
    c.standard("5.0", JOURNAL_UPDATE - 1);
    c.file("MUSICIANS/A/InPlace.sid", journalTuneBytes("In Place", true));
    c.file("MUSICIANS/A/Whole.sid", journalTuneBytes("Whole", false));
    c.file("MUSICIANS/A/Gone.sid", "to be deleted");
    c.file("MUSICIANS/B/Two.sid", "old two");
    c.dir("MUSICIANS/Empty");
    c.file("update/New.sid", journalTuneBytes("New", true));
    c.file("update/Two.sid", "new two");
    std::string script =
        "#PreviousVersion: 5.0\n"
        "#ResultingVersion: 5.1\n"
        "TITLE\n"
        "MUSICIANS/A/InPlace.sid\n"
        "Title Written In Place\n"
        "MUSICIANS/A/Whole.sid\n"
        "Title Of A Whole Save\n";
    if (withError)
        script += "MUSICIANS/A/Missing.sid\nNothing\n";
    script +=
        "MKDIR\n"
        "MUSICIANS/C\n"
        "MOVE\n"
        "update/New.sid\n"
        "MUSICIANS/C/\n"
        "REPLACE\n"
        "update/Two.sid\n"
        "MUSICIANS/B/two.sid\n"
        "DELETE\n"
        "MUSICIANS/A/Gone.sid\n"
        "MUSICIANS/Empty\n"
        "AUTHOR\n"
        "MUSICIANS/C/New.sid\n"
        "Someone Else\n"
        "TITLE\n"
        "MUSICIANS/C/New.sid\n"
        "Second Title\n";
    c.script(JOURNAL_UPDATE, script);
}

RunOptions withArguments(const std::vector<std::string>& arguments)
{
    RunOptions options;
    options.arguments = arguments;
    return options;
}

RunOptions stoppedAt(long stopAt, int signal, bool after)
{
    RunOptions options;
    options.environment = {{"LD_PRELOAD", ZARN_STOP_PRELOAD},
                           {"ZARN_STOP_JOURNAL", "1"},
                           {"ZARN_STOP_AT", std::to_string(stopAt)},
                           {"ZARN_STOP_SIGNAL", std::to_string(signal)}};
    if (after)
        options.environment["ZARN_STOP_AFTER"] = "1";
    return options;
}

long countedChanges(const Collection& c, RunOptions options)
{
    const std::string countFile = c.outside("count");
    std::ofstream(countFile).close();
    chmod(countFile.c_str(), 0666);  // for a run as another user
    options.environment = {{"LD_PRELOAD", ZARN_STOP_PRELOAD},
                           {"ZARN_STOP_JOURNAL", "1"},
                           {"ZARN_STOP_COUNT", countFile}};
    c.run("y\n", options);
    std::ifstream in(countFile);
    long count = 0;
    in >> count;
    return count;
}

long journalChangeCount(bool withError)
{
    Collection c;
    buildJournalCollection(c, withError);
    return countedChanges(c);
}

void writeBytes(const std::string& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

void copyCollection(const Collection& from, const Collection& to)
{
    removeTree(to.root());
    const std::string command = "cp -a '" + from.root() + "' '" + to.root() + "'";
    if (std::system(command.c_str()) != 0)
        std::abort();
}

bool contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}
std::string predictedLog(const std::string& out)
{
    const std::string heading = "would write (" + errorLogName(JOURNAL_UPDATE) + "):\n";
    const size_t start = out.find(heading);
    const size_t end = out.find("\nChanges the update would make:");
    if (start == std::string::npos || end == std::string::npos)
        return std::string();
    return out.substr(start + heading.size(), end - start - heading.size());
}
}  // namespace zarntest
