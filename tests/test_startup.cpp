// Whole runs from the banner to the end of the version checks.
#include <gtest/gtest.h>

#include "harness.h"

using namespace zarntest;

TEST(Startup, RefusalAtFirstPromptEndsQuietly)
{
    Collection c;
    c.standard().script(5, "DELETE\nfoo\n");
    for (const char* answer : {"n\n", "N\n", "x\n", "\n\n  \t\nq"})
    {
        const RunResult r = c.run(answer);
        EXPECT_EQ(r.out, startupText()) << answer;
        EXPECT_EQ(r.err, "") << answer;
        EXPECT_EQ(r.status, 0) << answer;
    }
}
