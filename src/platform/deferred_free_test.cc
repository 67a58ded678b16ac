#include "platform/deferred_free.h"

#ifdef __linux__
#include <linux/io_uring.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/temp_dir.h"

namespace plugseal::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::TempDir;
using testing_support::writeText;

// What the io_uring instances of this process hold, as the kernel lists it.
std::string filesHeldByRings() {
  std::string held;
  for (const auto& entry : fs::directory_iterator("/proc/self/fd")) {
    std::error_code error;
    if (fs::read_symlink(entry.path(), error) != "anon_inode:[io_uring]") continue;
    std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
    std::ostringstream text;
    text << info.rdbuf();
    held += text.str();
  }
  return held;
}

bool ringsAvailable() {
  io_uring_params params{};
  const auto fd = static_cast<int>(::syscall(__NR_io_uring_setup, 1, &params));
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

// The file a rename replaces stays held, without a name, until the
// DeferredFree goes; a file with another name, which the rename does not
// free, is not held, nor is anything but a regular file.
TEST(DeferredFree, HoldsTheReplacedFileUntilItGoes) {
  if (!ringsAvailable()) GTEST_SKIP() << "the system refuses io_uring";
  const TempDir dir;
  writeText(dir / "old.crx", "old");
  writeText(dir / "new.crx", "new");
  writeText(dir / "linked.crx", "linked");
  fs::create_hard_link(dir / "linked.crx", dir / "other-name");
  {
    DeferredFree replaced;
    replaced.hold(dir / "old.crx");
    replaced.hold(dir / "linked.crx");
    replaced.hold(dir.path());
    ASSERT_EQ(::rename((dir / "new.crx").c_str(), (dir / "old.crx").c_str()), 0);
    const std::string held = filesHeldByRings();
    EXPECT_NE(held.find(dir / "old.crx" + "\\040(deleted)"), std::string::npos) << held;
    EXPECT_EQ(held.find("linked.crx"), std::string::npos) << held;
    EXPECT_EQ(testing_support::readText(dir / "old.crx"), "new");
  }
  EXPECT_EQ(filesHeldByRings().find("old.crx"), std::string::npos);
}

}  // namespace
}  // namespace plugseal::platform

#endif  // __linux__
