/*
 * Checks that a path's folder part comes back without its trailing slash.
 */
#include "support/FileOps.h"
#include <gtest/gtest.h>
TEST(Smoke, Folder) { EXPECT_EQ(morvane::GetFolderPart("a/b"), "a"); }
