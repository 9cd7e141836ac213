/*
 * Runs one kind of listing end many times in one process and reports, as text, what went
 * differently and what the process then holds that changed. WhatTheListingsLeft resets one
 * Listener before each run and hands its address to ListImports as the context that Take gets
 * back. Take records the names and, at the first one, does what the ending's sink asks.
 * EndingsOnEveryHost writes the files and pairs each with the outcome and names to expect.
 */
#include "tests/support/listing_resources.h"

#include <fstream>
#include <sstream>
#include <string_view>

#include <gtest/gtest.h>

#include "tests/support/host_file_check.h"
#include "tests/support/scratch.h"

namespace {

// What Take knows of one listing. `image` is borrowed and read only for kLosesTheView, so a
// Listener left at its defaults can keep it null.
struct Listener {
  Sink sink = Sink::kTakes;
  std::string path;
  const Bytes* image = nullptr;
  std::vector<std::string> names;
  // Of the listing that the sink started, where it started one.
  ListingOutcome inner = ListingOutcome::kBusy;
  std::size_t inner_names = 0;
};

bool Take(void* context, std::string_view name) {
  auto& listener = *static_cast<Listener*>(context);
  listener.names.emplace_back(name);
  // The name is stored before this test, so the name that stops a listing is still among those
  // recorded. The sink acts once in a listing, and later names are just taken.
  if (listener.names.size() > 1) return true;
  switch (listener.sink) {
    case Sink::kTakes:
      return true;
    case Sink::kStops:
      return false;
    case Sink::kLosesTheView:
      // Returning true leaves it to the listing to notice the loss: the ending expects kChanged
      // after A.dll alone.
      LoseTheViewBeingListed(listener.path, *listener.image);
      return true;
    case Sink::kChangesTheFile:
      ChangeTheFileBeingListed(listener.path);
      return true;
    case Sink::kListsAgain: {
      // The nested listing has a Listener of its own, with kTakes, so it starts no third listing
      // and its names stay apart from the outer ones.
      Listener inner;
      inner.path = listener.path;
      listener.inner = ListImports(listener.path.c_str(), Take, &inner);
      listener.inner_names = inner.names.size();
      return true;
    }
  }
  return true;
}

void Write(const std::string& path, const Bytes& bytes) {
  // The stream is a temporary, closed at the end of this statement: the file is complete, and its
  // handle gone, before a listing opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(bytes.data()),
             static_cast<std::streamsize>(bytes.size()));
}

std::string Describe(ListingOutcome outcome, const std::vector<std::string>& names) {
  std::string text = ListingOutcomeName(outcome);
  for (const std::string& name : names) text += " " + name;
  return text;
}

}  // namespace

std::string WhatTheListingsLeft(const Ending& ending, const Bytes& image,
                                const std::function<void()>& before_the_next) {
  const int listings = kListings;
  Listener listener;
  const auto list = [&] {
    if (ending.spoils == Spoils::kTheFile) Write(ending.path, image);
    // Clears the names and the nested outcome of the run before, which would otherwise be compared
    // again.
    listener = {};
    listener.sink = ending.sink;
    listener.path = ending.path;
    listener.image = &image;
    return ListImports(ending.path.c_str(), Take, &listener);
  };
  // The first exception that a program throws sets up the runtime's
  // unwinding for good (on 32-bit Windows, a lock's handles and heap
  // blocks): thrown once before, so that none of that counts as left.
  try {
    throw ListingFailure{};
  } catch (const ListingFailure&) {
  }
  const Holdings before = WhatTheProcessHolds();
  int otherwise = 0;
  std::string first;
  // Looked at every so often too, so that what piles up ends the run
  // before it makes the listings slow (wine's grow so with each handle).
  constexpr int kLookEvery = 250;
  Holdings after = before;
  int run = 0;
  // Looks at runs 0, 250, 500 and so on up to 1750, and stops at the first look that differs. One
  // handle left by each listing would end the loop with `run` at 250.
  while (run < listings && (run % kLookEvery != 0 || (after = WhatTheProcessHolds()) == before)) {
    ++run;
    const ListingOutcome outcome = list();
    const bool busy_inside = ending.sink != Sink::kListsAgain ||
                             (listener.inner == ListingOutcome::kBusy && listener.inner_names == 0);
    if (outcome != ending.outcome || listener.names != ending.names || !busy_inside) {
      // Only the first mismatch is described; the rest are counted.
      if (otherwise++ == 0) {
        first =
            Describe(outcome, listener.names) +
            (busy_inside ? ""
                         : std::string(", and inside it ") + ListingOutcomeName(listener.inner));
      }
    }
  }
  // The loop does not look at run 2000, so this covers the runs since 1750. A difference that
  // ended the loop is kept as it was seen.
  if (after == before) after = WhatTheProcessHolds();
  std::ostringstream left;
  if (otherwise > 0) {
    left << otherwise << " of " << run << " listings ended otherwise, the first " << first
         << ", not " << Describe(ending.outcome, ending.names) << "\n";
  }
  for (const auto& [what, count] : before) {
    const auto now = after.find(what);
    // A count that fell is reported as well as one that rose.
    if (now == after.end() || now->second != count) {
      left << what << ": " << count << " before, "
           << (now == after.end() ? std::string("none") : std::to_string(now->second)) << " after "
           << run << " listings\n";
    }
  }
  // Called after the counts are taken, so that what it does cannot show in them. An empty
  // std::function would throw if called.
  if (before_the_next) before_the_next();
  const std::string fresh = WriteFile(image, "fresh.exe").string();
  // Defaults suffice: this listing takes each name. An ending that left the listing busy would
  // show here as an outcome other than kComplete.
  Listener next;
  const ListingOutcome outcome = ListImports(fresh.c_str(), Take, &next);
  if (outcome != ListingOutcome::kComplete ||
      next.names != std::vector<std::string>{"A.dll", "B.dll"}) {
    left << "the next listing: " << Describe(outcome, next.names) << "\n";
  }
  return left.str();
}

