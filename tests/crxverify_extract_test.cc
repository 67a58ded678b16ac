// crxverify -extract: a package unpacked only once it verified, into a new
// or empty folder, never outside it, and nothing left behind on failure.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/zip_forge.h"

namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::writeText;

mode_t permissionsOf(const std::string& path) {
  struct stat info {};
  stat(path.c_str(), &info);
  return info.st_mode & 07777;
}

class CrxverifyExtractTest : public testing::Test {
 protected:
  CrxverifyExtractTest() {
    dir_.writePlugin(R"({"name":"x","version":"1"})",
                     {{"js/lib/a.js", std::string(70000, 'a')}, {"popup.html", "<p>hi</p>\n"}});
    EXPECT_EQ(dir_.keygen().status, 0);
    EXPECT_EQ(dir_.pack("p.crx").status, 0);
  }

  RunResult extract(const std::string& into, const std::string& package) {
    return dir_.crxverify({"-extract", into, package});
  }

  PluginFolder dir_;
};

TEST_F(CrxverifyExtractTest, UnpacksIntoANewOrAnEmptyFolder) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX modes";
  fs::create_directories(dir_ / "empty");
  const mode_t mask = umask(0);
  umask(mask);
  for (const std::string into : {"new/sub", "empty"}) {
    if (into == "new/sub") fs::create_directories(dir_ / "new");
    const RunResult r = extract(into, "p.crx");
    ASSERT_EQ(r.status, 0) << into << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find(R"("ok":true,)"), std::string::npos) << r.out;
    const std::string root = dir_ / into;
    EXPECT_EQ(namesIn(root), (std::vector<std::string>{"js", "manifest.json", "popup.html"}));
    EXPECT_EQ(readText(root + "/js/lib/a.js"), std::string(70000, 'a'));
    EXPECT_EQ(readText(root + "/popup.html"), "<p>hi</p>\n");
    EXPECT_NE(readText(root + "/manifest.json").find(R"("key":")"), std::string::npos);
    EXPECT_EQ(permissionsOf(root + "/js/lib"), 0755 & ~mask);
    EXPECT_EQ(permissionsOf(root + "/js/lib/a.js"), 0644 & ~mask);
  }
}

TEST_F(CrxverifyExtractTest, LeavesNothingWhenThePackageFails) {
  std::string damaged = readText(dir_ / "p.crx");
  damaged[damaged.size() - 100] ^= 1;
  writeText(dir_ / "damaged.crx", damaged);
  // Signed, but with an entry that would land outside the folder.
  crxtest::ForgedZip zip;
  zip.entries.push_back({});
  zip.entries.back().name = "../outside.js";
  zip.entries.back().contents = crxtest::text("evil()");
  const crxtest::Bytes escaping =
      crxtest::developerPackage(readText(dir_ / "key.pem"), crxtest::forgeZip(zip)).bytes;
  writeText(dir_ / "escaping.crx", std::string(escaping.begin(), escaping.end()));
  fs::create_directories(dir_ / "empty");
  for (const std::string package : {"damaged.crx", "escaping.crx"}) {
    for (const std::string into : {"new", "empty"}) {
      const RunResult r = extract(into, package);
      EXPECT_EQ(r.status, 1) << package << into;
      EXPECT_NE(r.out.find(R"("ok":false,)"), std::string::npos) << r.out;
      EXPECT_EQ(fs::exists(dir_ / "new"), false) << package;
      EXPECT_TRUE(namesIn(dir_ / "empty").empty()) << package;
      EXPECT_FALSE(fs::exists(dir_ / "outside.js"));
    }
  }
}

TEST_F(CrxverifyExtractTest, RefusesAFolderThatHoldsSomething) {
  fs::create_directories(dir_ / "full");
  writeText(dir_ / "full/keep.txt", "mine");
  const RunResult full = extract("full", "p.crx");
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.out, "");
  EXPECT_EQ(full.err, "crxverify: -extract full 不是空目录，拒绝解压\n");
  EXPECT_EQ(namesIn(dir_ / "full"), std::vector<std::string>{"keep.txt"});

  const RunResult file = extract("p.crx", "p.crx");
  EXPECT_EQ(file.status, 1);
  EXPECT_EQ(file.err, "crxverify: -extract p.crx 不是目录\n");

  const RunResult both = dir_.crxverify({"-src", "plugin", "-extract", "x", "p.crx"});
  EXPECT_EQ(both.status, 2);
  EXPECT_EQ(both.err, "-src 与 -extract 不能同时使用\n");
}

}  // namespace
