// Properties of the run journal over random scripts on a random collection:
// a run taken back leaves the tree it found, and a run stopped at a random
// change (a kill, or a signal that lets the block finish) and continued
// ends with the tree and the error log of a run never stopped.
#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <random>
#include <dirent.h>
#include <iostream>
#include <sys/stat.h>

#include "harness.h"
#include "journal_collection.h"
#include "tunebuilder.h"

using namespace zarntest;

namespace
{
const int UPDATE = 47;
const int SEEDS = 30;

std::string tuneBytes(std::mt19937& random, const std::string& title)
{
    TuneImage tune;
    tune.name = title;
    switch (random() % 3)
    {
        case 0: tune.withLoadAddressInData(); break;  // saved in place
        case 1: tune.version = 1; break;              // saved whole, header grows
        default: break;                               // saved whole, data moves
    }
    const std::vector<ubyte> bytes = tune.bytes();
    return std::string(bytes.begin(), bytes.end());
}

// A collection of a few tunes and new files, and a script of random blocks
// over them: most succeed, some fail (a tune moved away, a directory not
// empty), in an order that makes later blocks depend on earlier ones.
struct RandomUpdate
{
    explicit RandomUpdate(unsigned seed) : random(seed) { makeScript(); }

    void build(Collection& c) const
    {
        c.standard("5.0", UPDATE - 1);
        for (const auto& file : files)
            c.file(file.first, file.second);
        c.dir("MUSICIANS/Empty");
        c.script(UPDATE, script);
    }

    std::string pick(const std::vector<std::string>& names)
    {
        return names[random() % names.size()];
    }

    void makeScript()
    {
        const std::vector<std::string> dirs = {"MUSICIANS/A", "MUSICIANS/B", "MUSICIANS/C"};
        std::vector<std::string> tunes;
        std::vector<std::string> news;
        for (int i = 0; i < 6; ++i)
        {
            const std::string path = pick(dirs) + "/T" + std::to_string(i) + ".sid";
            files.emplace_back(path, tuneBytes(random, "Tune " + std::to_string(i)));
            tunes.push_back(path);
        }
        for (int i = 0; i < 4; ++i)
        {
            const std::string path = "update/N" + std::to_string(i) + ".sid";
            files.emplace_back(path, tuneBytes(random, "New " + std::to_string(i)));
            news.push_back(path);
        }
        files.emplace_back("MUSICIANS/A/Plain.txt", "not a tune");
        tunes.push_back("MUSICIANS/A/Plain.txt");
        const int blocks = 8 + static_cast<int>(random() % 10);
        for (int i = 0; i < blocks; ++i)
            addBlock(dirs, tunes, news);
    }

    void addBlock(const std::vector<std::string>& dirs, std::vector<std::string>& tunes,
                  const std::vector<std::string>& news)
    {
        switch (random() % 9)
        {
            case 0: case 1: case 2:
            {
                static const char* const modes[] = {"TITLE", "AUTHOR", "RELEASED"};
                script += std::string(modes[random() % 3]) + "\n" + pick(tunes) + "\nValue " +
                          std::to_string(random() % 1000) + "\n";
                break;
            }
            case 3:
                script += "FIXLOAD\n" + pick(tunes) + "\n";
                break;
            case 4:
            {
                const std::string source = pick(news);
                const std::string dir = pick(dirs) + (random() % 2 ? "/New/" : "/");
                script += "MOVE\n" + source + "\n" + dir + "\n";
                tunes.push_back(dir + source.substr(source.rfind('/') + 1));
                break;
            }
            case 5:
                script += "REPLACE\n" + pick(news) + "\n" + pick(tunes) + "\n";
                break;
            case 6:
                script += "DELETE\n" + (random() % 3 ? pick(tunes) : std::string("MUSICIANS/Empty")) + "\n";
                break;
            case 7:
                script += "MKDIR\n" + pick(dirs) + "/D" + std::to_string(random() % 3) + "\n";
                break;
            default:
                script += "; a comment\n\n";
                break;
        }
    }

    std::mt19937 random;
    std::vector<std::pair<std::string, std::string>> files;
    std::string script;
};

RunOptions withPreload(const std::map<std::string, std::string>& variables)
{
    RunOptions options;
    options.environment = variables;
    options.environment["LD_PRELOAD"] = ZARN_STOP_PRELOAD;
    options.environment["ZARN_STOP_JOURNAL"] = "1";
    return options;
}

long countChanges(const RandomUpdate& update)
{
    Collection c;
    update.build(c);
    c.run("y\n", withPreload({{"ZARN_STOP_COUNT", c.outside("count")}}));
    std::ifstream in(c.outside("count"));
    long count = 0;
    in >> count;
    return count;
}
}  // namespace

