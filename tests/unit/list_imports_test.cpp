// The listing's entry as a program calls it: the names handed to the sink
// and the one outcome, for a file by its name and for the same bytes in
// memory.
#include <gtest/gtest.h>

#include <cstddef>
#include <limits>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "image/host/list_imports.h"
#include "tests/support/host_file_check.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

// The context that Take is given: the names in the order they came, and how many the sink accepts
// before it ends the listing. The default limit is the largest size there is, so a plain Taken
// takes every name.
struct Taken {
  std::vector<std::string> names;
  std::size_t stop_after = std::numeric_limits<std::size_t>::max();
};

// The name is copied and stored before the limit is tested, so the name that reaches the limit is
// kept too. With a stop_after of 1, the first name is stored and 1 < 1 is false, which stops the
// listing with one name in hand.
bool Take(void* context, std::string_view name) {
  auto& taken = *static_cast<Taken*>(context);
  taken.names.emplace_back(name);
  return taken.names.size() < taken.stop_after;
}

// The first `size` bytes as an image of their own. `size` must not be more than the image holds,
// as the end iterator would then lie outside it.
Bytes Cut(const Bytes& bytes, std::size_t size) {
  return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(size)};
}

// Takes its image by value, as the other helpers that alter one do, so the caller's `whole` can
// serve one case after another. One zeroed byte is enough to break the MZ pair.
Bytes WithoutMz(Bytes bytes) {
  bytes[0] = 0;
  return bytes;
}

Bytes ImageWithImportsNowhere() {
  Bytes bytes = ImageImporting({"A.dll"});
  PutImportRva(bytes, 0x9000);  // past every section
  return bytes;
}

// Moves only the field and leaves the headers where they were, so it points at bytes that are no
// headers. With 0x1FE in an image cut to 0x200 bytes, just two of the PE signature's four bytes
// lie inside.
Bytes WithLfanew(Bytes bytes, std::uint32_t e_lfanew) {
  Put32(bytes, test_pe::kLfanew, e_lfanew);
  return bytes;
}

// Changes a single byte, so the signature no longer matches while the fields that the walk reads
// stay as they were.
Bytes WithoutPeSignature(Bytes bytes) {
  bytes[HeadersOf(bytes).n] = 'X';
  return bytes;
}

// An image whose second descriptor names a module at an RVA that no section
// holds, which the import directory's delta puts past the end of the file.
Bytes ImageWithSecondNameOutside(std::uint16_t magic = kPe32) {
  Bytes bytes = ImageImporting({"A.dll", "B.dll"}, magic);
  // Stepping over one whole descriptor leaves the first as it was, so the walk still gives A.dll
  // before it fails on the second.
  Put32(bytes, kIdataFileOffset + test_pe::kDescriptorSize + test_pe::kName, 0x9000);
  return bytes;
}

// Whole copies of the sentence, added until there are at least 0x200 bytes: its 81 bytes go in
// seven times, which makes 567. A listing of it therefore fails on what the bytes say, not for
// want of headers to read.
Bytes Text() {
  const std::string text =
      "This is a plain text file, long enough to hold every header that the walk reads.\n";
  Bytes bytes;
  while (bytes.size() < 0x200) bytes.insert(bytes.end(), text.begin(), text.end());
  return bytes;
}

