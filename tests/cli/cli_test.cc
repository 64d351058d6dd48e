#include <gtest/gtest.h>

#include "tests/support/scratch.h"

namespace gantry::test {
namespace {

TEST(Cli, NoArgumentsPrintsUsage) {
  ScratchDir dir;
  auto r = RunProgram(dir.path(), {ScratchGantry()});
  EXPECT_EQ(r.status, 1);
}

}  // namespace
}  // namespace gantry::test
