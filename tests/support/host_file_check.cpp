#include "tests/support/host_file_check.h"

#include <optional>

#include <gtest/gtest.h>

#include "image/host/host_file.h"

void ExpectTheNextViewStartsAfresh(const std::string& path) {
  std::optional<HostImage> image = OpenHostImage(path.c_str());
  ASSERT_TRUE(image.has_value());
  EXPECT_EQ(ReadU32(image->view, 0x3C), 0x80u);
  CloseHostImage(*image);
}
