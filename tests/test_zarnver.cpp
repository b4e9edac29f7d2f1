#include "zarnver.h"

#include <gtest/gtest.h>

TEST(Zarnver, Parses) { EXPECT_EQ(atozarnver("3.9"), 39u); }
