// Listings run over and over in one process, as a program that calls the
// listing runs them: what each ends with, and what the process holds before
// and after them all (host_file_check.h says what that is on each host).
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "image/host/list_imports.h"
#include "tests/support/pe_builder.h"

// What the sink does on the first name it is handed: takes it, ends the
// listing (as a failed write does), loses the view's pages, changes the
// file, or starts a listing of the same file, which must end as busy.
enum class Sink { kTakes, kStops, kLosesTheView, kChangesTheFile, kListsAgain };

// Whether each listing spoils the file, which is then written afresh, with
// the image, before each.
enum class Spoils { kNothing, kTheFile };

// A way a listing ends: of what, and how.
struct Ending {
  const char* what;
  std::string path;
  Spoils spoils;
  Sink sink;
  ListingOutcome outcome;
  std::vector<std::string> names;
};

// How many times each way is run.
inline constexpr int kListings = 2000;

// Lists `ending.path` through ListImports kListings times (fewer where
// the process is seen to hold more meanwhile), and then a fresh copy of `image`, whose
// names are A.dll and B.dll. What went otherwise than `ending` says, what the process holds after
// them that it did not hold before, and a next listing that did not list the fresh copy whole, each
// on a line; empty where all held. `before_the_next`, where given, runs before the next listing.
std::string WhatTheListingsLeft(const Ending& ending, const Bytes& image,
                                const std::function<void()>& before_the_next = {});

// The ways that a listing can end on every host, of files that it writes
// in `dir`, of `image` (A.dll and B.dll) and of parts of it.
std::vector<Ending> EndingsOnEveryHost(const std::filesystem::path& dir, const Bytes& image);
