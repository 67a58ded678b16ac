// Listing folders when descriptors run short.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/dir_entries.h"
#include "tests/support/temp_dir.h"

namespace plugseal::platform {
namespace {

using testing_support::TempDir;

// Lists `folder` with only `spare` descriptors left below the limit on
// open files: the limit is lowered and the rest taken by /dev/null.
Result<FolderListing> listWithSpareDescriptors(const std::string& folder, int spare) {
  rlimit saved{};
  EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit lowered = saved;
  lowered.rlim_cur = std::min<rlim_t>(saved.rlim_cur, 256);
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &lowered), 0);
  std::vector<UniqueFd> taken;
  for (UniqueFd fd(::open("/dev/null", O_RDONLY | O_CLOEXEC)); fd.get() >= 0;
       fd = UniqueFd(::open("/dev/null", O_RDONLY | O_CLOEXEC))) {
    taken.push_back(std::move(fd));
  }
  taken.resize(taken.size() - static_cast<size_t>(spare));
  Result<FolderListing> listing = listFolder(folder);
  taken.clear();
  EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  return listing;
}

// A folder that cannot be listed for want of descriptors says so, whether
// none is left to open it or none to copy for the listing to read through.
TEST(ListFolder, SaysWhenDescriptorsRunOut) {
  const TempDir dir;
  testing_support::writeText(dir / "a", "a");
  for (const int spare : {0, 1}) {
    const Result<FolderListing> listing = listWithSpareDescriptors(dir.path(), spare);
    ASSERT_FALSE(listing.has_value()) << spare;
    EXPECT_EQ(listing.error().message(), "open " + dir.path() + ": Too many open files") << spare;
  }
  const Result<FolderListing> listing = listWithSpareDescriptors(dir.path(), 2);
  ASSERT_TRUE(listing.has_value()) << listing.error().message();
  ASSERT_EQ(listing->entries.size(), 1u);
  EXPECT_EQ(listing->entries[0].name, "a");
}

}  // namespace
}  // namespace plugseal::platform
