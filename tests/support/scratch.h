// Files for tests to read, in folders removed at the end of the run.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

#include "tests/support/pe_builder.h"

// A fresh folder for one test.
std::filesystem::path ScratchDir();

// Writes `bytes` to `name` in a fresh scratch folder and returns its path.
std::filesystem::path WriteFile(const Bytes& bytes, std::string_view name = "image.exe");

// The whole content of the file at `path`; empty when it cannot be read.
std::string FileContent(const std::filesystem::path& path);