TEST(JournalProperty, UndoGivesBackTheTreeItFound)
{
    for (unsigned seed = 1; seed <= SEEDS; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RandomUpdate update(seed);
        Collection c;
        update.build(c);
        const Tree before = c.treeWithJournal();
        c.run("y\ny\ny\n");
        const RunResult undo = c.run("", RunOptions{"update", -1, -1, {}, {"--undo", "--yes"}});
        EXPECT_EQ(undo.status, 0) << update.script << undo.out << undo.err;
        EXPECT_EQ(c.treeWithJournal(), before) << update.script;
    }
}

TEST(JournalProperty, AStoppedRunContinuedEndsAsARunNeverStopped)
{
    for (unsigned seed = 1; seed <= SEEDS; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        RandomUpdate update(seed);
        Collection whole;
        update.build(whole);
        const RunResult uninterrupted = whole.run("y\ny\ny\n");
        const long changes = countChanges(update);
        ASSERT_GT(changes, 0) << update.script;

        std::mt19937 random(seed * 7919u);
        const long at = 1 + static_cast<long>(random() % static_cast<unsigned long>(changes));
        static const int signals[] = {SIGKILL, SIGKILL, SIGINT, SIGTERM};
        const int signal = signals[random() % 4];
        std::map<std::string, std::string> stop = {{"ZARN_STOP_AT", std::to_string(at)},
                                                   {"ZARN_STOP_SIGNAL", std::to_string(signal)}};
        const bool after = random() % 2 != 0;
        if (after)
            stop["ZARN_STOP_AFTER"] = "1";
        SCOPED_TRACE("change " + std::to_string(at) + " signal " + std::to_string(signal));

        Collection c;
        update.build(c);
        const RunResult stopped = c.run("y\ny\ny\n", withPreload(stop));
        // Outside the script run a signal has its default effect.
        EXPECT_TRUE(stopped.status == -1 || (signal != SIGKILL && stopped.status == 130))
            << stopped.status << stopped.err;
        const RunResult continued = c.run("y\ny\ny\ny\n");
        // Stopped after its very last write, the finished record, the run
        // is complete and a second start changes nothing.
        const bool finished = contains(continued.err, "was applied on") ||
                              contains(continued.err, "was already applied on");
        EXPECT_TRUE(!finished || (at == changes && after)) << continued.err;
        if (!finished)
        {
            EXPECT_EQ(continued.status, uninterrupted.status) << update.script << continued.err;
        }
        EXPECT_EQ(c.tree(), whole.tree()) << update.script;
    }
}

namespace
{
// Every name below root with its mode and modification time: what a dry
// run must leave exactly as it found it, beside the contents.
std::map<std::string, std::string> statusTree(const std::string& root)
{
    std::map<std::string, std::string> out;
    std::vector<std::string> pending = {""};
    while (!pending.empty())
    {
        const std::string rel = pending.back();
        pending.pop_back();
        struct stat info;
        if (lstat((root + "/" + rel).c_str(), &info) != 0)
            continue;
        out[rel] = std::to_string(info.st_mode) + " " + std::to_string(info.st_mtim.tv_sec) + "." +
                   std::to_string(info.st_mtim.tv_nsec) + " " + std::to_string(info.st_size);
        if (!S_ISDIR(info.st_mode))
            continue;
        DIR* dir = opendir((root + "/" + rel).c_str());
        while (const dirent* entry = dir ? readdir(dir) : nullptr)
        {
            const std::string name = entry->d_name;
            if (name != "." && name != "..")
                pending.push_back(rel.empty() ? name : rel + "/" + name);
        }
        if (dir)
            closedir(dir);
    }
    return out;
}

RunOptions listing(RunOptions options)
{
    options.arguments.push_back("--list");
    return options;
}

int dryRunCases()
{
    const char* count = std::getenv("ZARN_DRY_RUN_CASES");
    return count != nullptr ? std::atoi(count) : 100;
}

// Whether the dry run foretold the real run that followed it on c: the log
// byte for byte, the status, and the changes by kind as the run's journal
// recorded them.
bool predictsTheRun(const Collection& c, const RunResult& dry, const RunResult& real,
                    const std::string& script)
{
    const std::string realLog = errorLogOf(c);
    std::map<std::string, long> summary = summaryCounts(dry.out);
    summary.erase("bytes written");
    const std::map<std::string, long> changes = journalCounts(c);
    EXPECT_EQ(predictedLog(dry.out), realLog) << script << dry.out << dry.err;
    EXPECT_EQ(dry.status, real.status == 0 ? 0 : 1) << script << dry.out << dry.err;
    EXPECT_EQ(summary, changes) << script << dry.out;
    // Both ran with --list: the same changes, line for line.
    EXPECT_NE(listedChanges(real.out), "[no list]") << real.out;
    EXPECT_EQ(listedChanges(dry.out), listedChanges(real.out)) << script;
    return predictedLog(dry.out) == realLog && dry.status == (real.status == 0 ? 0 : 1) &&
           summary == changes && listedChanges(dry.out) == listedChanges(real.out);
}
}  // namespace

