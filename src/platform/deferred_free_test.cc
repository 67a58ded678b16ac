#include "platform/deferred_free.h"

#ifdef __linux__
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace plugseal::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeText;

// What the descriptors of this process lead to, one a line, as the kernel
// names them ("/path/old.crx (deleted)" for a file without a name left).
std::string openFiles() {
  std::string open;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    open += fs::read_symlink(entry.path(), error).string() + "\n";
  }
  return open;
}

// The file a rename replaces stays held, without a name, across the rename,
// and is freed by the time the DeferredFree goes, once it started freeing
// and also when it never did; a file with another name, which the rename
// does not free, is not held, nor is anything but a regular file.
TEST(DeferredFree, HoldsTheReplacedFileAndFreesItBeforeItGoes) {
  for (const bool started : {true, false}) {
    const TempDir dir;
    writeText(dir / "old.crx", "old");
    writeText(dir / "new.crx", "new");
    writeText(dir / "linked.crx", "linked");
    fs::create_hard_link(dir / "linked.crx", dir / "other-name");
    const std::string gone = dir / "old.crx (deleted)";
    {
      DeferredFree replaced;
      replaced.hold(dir / "old.crx");
      replaced.hold(dir / "linked.crx");
      replaced.hold(dir.path());
      ASSERT_EQ(::rename((dir / "new.crx").c_str(), (dir / "old.crx").c_str()), 0);
      const std::string held = openFiles();
      EXPECT_NE(held.find(gone), std::string::npos) << held;
      EXPECT_EQ(held.find("linked.crx"), std::string::npos) << held;
      EXPECT_EQ(held.find(dir.path() + "\n"), std::string::npos) << held;
      EXPECT_EQ(testing_support::readText(dir / "old.crx"), "new");
      if (started) replaced.startFreeing();
    }
    EXPECT_EQ(openFiles().find(gone), std::string::npos) << started;
  }
}

}  // namespace
}  // namespace plugseal::platform

#endif  // __linux__