TEST(ListImportsTest, EachWayAListingEndsHasItsOutcomeByNameAndInMemory) {
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  Bytes nothing_imported = ImageImporting({});
  // An import RVA of 0 means that there is no import directory, which is a complete listing of no
  // names. An RVA that is set but lies in no section, such as 0x9000, is a failure instead.
  PutImportRva(nothing_imported, 0);
  // The rows also fix which outcome wins. A stop by the sink comes before any failure that lay
  // further on. A walk that ends well is complete without its signatures being asked for. Only a
  // walk that fails has them tested: cut at 200 bytes, the image is cut short with its MZ and not
  // a PE image without it.
  const struct {
    const char* what;
    Bytes bytes;
    // 99 is more names than any image here has, so the sink never stops those listings.
    std::size_t stop_after;
    std::vector<std::string> names;
    ListingOutcome outcome;
  } cases[] = {
      {"an image", whole, 99, {"A.dll", "B.dll"}, ListingOutcome::kComplete},
      {"an image that imports nothing", nothing_imported, 99, {}, ListingOutcome::kComplete},
      {"an image without MZ, which the walk does not test",
       WithoutMz(whole),
       99,
       {"A.dll", "B.dll"},
       ListingOutcome::kComplete},
      {"an empty file", {}, 99, {}, ListingOutcome::kEmpty},
      {"a text file", Text(), 99, {}, ListingOutcome::kNotPeImage},
      {"a short text file", Cut(Text(), 10), 99, {}, ListingOutcome::kNotPeImage},
      {"an image cut at 200 bytes", Cut(whole, 200), 99, {}, ListingOutcome::kCutShort},
      {"an image cut in its second name",
       Cut(whole, 0x447),
       99,
       {"A.dll"},
       ListingOutcome::kCutShort},
      {"no section holds the import directory",
       ImageWithImportsNowhere(),
       99,
       {},
       ListingOutcome::kNoImportSection},
      {"nor is it signed as an image",
       WithoutMz(ImageWithImportsNowhere()),
       99,
       {},
       ListingOutcome::kNotPeImage},
      {"the sink takes one name", whole, 1, {"A.dll"}, ListingOutcome::kStopped},
      {"the sink stops a listing that would have failed",
       WithoutMz(Cut(whole, 0x447)),
       1,
       {"A.dll"},
       ListingOutcome::kStopped},
      {"the sink stops at the last name", whole, 2, {"A.dll", "B.dll"}, ListingOutcome::kStopped},
      {"cut short, and without MZ",
       WithoutMz(Cut(whole, 200)),
       99,
       {},
       ListingOutcome::kNotPeImage},
      {"a name outside the file",
       ImageWithSecondNameOutside(),
       99,
       {"A.dll"},
       ListingOutcome::kCutShort},
      {"a name outside the file, and no PE signature",
       WithoutPeSignature(ImageWithSecondNameOutside()),
       99,
       {"A.dll"},
       ListingOutcome::kNotPeImage},
      {"no PE signature, which the walk does not test",
       WithoutPeSignature(whole),
       99,
       {"A.dll", "B.dll"},
       ListingOutcome::kComplete},
      {"MZ, and e_lfanew past the end",
       WithLfanew(whole, 0x8000),
       99,
       {},
       ListingOutcome::kNotPeImage},
      {"MZ, and the PE signature cut in half by the end",
       Cut(WithLfanew(whole, 0x1FE), 0x200),
       99,
       {},
       ListingOutcome::kNotPeImage},
      {"a PE32+ image",
       ImageImporting({"A.dll", "B.dll"}, kPe32Plus),
       99,
       {"A.dll", "B.dll"},
       ListingOutcome::kComplete},
      {"a PE32+ image with a name outside the file",
       ImageWithSecondNameOutside(kPe32Plus),
       99,
       {"A.dll"},
       ListingOutcome::kCutShort},
      {"a PE32+ image stopped at its first name",
       ImageImporting({"A.dll", "B.dll"}, kPe32Plus),
       1,
       {"A.dll"},
       ListingOutcome::kStopped},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Taken in_memory{.names = {}, .stop_after = c.stop_after};
    // For the empty file the vector's data may be a null pointer with a size of 0, and the outcome
    // must still be kEmpty.
    EXPECT_EQ(ListImportsFromMemory(c.bytes.data(), c.bytes.size(), Take, &in_memory), c.outcome);
    EXPECT_EQ(in_memory.names, c.names);
    // A second Taken, as names left from the listing in memory would count towards this one's
    // limit and show up among its names.
    Taken by_name{.names = {}, .stop_after = c.stop_after};
    const std::string path = WriteFile(c.bytes).string();
    EXPECT_EQ(ListImports(path.c_str(), Take, &by_name), c.outcome);
    EXPECT_EQ(by_name.names, c.names);
    ExpectNothingHeld(path);
  }
}

