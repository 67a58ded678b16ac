#include "platform/folder.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <string>

#include "tests/support/temp_dir.h"

namespace plugseal::platform {
namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::readText;
using testing_support::TempDir;
using testing_support::writeText;

TEST(Folder, NeverReplacesWhatIsThere) {
  const TempDir dir;
  const std::optional<Folder> folder = Folder::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  writeText(dir / "old", "old");
  writeText(dir / "new", "new");
  errno = 0;
  EXPECT_LT(folder->createFile("old").get(), 0);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(folder->make("old").has_value());
  EXPECT_EQ(errno, EEXIST);
  EXPECT_FALSE(folder->moveTo("new", *folder, "old"));
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(readText(dir / "old"), "old");
  ASSERT_TRUE(folder->moveTo("new", *folder, "newer"));
  EXPECT_EQ(namesIn(dir.path()), (std::vector<std::string>{"newer", "old"}));
  EXPECT_EQ(readText(dir / "newer"), "new");
}

// Deeper than the folders that removeTree keeps open on its way, with a
// file and a folder at every level: made and removed through the folders
// alone.
TEST(Folder, RemovesADeepTree) {
  const TempDir dir;
  const std::optional<Folder> top = Folder::open(dir.path());
  ASSERT_TRUE(top.has_value());
  std::optional<Folder> at = top->make("top");
  for (int level = 0; level < 70 && at; ++level) {
    ASSERT_GE(at->createFile("f").get(), 0);
    ASSERT_TRUE(at->make("e").has_value());
    at = at->make("d");
  }
  ASSERT_TRUE(at.has_value());
  at.reset();  // Windows removes no folder that is open
  EXPECT_TRUE(removeTree(*top, "top"));
  EXPECT_TRUE(namesIn(dir.path()).empty());
}

#ifndef _WIN32
// What a folder held open does stays in it, wherever it is moved: the
// path it was opened by leads elsewhere by then. (Windows does the same
// through its handles, but wine, which runs the Windows tests here,
// resolves a name by its folder's path.)
TEST(Folder, StaysTheFolderItOpened) {
  const TempDir dir;
  fs::create_directories(dir / "a");
  std::optional<Folder> a = Folder::open(dir / "a");
  ASSERT_TRUE(a.has_value());
  fs::rename(dir / "a", dir / "b");
  fs::create_directories(dir / "a");
  ASSERT_TRUE(a->make("sub").has_value());
  UniqueFd file = a->createFile("f");
  ASSERT_GE(file.get(), 0);
  EXPECT_EQ(namesIn(dir / "a"), std::vector<std::string>{});
  EXPECT_EQ(namesIn(dir / "b"), (std::vector<std::string>{"f", "sub"}));
  EXPECT_EQ(a->names(), (std::vector<std::string>{"f", "sub"}));
  EXPECT_EQ(a->identity(), Folder::open(dir / "b")->identity());
}

// A link where a folder or a new file should be is never followed: it is
// refused, or removed as the link it is.
TEST(Folder, FollowsNoLink) {
  const TempDir dir;
  fs::create_directories(dir / "theirs");
  writeText(dir / "theirs/keep", "theirs");
  fs::create_directory_symlink(dir / "theirs", dir / "link");
  fs::create_symlink(dir / "theirs/new", dir / "file-link");
  writeText(dir / "plain", "x");
  for (const std::string& path : {dir / "link", dir / "link/", dir / "link//"}) {
    errno = 0;
    EXPECT_FALSE(Folder::open(path).has_value()) << path;
    EXPECT_EQ(errno, ELOOP) << path;
  }
  EXPECT_FALSE(Folder::open(dir / "plain").has_value());
  EXPECT_EQ(errno, ENOTDIR);
  const std::optional<Folder> folder = Folder::open(dir.path());
  ASSERT_TRUE(folder.has_value());
  EXPECT_FALSE(folder->enter("link").has_value());
  EXPECT_EQ(errno, ELOOP);
  EXPECT_LT(folder->createFile("file-link").get(), 0);
  EXPECT_EQ(errno, EEXIST);

  fs::create_directories(dir / "tree/sub");
  fs::create_directory_symlink(dir / "theirs", dir / "tree/sub/link");
  EXPECT_TRUE(removeTree(*folder, "tree"));
  EXPECT_EQ(namesIn(dir / "theirs"), std::vector<std::string>{"keep"});
  EXPECT_FALSE(fs::exists(dir / "theirs/new"));
}

TEST(Folder, TellsWhoElseMayChangeIt) {
  const TempDir dir;
  const struct {
    fs::perms perms;
    OtherWriters writers;
  } cases[] = {
      {fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read, OtherWriters::kNone},
      {fs::perms::all, OtherWriters::kAny},
      {fs::perms::all | fs::perms::sticky_bit, OtherWriters::kOwnEntriesOnly},
      {fs::perms::owner_all | fs::perms::others_write, OtherWriters::kAny},
  };
  for (const auto& c : cases) {
    fs::permissions(dir.path(), c.perms);
    EXPECT_EQ(Folder::open(dir.path())->otherWriters(), c.writers) << static_cast<int>(c.perms);
  }
  fs::permissions(dir.path(), fs::perms::owner_all);
  if (::geteuid() != 0) return;
  fs::create_directories(dir / "theirs");
  ASSERT_EQ(::chown((dir / "theirs").c_str(), 65534, 65534), 0);
  fs::permissions(dir / "theirs", fs::perms::owner_all);
  EXPECT_EQ(Folder::open(dir / "theirs")->otherWriters(), OtherWriters::kAny);
}
#endif

}  // namespace
}  // namespace plugseal::platform
