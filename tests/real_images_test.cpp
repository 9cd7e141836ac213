// Real images from the mingw-w64 toolchains, checked against objdump and
// llvm-readobj.
#include <gtest/gtest.h>

#include "tests/real_images.h"
#include "tests/run_tool.h"

namespace {

// The expected text is the oracle's list in its own order, so a module that is missing, repeated
// or out of place fails the comparison.
TEST(RealImagesTest, ListsWhatTheOracleReads) {
  std::string missing;
  const std::vector<RealImage>& images = RealImages(missing);
  if (!missing.empty()) std::printf("[ NOTE     ] not built: %s\n", missing.c_str());
  // An image that could not be built only leaves a note; the test is skipped when there is none at
  // all.
  if (images.empty()) GTEST_SKIP() << "no real image could be built: " << missing;
  for (const RealImage& image : images) {
    SCOPED_TRACE(image.what);
    for (const std::string& module : image.known) {
      EXPECT_NE(std::find(image.oracle.begin(), image.oracle.end(), module), image.oracle.end())
          << module << " is missing from the oracle's list";
    }
    const ToolRun run = RunTool({image.path.string()});
    EXPECT_EQ(run.out, Lines(image.oracle));
    EXPECT_EQ(run.err, "");
    EXPECT_EQ(run.exit_status, 0);
  }
}

}  // namespace