TEST(DryRunProperty, PredictsTheRunsLogAndChangesNothing)
{
    const int cases = dryRunCases();
    int differences = 0;
    int withErrors = 0;
    for (int seed = 1; seed <= cases; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RandomUpdate update(static_cast<unsigned>(seed) + 1000u);
        Collection c;
        update.build(c);
        const Tree before = c.treeWithJournal();
        const auto statusBefore = statusTree(c.root());
        const RunResult dry = c.run("", listing(dryRun()));
        EXPECT_EQ(c.treeWithJournal(), before) << update.script;
        EXPECT_EQ(statusTree(c.root()), statusBefore) << update.script;
        const RunResult real = c.run("y\ny\ny\n", listing(RunOptions()));
        const std::string realLog = errorLogOf(c);
        withErrors += realLog.empty() ? 0 : 1;
        differences += predictsTheRun(c, dry, real, update.script) ? 0 : 1;
    }
    std::cout << "dry run property: " << cases << " cases (" << withErrors << " with errors), "
              << differences << " differences\n";
}

namespace
{
// The collection handed over to the unprivileged user, with some tunes and
// folders (never the update directory itself) taken out of its reach for
// writing.
void handOverWithSomeUnwritable(const Collection& c, const RandomUpdate& update, unsigned seed)
{
    std::mt19937 random(seed);
    for (const auto& entry : statusTree(c.root()))
        if (lchown(c.abs(entry.first).c_str(), NOBODY_ID, NOBODY_ID) != 0)
            ADD_FAILURE() << "cannot hand over " << entry.first;
    for (const auto& file : update.files)
        if (random() % 3 == 0)
            chmod(c.abs(file.first).c_str(), 0444);
    for (const char* dir : {"MUSICIANS/A", "MUSICIANS/B", "MUSICIANS/C", "MUSICIANS/Empty", "MUSICIANS"})
        if (random() % 4 == 0)
            chmod(c.abs(dir).c_str(), 0555);
    // The journal folder the run as that user finds, made before the tree
    // is looked at (the harness would make it at the start of the dry run).
    mkdir(c.abs(".zarnupdate").c_str(), 0700);
    if (chown(c.abs(".zarnupdate").c_str(), NOBODY_ID, NOBODY_ID) != 0)
        ADD_FAILURE() << "cannot hand over the journal folder";
}
}  // namespace

TEST(DryRunProperty, PredictsRefusalsAsTheUnprivilegedUserMeetsThem)
{
    if (!runningAsRoot())
        GTEST_SKIP() << "needs root to run as another user";
    const int cases = std::max(1, dryRunCases() / 4);
    int differences = 0;
    int refused = 0;
    for (int seed = 1; seed <= cases; ++seed)
    {
        SCOPED_TRACE("seed " + std::to_string(seed));
        const RandomUpdate update(static_cast<unsigned>(seed) + 5000u);
        Collection c;
        update.build(c);
        handOverWithSomeUnwritable(c, update, static_cast<unsigned>(seed));
        RunOptions options = listing(dryRun());
        options.asUser = NOBODY_ID;
        const Tree before = c.treeWithJournal();
        const auto statusBefore = statusTree(c.root());
        const RunResult dry = c.run("", options);
        EXPECT_EQ(c.treeWithJournal(), before) << update.script;
        EXPECT_EQ(statusTree(c.root()), statusBefore) << update.script;
        options.arguments = {"--list"};
        const RunResult real = c.run("y\ny\ny\n", options);
        refused += errorLogOf(c).find("ermission") != std::string::npos ? 1 : 0;
        differences += predictsTheRun(c, dry, real, update.script) ? 0 : 1;
    }
    std::cout << "dry run property as an unprivileged user: " << cases << " cases (" << refused
              << " with a refusal), " << differences
              << " differences\n";
}
