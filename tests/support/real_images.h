// Real PE images, compiled from tests/fixtures with the mingw-w64 cross
// compilers when the run starts, and their import lists as independent tools
// read them.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct RealImage {
  std::string what;
  std::filesystem::path path;
  std::vector<std::string> oracle;  // module names, in table order
  std::vector<std::string> known;   // modules the source is known to import
};

// Every image that this machine can build; `missing` says what could not be
// built, and why, so that a test can skip visibly.
const std::vector<RealImage>& RealImages(std::string& missing);

// RealImages, with what could not be built noted in the test log.
const std::vector<RealImage>& RealImagesNotingMissing();

// Compiles tests/fixtures/`source` with `compiler` and `flags` into a fresh
// scratch folder. Empty, with `why` set, when that cannot be done here.
std::filesystem::path BuildFixture(const std::string& compiler, const std::string& source,
                                   const std::string& output, const std::string& flags,
                                   std::string& why);

// Runs a shell command and returns its standard output.
std::string CommandOutput(const std::string& command);
