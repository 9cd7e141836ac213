/*
 * Reopens a file, reads one known field through the new view and closes it.
 */
#include "tests/support/host_file_check.h"

#include <gtest/gtest.h>

void ExpectTheNextViewStartsAfresh(const std::string& path) {
  HostFile* file = OpenHostFile(path.c_str());
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(ReadU32(HostFileView(*file), 0x3C), 0x80u);
  CloseHostFile(*file);
}