// A device, which opens but is no file of a disk.
#ifdef _WIN32
constexpr const char* kDevice = "NUL";
#else
constexpr const char* kDevice = "/dev/null";
#endif

// lost.exe and changed.exe are not written here, since kTheFile has them written before each run;
// missing.exe must stay absent from `dir`.
std::vector<Ending> EndingsOnEveryHost(const std::filesystem::path& dir, const Bytes& image) {
  const std::vector<std::string> both = {"A.dll", "B.dll"};
  const std::string whole = (dir / "image.exe").string();
  const std::string cut = (dir / "cut.exe").string();
  const std::string empty = (dir / "empty.exe").string();
  Write(whole, image);
  // With ImageImporting's layout for A.dll and B.dll, the names start at 0x400 + 3 * 20 = 0x43C,
  // and B.dll at 0x442. Keeping 0x447 bytes drops just the NUL after B.dll, so only A.dll can be
  // read whole.
  Write(cut, Bytes(image.begin(), image.begin() + 0x447));
  Write(empty, {});
  return {
      {"complete", whole, Spoils::kNothing, Sink::kTakes, ListingOutcome::kComplete, both},
      {"refused at the open: missing",
       (dir / "missing.exe").string(),
       Spoils::kNothing,
       Sink::kTakes,
       ListingOutcome::kCannotOpen,
       {}},
      {"refused at the open: a folder",
       dir.string(),
       Spoils::kNothing,
       Sink::kTakes,
       ListingOutcome::kNotRegularFile,
       {}},
      {"refused at the open: a device",
       kDevice,
       Spoils::kNothing,
       Sink::kTakes,
       ListingOutcome::kNotRegularFile,
       {}},
      {"refused at the open: empty",
       empty,
       Spoils::kNothing,
       Sink::kTakes,
       ListingOutcome::kEmpty,
       {}},
      {"busy: a listing started by the sink", whole, Spoils::kNothing, Sink::kListsAgain,
       ListingOutcome::kComplete, both},
      {"cut short", cut, Spoils::kNothing, Sink::kTakes, ListingOutcome::kCutShort, {"A.dll"}},
      {"its view lost while listed",
       (dir / "lost.exe").string(),
       Spoils::kTheFile,
       Sink::kLosesTheView,
       ListingOutcome::kChanged,
       {"A.dll"}},
      {"changed while listed",
       (dir / "changed.exe").string(),
       Spoils::kTheFile,
       Sink::kChangesTheFile,
       ListingOutcome::kChanged,
       {"A.dll"}},
      {"stopped by the sink, as by a failed write",
       whole,
       Spoils::kNothing,
       Sink::kStops,
       ListingOutcome::kStopped,
       {"A.dll"}},
  };
}
