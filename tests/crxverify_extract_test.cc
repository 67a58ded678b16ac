// crxverify -extract: a package unpacked only once it verified, into a new
// or empty folder that only its user may change, never outside it, and
// nothing left behind on failure, whatever happens to the paths meanwhile.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crx_builder.h"
#include "tests/support/held_call.h"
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
    EXPECT_NE(r.out.find(R"("extract":{"extracted":true,"message":"ok"},)"), std::string::npos)
        << r.out;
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
      EXPECT_NE(r.out.find(R"("extract":{"extracted":false,"message":"包未通过验证，没有解压"},)"),
                std::string::npos)
          << r.out;
      EXPECT_EQ(fs::exists(dir_ / "new"), false) << package;
      EXPECT_TRUE(namesIn(dir_ / "empty").empty()) << package;
      EXPECT_FALSE(fs::exists(dir_ / "outside.js"));
    }
  }
}

// A package that verifies but cannot be written out fails with the reason
// in the report as on standard error, and leaves nothing.
TEST_F(CrxverifyExtractTest, AFailedWriteIsInTheReport) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "file size limits";
  const RunResult r = dir_.crxverify({"-extract", "new", "p.crx"}, {.fileSizeLimit = 1000});
  const std::string reason = "write new/js/lib/a.js: File too large";
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "crxverify: " + reason + "\n");
  EXPECT_NE(r.out.find(R"("extract":{"extracted":false,"message":")" + reason + R"("},)"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find(R"("ok":false,)"), std::string::npos) << r.out;
  EXPECT_FALSE(fs::exists(dir_ / "new"));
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

// A folder that is a link, or whose names someone else may change (or its
// parent's, unless that is sticky as /tmp is), is refused before anything
// is made in it.
TEST_F(CrxverifyExtractTest, RefusesAFolderOthersCouldSteer) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX modes and links";
  fs::create_directories(dir_ / "real");
  fs::create_directory_symlink("real", dir_ / "link");
  for (const std::string name : {"open", "open/out", "sticky", "sticky/out"}) {
    fs::create_directories(dir_ / name);
  }
  fs::permissions(dir_ / "open", fs::perms::all);
  fs::permissions(dir_ / "sticky", fs::perms::all | fs::perms::sticky_bit);
  fs::create_directories(dir_ / "loose");
  fs::permissions(dir_ / "loose", fs::perms::all);
  const struct {
    std::string into;
    std::string err;
  } refused[] = {
      {"link", "crxverify: -extract link 是符号链接，拒绝解压\n"},
      {"link/", "crxverify: -extract link/ 是符号链接，拒绝解压\n"},
      {"loose", "crxverify: -extract loose 可被其他用户写入，拒绝解压\n"},
      {"open/out", "crxverify: -extract open/out 所在的目录可被其他用户写入，拒绝解压\n"},
      {"open/new", "crxverify: -extract open/new 所在的目录可被其他用户写入，拒绝解压\n"},
  };
  for (const auto& c : refused) {
    const RunResult r = extract(c.into, "p.crx");
    EXPECT_EQ(r.status, 1) << c.into;
    EXPECT_EQ(r.out, "") << c.into;
    EXPECT_EQ(r.err, c.err);
  }
  EXPECT_TRUE(namesIn(dir_ / "real").empty());
  EXPECT_EQ(namesIn(dir_ / "open"), std::vector<std::string>{"out"});
  EXPECT_TRUE(namesIn(dir_ / "loose").empty());
  for (const std::string into : {"sticky/out", "sticky/new"}) {
    const RunResult r = extract(into, "p.crx");
    EXPECT_EQ(r.status, 0) << into << r.err;
    EXPECT_EQ(namesIn(dir_ / into),
              (std::vector<std::string>{"js", "manifest.json", "popup.html"}));
  }
  if (!testing_support::runningAsRoot()) return;
  fs::create_directories(dir_ / "theirs");
  testing_support::giveToNobody(dir_ / "theirs");
  const RunResult theirs = extract("theirs", "p.crx");
  EXPECT_EQ(theirs.status, 1);
  EXPECT_EQ(theirs.err, "crxverify: -extract theirs 可被其他用户写入，拒绝解压\n");
  EXPECT_TRUE(namesIn(dir_ / "theirs").empty());
}

// While a run is held at a step, the hidden folder it writes in, or a folder
// inside it, is swapped for a link to another folder. The run goes on in
// the folders it holds: nothing is written into the other folder, and the
// clean-up of the failed run (the package does not verify) removes nothing
// there either.
TEST_F(CrxverifyExtractTest, SwappingAFolderForALinkMidRunSteersNothing) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "strace";
  if (!testing_support::straceWorks()) GTEST_SKIP() << "strace cannot trace here";
  std::string damaged = readText(dir_ / "p.crx");
  damaged[damaged.size() - 100] ^= 1;
  writeText(dir_ / "damaged.crx", damaged);
  const struct {
    int nthFolderMade;    // 1: the hidden folder, 2: js, 3: js/lib
    std::string swapped;  // under the hidden folder
  } cases[] = {{2, ""}, {3, "/js"}};
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    fs::remove_all(dir_ / "moved");
    fs::remove_all(dir_ / "victim");
    fs::create_directories(dir_ / "out");
    fs::create_directories(dir_ / "victim/lib");
    writeText(dir_ / "victim/keep.txt", "theirs");
    writeText(dir_ / "victim/lib/a.js", "theirs");
    const testing_support::HeldRun run = testing_support::runHoldingCall(
        testing_support::crxverifyProgram(), {"-extract", "out", "damaged.crx"}, dir_.path(),
        "mkdirat", c.nthFolderMade, 1000, [&] {
          const std::vector<std::string> hidden = namesIn(dir_ / "out");
          ASSERT_EQ(hidden.size(), 1u);
          const std::string swapped = dir_ / ("out/" + hidden[0] + c.swapped);
          fs::rename(swapped, dir_ / "moved");
          fs::create_directory_symlink(dir_ / "victim", swapped);
        });
    ASSERT_TRUE(run.held) << c.swapped << run.result.err;
    EXPECT_EQ(run.result.status, 1) << c.swapped << run.result.err;
    EXPECT_EQ(namesIn(dir_ / "victim"), (std::vector<std::string>{"keep.txt", "lib"})) << c.swapped;
    EXPECT_EQ(namesIn(dir_ / "victim/lib"), std::vector<std::string>{"a.js"}) << c.swapped;
    EXPECT_EQ(readText(dir_ / "victim/lib/a.js"), "theirs") << c.swapped;
  }
}

}  // namespace
