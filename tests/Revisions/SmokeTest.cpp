/*
 * Checks that LineDiff builds, links and writes a one-line replacement patch.
 */
#include "Revisions/LineDiff.h"
#include <gtest/gtest.h>
TEST(RevisionsSmoke, Builds) { EXPECT_EQ(LineDiff::makePatch("x", "y").value(), "@@ -1,1 +1,1 @@\n-x\n+y"); }
