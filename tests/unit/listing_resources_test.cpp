// A program that calls the listing many times in one process: each way a
// listing ends, run some thousands of times over, must give its outcome
// every time, give back all that it took (descriptors or handles, mappings
// or views, its hold on a lost page's fault) and leave the next listing to
// work.
#include <gtest/gtest.h>

#include <iostream>

#include "tests/support/emulator.h"
#include "tests/support/listing_resources.h"
#include "tests/support/pe_builder.h"
#include "tests/support/scratch.h"

namespace {

TEST(ListingResourcesSlowTest, EveryWayAListingEndsGivesBackAllItTookThousandsOfTimesOver) {
  const Bytes image = ImageImporting({"A.dll", "B.dll"});
  for (const Ending& ending : EndingsOnEveryHost(ScratchDir(), image)) {
    SCOPED_TRACE(ending.what);
    if (const char* why = WhyLostPagesGoUnseen();
        why != nullptr && ending.sink == Sink::kLosesTheView) {
      std::cout << "skipped: " << ending.what << ": " << why << "\n";
      continue;
    }
    EXPECT_EQ(WhatTheListingsLeft(ending, image), "");
  }
}

}  // namespace
