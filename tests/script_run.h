#ifndef ZARN_TEST_SCRIPT_RUN_H
#define ZARN_TEST_SCRIPT_RUN_H

// A fixture for whole runs of one update script on a standard collection:
// it snapshots the tree before the run, so a test states only the changes it
// expects, and compares console, status, error log and tree byte for byte.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "harness.h"

namespace zarntest
{
class ScriptRun : public ::testing::Test
{
 protected:
    // Recent enough for the landmark MUSICIANS/B/Brovant_Tav of standard().
    static const int UPDATE = 47;

    void SetUp() override { c.standard("5.0", UPDATE - 1); }

    // Writes the script, takes the tree as the expected result and runs the
    // tool with the answer "y".
    void run(const std::string& text, int asUser = -1)
    {
        RunOptions options;
        options.asUser = asUser;
        run(text, options);
    }
    void run(const std::string& text, const RunOptions& options)
    {
        scriptText = text;
        c.script(UPDATE, text);
        expected = c.tree();
        r = c.run("y\n", options);
    }

    // Expected changes of the tree.
    void moved(const std::string& from, const std::string& to)
    {
        expected[to] = expected.at(from);
        expected.erase(from);
    }
    void copied(const std::string& from, const std::string& to)
    {
        expected[to] = expected.at(from);
    }
    void removed(const std::string& path) { expected.erase(path); }
    void addedDir(const std::string& path) { expected[path + "/"] = ""; }

    // The run succeeded: the script went into DOCUMENTS, the log was removed.
    // Which lines move the progress display is the business of its own tests.
    void expectSuccess()
    {
        EXPECT_EQ(withProgressMarked(r.out, lineCount()),
                  startupAccepted() + PROGRESS_DISPLAY + successText());
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(r.status, 0);
        moved("update/" + scriptName(UPDATE), "DOCUMENTS/" + scriptName(UPDATE));
        EXPECT_EQ(c.tree(), expected);
    }

    // The run logged errors entries with exactly this log text.
    void expectErrors(int errors, const std::string& log)
    {
        EXPECT_EQ(withProgressMarked(r.out, lineCount()), startupAccepted() + PROGRESS_DISPLAY);
        EXPECT_EQ(r.err, failureText(errors, UPDATE));
        EXPECT_EQ(r.status, 255);
        expected["update/" + errorLogName(UPDATE)] = log;
        EXPECT_EQ(c.tree(), expected);
    }

    // Lets user 65534 write the update directory (the error log, the removal
    // of moved sources) and the given collection directories.
    void openForNobody(const std::vector<std::string>& dirs = {})
    {
        chmodOrFail("update", 0777);
        for (const std::string& dir : dirs)
            chmodOrFail(dir, 0777);
    }
    void chmodOrFail(const std::string& rel, unsigned mode);

    int lineCount() const
    {
        int lines = 0;
        for (const char ch : scriptText)
            lines += ch == '\n';
        return lines + (!scriptText.empty() && scriptText.back() != '\n');
    }

    Collection c;
    std::string scriptText;
    Tree expected;
    RunResult r;
};

// Contents that differ at every offset within a chunk, so a misplaced or
// repeated chunk shows.
std::string patternedBytes(size_t size);
}  // namespace zarntest

#define SKIP_UNLESS_ROOT()                                                    \
    do                                                                        \
    {                                                                         \
        if (!zarntest::runningAsRoot())                                       \
            GTEST_SKIP() << "needs root to run the tool as user 65534";       \
    } while (0)

#endif
