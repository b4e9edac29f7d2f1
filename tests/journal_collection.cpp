/*
 * Helpers that the run journal's tests share, around one fixed collection for update
 * JOURNAL_UPDATE. buildJournalCollection lays out the tree and script, and the RunOptions makers
 * either stop the tool through the stop preload (stoppedAt) or make a dry run. countedChanges runs
 * a whole update, answering "y" at the prompt, and reads back how many changes and journal writes
 * the preload counted. The text helpers cut the predicted error log, the list of changes and the
 * summary counts out of captured standard output. journalCounts parses the journal a real run left
 * in .zarnupdate and counts its records under the summary's labels, so the two can be compared.
 */
#include "journal_collection.h"

#include <algorithm>
#include <cstring>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "Journal.h"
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
    // The previous update is JOURNAL_UPDATE - 1, so the script below is the next one; its
    // "#PreviousVersion: 5.0" matches the release given here.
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
    // The failing block names a file the collection never has, and sits inside the TITLE keyword's
    // run of blocks, before MKDIR.
    if (withError)
        script += "MUSICIANS/A/Missing.sid\nNothing\n";
    // Order matters: MOVE targets MUSICIANS/C/, which MKDIR makes just before, and AUTHOR and
    // TITLE then edit the tune at its moved path.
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
    // These variables replace any environment a caller might add; the preload library reads them
    // to decide where to stop and with which signal.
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
    // The count file sits outside the collection's tree, so it does not show in tree snapshots.
    const std::string countFile = c.outside("count");
    // It starts empty; if nothing is written to it, the extraction below fails and the count stays
    // 0.
    std::ofstream(countFile).close();
    chmod(countFile.c_str(), 0666);  // for a run as another user
    // options is a copy, so replacing its environment here leaves the caller's options unchanged,
    // but any environment the caller set is dropped.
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
    // The destination root is removed first so that cp -a recreates it as a copy, instead of
    // copying into it as a subdirectory.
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
    // The list of changes (--list) or the summary follows it.
    const size_t end = std::min(out.find("\nWhat the update would change, in script order:"),
                                out.find("\nChanges the update would make:"));
    if (start == std::string::npos || end == std::string::npos)
        return std::string();
    // The newline before the end heading is left out, so the log keeps its own final line end.
    return out.substr(start + heading.size(), end - start - heading.size());
}

std::string listedChanges(const std::string& out)
{
    for (const char* heading :
         {"What changed, in script order:\n", "What the update would change, in script order:\n"})
    {
        const size_t start = out.find(heading);
        if (start == std::string::npos)
            continue;
        const size_t from = start + std::strlen(heading);
        // The list runs to the first empty line; the +1 keeps the last line's newline. With no
        // empty line, npos + 1 wraps to 0, and the substring runs to the end of out.
        return out.substr(from, out.find("\n\n", from) + 1 - from);
    }
    return "[no list]";
}

RunOptions dryRun(int asUser)
{
    RunOptions options;
    options.arguments = {"--dry-run"};
    options.asUser = asUser;
    return options;
}

std::string errorLogOf(const Collection& c)
{
    const std::string logName = "update/" + errorLogName(JOURNAL_UPDATE);
    return c.exists(logName) ? c.read(logName) : std::string();
}

void handOverToNobody(const Collection& c)
{
    for (const auto& entry : treeOf(c.root()))
    {
        // treeOf marks directories with a trailing '/', which is cut off before building the
        // absolute path.
        const std::string rel = entry.first.back() == '/' ? entry.first.substr(0, entry.first.size() - 1)
                                                          : entry.first;
        // lchown changes links themselves, not what they point to.
        EXPECT_EQ(lchown(c.abs(rel).c_str(), NOBODY_ID, NOBODY_ID), 0) << rel;
    }
    // treeOf lists only what lies below the root, so the root is handed over on its own.
    EXPECT_EQ(chown(c.root().c_str(), NOBODY_ID, NOBODY_ID), 0);
    // The result of mkdir is not checked, so an existing folder is kept; its owner is changed on
    // the next line.
    mkdir(c.abs(".zarnupdate").c_str(), 0700);
    EXPECT_EQ(chown(c.abs(".zarnupdate").c_str(), NOBODY_ID, NOBODY_ID), 0);
}

// The summary's counts, by the label before the colon.
std::map<std::string, long> summaryCounts(const std::string& out)
{
    std::map<std::string, long> counts;
    size_t at = out.find("Changes the update would make:\n");
    if (at == std::string::npos)
        return counts;
    at = out.find('\n', at) + 1;
    // Only lines indented by two spaces belong to the summary. For example, "  files moved: 1"
    // gives counts["files moved"] = 1, because atol skips the space after the colon.
    while (at < out.size() && out.compare(at, 2, "  ") == 0)
    {
        const size_t end = out.find('\n', at);
        const std::string line = out.substr(at + 2, end - at - 2);
        const size_t colon = line.find(':');
        counts[line.substr(0, colon)] = std::atol(line.c_str() + colon + 1);
        at = end + 1;
    }
    return counts;
}

// The changes the real run's journal recorded, under the summary's labels.
std::map<std::string, long> journalCounts(const Collection& c, bool finishedBlocksOnly)
{
    std::map<std::string, long> counts;
    // Every label starts at 0, so the map has the same keys even when a kind of change never
    // occurs.
    for (const char* label : {"tunes edited in place", "files written whole (data moved)",
                              "files created", "files deleted", "files moved", "folders made",
                              "folders removed"})
        counts[label] = 0;
    journal::Limits limits;
    limits.modes = 100;
    const journal::Journal j =
        journal::parse(fileContents(c.abs(".zarnupdate/Update" + std::to_string(JOURNAL_UPDATE) + ".journal")),
                       "Update" + std::to_string(JOURNAL_UPDATE) + ".zrn", limits);
    EXPECT_TRUE(j.usable()) << journal::refusalText(j);
    // changesDone limits the count to the records of finished blocks.
    const size_t end = finishedBlocksOnly ? j.changesDone : j.changes.size();
    for (size_t i = 0; i < end; ++i)
    {
        // The run takes away the empty error log it made itself: no change
        // to the tree as found, so no deletion in the summary.
        const journal::Record change = j.changes[i];
        const std::string& path = change.path;
        const std::string log = errorLogName(JOURNAL_UPDATE);
        // Failed records and the run's own error log are not counted.
        if (j.failed[i] || (path.size() >= log.size() &&
                            path.compare(path.size() - log.size(), log.size(), log) == 0))
            continue;
        switch (change.kind)
        {
            case journal::WRITE: ++counts["tunes edited in place"]; break;
            case journal::SAVE:
            // Both SAVE and REWRITE rewrite the whole file, so they share one label; kinds not
            // listed here are not counted.
            case journal::REWRITE: ++counts["files written whole (data moved)"]; break;
            case journal::NEW_FILE: ++counts["files created"]; break;
            case journal::REMOVE: ++counts["files deleted"]; break;
            case journal::MOVE: ++counts["files moved"]; break;
            case journal::MAKE_DIR: ++counts["folders made"]; break;
            case journal::REMOVE_DIR: ++counts["folders removed"]; break;
            default: break;
        }
    }
    return counts;
}
}  // namespace zarntest
