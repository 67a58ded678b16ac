#include "pack/source_total.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace plugseal::pack {

using platform::identityOf;

namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;

void put(const fs::path& path, size_t size) {
  fs::create_directories(path.parent_path());
  testing_support::writeText(path, std::string(size, 'x'));
}

// The total is the bytes of what the walk collects: neither what it skips
// by name, nor the files it is told to skip, nor what the user excludes
// count, and a link counts as what it points to.
TEST(SourceBytes, CountsWhatTheWalkCollects) {
  const TempDir top;
  const fs::path plugin = top / "plugin";
  put(plugin / "manifest.json", 20);
  put(plugin / "a/b.js", 300);
  put(plugin / "a/c/d.png", 4000);
  put(plugin / "empty.txt", 0);
  put(plugin / ".hidden", 50000);
  put(plugin / "old.crx", 60000);
  put(plugin / "dev-key.pem", 70000);
  put(plugin / "my-key.pem", 80000);
  put(top / "outside.bin", 5);
  fs::create_symlink("../outside.bin", plugin / "link.bin");

  EXPECT_EQ(sourceBytes(plugin, {}), uint64_t{20 + 300 + 4000 + 80000 + 5});
  WalkOptions skipKey;
  skipKey.skipped.push_back(*identityOf(plugin / "my-key.pem"));
  EXPECT_EQ(sourceBytes(plugin, skipKey), uint64_t{20 + 300 + 4000 + 5});
  WalkOptions excluding;
  ASSERT_TRUE(excluding.exclusions.add("a/").has_value());
  EXPECT_EQ(sourceBytes(plugin, excluding), uint64_t{20 + 80000 + 5});
}

// No total where the walk fails, or is stopped: a progress line then shows
// no total rather than a wrong one.
TEST(SourceBytes, NoneForAFailedOrStoppedWalk) {
  const TempDir top;
  put(top / "plugin/manifest.json", 2);
  EXPECT_EQ(sourceBytes(top / "missing", {}), std::nullopt);
  std::stop_source stop;
  stop.request_stop();
  EXPECT_EQ(sourceBytes(top / "plugin", {}, stop.get_token()), std::nullopt);
  EXPECT_EQ(sourceBytes(top / "plugin", {}), uint64_t{2});
}

// Where the count gives no total by the end of the walk, what was done is
// the total, so that a line is never left without one.
TEST(SourceTotal, WhatWasDoneIsTheTotalWhereTheCountGivesNone) {
  const TempDir top;
  crxcore::ByteProgress progress;
  progress.addDone(7);
  { const SourceTotal total(top / "missing", {}, &progress); }
  EXPECT_EQ(progress.total(), uint64_t{7});
}

}  // namespace
}  // namespace plugseal::pack
