// Writing the key file and the package never loses the old file.

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "crxverify/crxverify.h"
#include "run_binary.h"

namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::readText;
using testing_support::runPlugseal;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeText;

class SafeWriteTest : public testing::Test {
 protected:
  SafeWriteTest() {
    fs::create_directories(dir_ / "plugin");
    fs::create_directories(dir_ / "out");
    writeText(dir_ / "plugin/manifest.json", R"({"name":"x","version":"1"})");
    writeText(dir_ / "plugin/app.js", std::string(5000, 'a'));
    EXPECT_EQ(runPlugseal({"keygen", "-out", dir_ / "key.pem"}).status, 0);
  }

  RunResult pack(const std::string& out, long long fileSizeLimit = -1) {
    return runPlugseal(
        {"pack", "-dir", "plugin", "-key", "key.pem", "-out", out},
        testing_support::RunOptions{.cwd = dir_.path(), .fileSizeLimit = fileSizeLimit});
  }

  TempDir dir_;
};

TEST_F(SafeWriteTest, FailedKeyWriteKeepsTheOldKey) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const std::string path = dir_ / "out/key.pem";
  ASSERT_EQ(runPlugseal({"keygen", "-out", path}).status, 0);
  const std::string before = readText(path);
  const RunResult r = runPlugseal({"keygen", "-out", path},
                                  testing_support::RunOptions{.cwd = "", .fileSizeLimit = 200});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plugseal: 写私钥: write " + path + ": File too large\n");
  EXPECT_EQ(readText(path), before);
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"key.pem"});
}

TEST_F(SafeWriteTest, FailedPackageWriteKeepsTheOldPackage) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  ASSERT_EQ(pack("out/p.crx").status, 0);
  const std::string before = readText(dir_ / "out/p.crx");
  ASSERT_GT(before.size(), 400u);
  const RunResult r = pack("out/p.crx", 400);
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "plugseal: write out/p.crx: File too large\n");
  EXPECT_EQ(readText(dir_ / "out/p.crx"), before);
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{"p.crx"});
}

TEST_F(SafeWriteTest, NewFilesGetTheirModes) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  ASSERT_EQ(pack("out/new.crx").status, 0);
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "out/new.crx").c_str(), &st), 0);
  EXPECT_EQ(
      st.st_mode & 0777, 0644u & ~[] {
        const mode_t m = umask(0);
        umask(m);
        return m;
      }());
  ASSERT_EQ(stat((dir_ / "key.pem").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(SafeWriteTest, ALinkIsFollowedToTheFileItNames) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  writeText(dir_ / "out/real.crx", "old");
  chmod((dir_ / "out/real.crx").c_str(), 0640);
  fs::create_symlink("out/real.crx", dir_ / "link.crx");
  fs::create_symlink("out/made.crx", dir_ / "dangling.crx");
  ASSERT_EQ(pack("link.crx").status, 0);
  ASSERT_EQ(pack("dangling.crx").status, 0);

  EXPECT_TRUE(fs::is_symlink(dir_ / "link.crx"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.crx"));
  for (const char* name : {"out/real.crx", "out/made.crx"}) {
    const std::string package = readText(dir_ / name);
    EXPECT_TRUE(package.starts_with("Cr24")) << name;
  }
  struct stat st {};
  ASSERT_EQ(stat((dir_ / "out/real.crx").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_EQ(namesIn(dir_ / "out"), (std::vector<std::string>{"made.crx", "real.crx"}));
}

// Through a pipe, as in `plugseal pack ... -out /dev/fd/3 3>&1 >summary.json
// | upload` (standard output itself is refused: the summary goes there).
TEST_F(SafeWriteTest, DevFdIsWrittenInPlace) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  const RunResult r = testing_support::run(
      "/bin/sh",
      {"-c", std::string("'") + PLUGSEAL_BINARY +
                 "' pack -dir plugin -key key.pem -out /dev/fd/3 3>&1 >summary.json | cat"},
      dir_.path());
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(r.out.starts_with("Cr24"));
  const std::string summary = readText(dir_ / "summary.json");
  ASSERT_TRUE(summary.starts_with("{\"crxPath\":\"/dev/fd/3\"")) << summary;
  const std::string& package = r.out;
  const uint32_t headerLength = static_cast<uint8_t>(package[8]) |
                                static_cast<uint8_t>(package[9]) << 8 |
                                static_cast<uint8_t>(package[10]) << 16;
  const crxverify::Bytes header(package.begin() + 12, package.begin() + 12 + headerLength);
  EXPECT_EQ(crxverify::ParseHeader(header)->Proofs.size(), 1u);
}

TEST_F(SafeWriteTest, ADirectoryCannotBeTheOutput) {
  const RunResult r = pack("out");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: open out: Is a directory\n");
}

}  // namespace