// Where a listing is, for a sink that lists again or throws.
enum class Way : std::uint8_t { kByName, kInMemory };

// One image in both its forms, so that a test can choose the way without changing what is listed.
// The path must name a file that holds the same bytes.
struct Source {
  Bytes bytes;
  std::string path;
};

ListingOutcome ListBy(Way way, const Source& source, NameSink sink, void* context) {
  return way == Way::kByName
             ? ListImports(source.path.c_str(), sink, context)
             : ListImportsFromMemory(source.bytes.data(), source.bytes.size(), sink, context);
}

// A sink that lists another image, its own way, at the first name it takes.
struct Lister {
  Way inner_way;
  // Borrowed: the source must outlive the listing whose sink reads it.
  const Source* inner;
  Taken outer{};
  Taken inner_taken{};
  // A listing that never ran cannot pass for one that did: the busy case expects another outcome
  // than this first value, and the complete ones expect C.dll among the inner names.
  ListingOutcome inner_outcome = ListingOutcome::kComplete;
};

bool ListAgain(void* context, std::string_view name) {
  auto& lister = *static_cast<Lister*>(context);
  lister.outer.names.emplace_back(name);
  // The name is stored first, so the size is 1 at the first name alone and the inner listing runs
  // once. That one hands its names to Take, not to this sink, so the nesting stops at two.
  if (lister.outer.names.size() == 1) {
    lister.inner_outcome = ListBy(lister.inner_way, *lister.inner, Take, &lister.inner_taken);
  }
  // The outer listing goes on whatever the inner one gave, busy included.
  return true;
}

