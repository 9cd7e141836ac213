// Real images from the mingw-w64 toolchains, checked against objdump and
// llvm-readobj.
#include <gtest/gtest.h>

#include "tests/support/real_images.h"
#include "tests/support/run_tool.h"

namespace {

TEST(RealImagesTest, ListsWhatTheOracleReads) {
  const std::vector<RealImage>& images = RealImagesNotingMissing();
  // Without the skip, an empty list would run no loop pass and the test would count as passed.
  if (images.empty()) GTEST_SKIP() << "no real image could be built (see the note above)";
  for (const RealImage& image : images) {
    SCOPED_TRACE(image.what);
    // The oracle itself is checked first, and one way only: it must hold each known module but may
    // list more.
    for (const std::string& module : image.known) {
      EXPECT_NE(std::find(image.oracle.begin(), image.oracle.end(), module), image.oracle.end())
          << module << " is missing from the oracle's list";
    }
    const ToolRun run = RunTool({image.path.string()});
    // The whole output is compared as one text, so a missing, extra or reordered module fails.
    EXPECT_EQ(run.out, Lines(image.oracle));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

}  // namespace
