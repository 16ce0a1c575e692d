#include <gtest/gtest.h>
#include <string>
#include "engine/exports.h"

TEST(Exports, RuntimeVersion) { EXPECT_EQ(std::string(qm_pc98_runtime_version()), "Tovrik-7c0d4e92 (VADU98 v1)"); }