// A listing inside another's sink: a second file's listing is busy while the
// first is open, anything in memory lists; either way the outer listing
// then runs to its end with every name.
TEST(ListImportsTest, AListingInsideAnotherIsBusyOnlyWhereBothAreFilesAndTheOuterEnds) {
  const Bytes outer_bytes = ImageImporting({"A.dll", "B.dll"});
  const Bytes inner_bytes = ImageImporting({"C.dll"});
  const Source outer{outer_bytes, WriteFile(outer_bytes).string()};
  const Source inner{inner_bytes, WriteFile(inner_bytes).string()};
  const struct {
    const char* what;
    Way outer;
    Way inner;
    ListingOutcome inner_outcome;
    std::vector<std::string> inner_names;
  } cases[] = {
      {"a file in a file", Way::kByName, Way::kByName, ListingOutcome::kBusy, {}},
      {"memory in a file", Way::kByName, Way::kInMemory, ListingOutcome::kComplete, {"C.dll"}},
      {"a file in memory", Way::kInMemory, Way::kByName, ListingOutcome::kComplete, {"C.dll"}},
      {"memory in memory", Way::kInMemory, Way::kInMemory, ListingOutcome::kComplete, {"C.dll"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh for each case, since the inner listing starts only while the outer names hold a single
    // entry.
    Lister lister{.inner_way = c.inner, .inner = &inner};
    EXPECT_EQ(ListBy(c.outer, outer, ListAgain, &lister), ListingOutcome::kComplete);
    EXPECT_EQ(lister.outer.names, (std::vector<std::string>{"A.dll", "B.dll"}));
    EXPECT_EQ(lister.inner_outcome, c.inner_outcome);
    EXPECT_EQ(lister.inner_taken.names, c.inner_names);
    ExpectNothingHeld(outer.path);
    // The inner file is checked as well: an open refused as busy must hold nothing of the file it
    // was asked for.
    ExpectNothingHeld(inner.path);
  }
}

// A sink that takes one name, then throws what its kind says.
enum class Throws : std::uint8_t { kRuntimeError, kBadAlloc, kInt };

struct Thrower {
  Throws what;
  std::vector<std::string> names{};
};

bool TakeThenThrow(void* context, std::string_view name) {
  auto& thrower = *static_cast<Thrower*>(context);
  // Stored before the throw, so that the names tell how often the sink was called.
  thrower.names.emplace_back(name);
  switch (thrower.what) {
    case Throws::kRuntimeError:
      throw std::runtime_error("the sink's own");
    case Throws::kBadAlloc:
      throw std::bad_alloc();
    case Throws::kInt:
      throw 7;
  }
  // The three kinds have all thrown by now; this return serves only a value outside the
  // enumeration.
  return true;
}

// Which of the three `thrown` is, or "nothing" when nothing was thrown.
template <typename Call>
std::string WhatIsThrown(Call&& call) {
  try {
    call();
  } catch (const std::runtime_error& error) {
    // The text is copied into the returned string while the exception still lives. It also tells
    // the sink's own error from another runtime_error with a different message.
    return error.what();
  } catch (const std::bad_alloc&) {
    return "bad_alloc";
  } catch (int value) {
    return "int " + std::to_string(value);
  } catch (...) {
    return "something else";
  }
  return "nothing";
}

// The sink's exception is the caller's own: it ends the listing, reaches the
// caller as thrown (not as a reason the image never gave), and leaves
// nothing open: the next listing by name runs as if it had never been.
TEST(ListImportsTest, ASinksExceptionReachesTheCallerAndTheNextListingRuns) {
  const Bytes bytes = ImageImporting({"A.dll", "B.dll"});
  const Source source{bytes, WriteFile(bytes).string()};
  const struct {
    Throws what;
    const char* thrown;
  } kinds[] = {
      {Throws::kRuntimeError, "the sink's own"},
      {Throws::kBadAlloc, "bad_alloc"},
      {Throws::kInt, "int 7"},
  };
  for (const Way way : {Way::kByName, Way::kInMemory}) {
    for (const auto& kind : kinds) {
      SCOPED_TRACE(std::string(way == Way::kByName ? "by name, " : "in memory, ") + kind.thrown);
      Thrower thrower{kind.what};
      // The outcome is dropped, as a listing that throws returns none. If the exception were
      // swallowed and turned into an outcome, this would read "nothing".
      EXPECT_EQ(WhatIsThrown([&] { ListBy(way, source, TakeThenThrow, &thrower); }), kind.thrown);
      // Exactly one name: the listing must not call the sink again once it has thrown.
      EXPECT_EQ(thrower.names, std::vector<std::string>{"A.dll"});
      ExpectNothingHeld(source.path);
      Taken next;
      // By name even after a throw in memory, because a file left open would make this listing
      // busy.
      EXPECT_EQ(ListImports(source.path.c_str(), Take, &next), ListingOutcome::kComplete);
      EXPECT_EQ(next.names, (std::vector<std::string>{"A.dll", "B.dll"}));
    }
  }
}

// Listings in memory on eight threads at once, each of an image that ends
// its own way, while four more threads list a file by name: every listing in
// memory gives its image's names and outcome, and every one by name runs to
// its end or, while another thread's is under way, is busy with no names.
TEST(ListImportsTest, ListingsOnManyThreadsAtOnceEachEndAsAlone) {
  const Bytes whole = ImageImporting({"A.dll", "B.dll"});
  const struct {
    Bytes bytes;
    std::vector<std::string> names;
    ListingOutcome outcome;
  } images[] = {
      {whole, {"A.dll", "B.dll"}, ListingOutcome::kComplete},
      {Cut(whole, 0x447), {"A.dll"}, ListingOutcome::kCutShort},
      {Text(), {}, ListingOutcome::kNotPeImage},
      {ImageWithImportsNowhere(), {}, ListingOutcome::kNoImportSection},
  };
  const std::string path = WriteFile(whole).string();
  constexpr int kRounds = 1000;
  // One counter for each thread, eight in memory and then four by name. Each thread writes only
  // its own element, so the counts need no lock.
  std::vector<int> wrong(12, 0);
  std::vector<std::thread> threads;
  threads.reserve(wrong.size());
  for (int t = 0; t < 8; ++t) {
    // `t` is captured by value because the loop goes on changing it. The rest is captured by
    // reference and only read, but for the thread's own counter, and stays alive until the join
    // below.
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        // Each thread starts one image further on, so that different endings run side by side: in
        // round 0 thread 1 lists images[1], and in round 2 thread 5 lists images[3], as 7 % 4 is
        // 3.
        const auto& image = images[static_cast<std::size_t>(round + t) % std::size(images)];
        Taken taken;
        const ListingOutcome outcome =
            ListImportsFromMemory(image.bytes.data(), image.bytes.size(), Take, &taken);
        if (outcome != image.outcome || taken.names != image.names) {
          ++wrong[static_cast<std::size_t>(t)];
        }
      }
    });
  }
  for (int t = 8; t < 12; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        Taken taken;
        const ListingOutcome outcome = ListImports(path.c_str(), Take, &taken);
        // Nothing in between is allowed: a complete listing that lacks a name, or a busy one that
        // gave any, counts as wrong.
        const bool alone = outcome == ListingOutcome::kComplete &&
                           taken.names == std::vector<std::string>{"A.dll", "B.dll"};
        const bool busy = outcome == ListingOutcome::kBusy && taken.names.empty();
        if (!alone && !busy) ++wrong[static_cast<std::size_t>(t)];
      }
    });
  }
  // The counters may be read only after every thread has ended, and a std::thread destroyed while
  // still joinable would end the program.
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(12, 0));
  ExpectNothingHeld(path);
}

// These fail before there is an image to walk, so the sink gets no name. A folder has an outcome
// of its own, apart from a name that leads to nothing.
TEST(ListImportsTest, WhatCannotBeOpenedAsAFileSaysWhy) {
  const struct {
    const char* what;
    std::string path;
    ListingOutcome outcome;
  } cases[] = {
      {"a missing file", (ScratchDir() / "missing.exe").string(), ListingOutcome::kCannotOpen},
      {"an empty name", "", ListingOutcome::kCannotOpen},
      {"a folder", ScratchDir().string(), ListingOutcome::kNotRegularFile},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Taken taken;
    EXPECT_EQ(ListImports(c.path.c_str(), Take, &taken), c.outcome);
    EXPECT_TRUE(taken.names.empty());
  }
}

// Compares the text, not the pointers. The table is written out by hand, so a new outcome is
// tested only once it has a row here. kTooLarge, kEndless and kChanged come up in no other test of
// this suite.
TEST(ListImportsTest, EveryOutcomeHasItsOwnName) {
  const struct {
    ListingOutcome outcome;
    const char* name;
  } cases[] = {
      {ListingOutcome::kComplete, "complete"},
      {ListingOutcome::kCannotOpen, "cannot-open"},
      {ListingOutcome::kNotRegularFile, "not-a-regular-file"},
      {ListingOutcome::kEmpty, "empty"},
      {ListingOutcome::kTooLarge, "too-large"},
      {ListingOutcome::kNotPeImage, "not-a-pe-image"},
      {ListingOutcome::kCutShort, "cut-short"},
      {ListingOutcome::kNoImportSection, "no-import-section"},
      {ListingOutcome::kEndless, "endless"},
      {ListingOutcome::kChanged, "changed"},
      {ListingOutcome::kStopped, "stopped"},
      {ListingOutcome::kBusy, "busy"},
  };
  for (const auto& c : cases) {
    EXPECT_STREQ(ListingOutcomeName(c.outcome), c.name);
  }
}

}  // namespace
