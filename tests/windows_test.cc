// The Windows programs (`make test-windows`, through wine) against the
// Linux ones: the same archive bytes and summary for the same tree and key,
// Windows paths, names that are not ASCII, and a read-only package.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::writeText;

// The archive of a package file: everything after the header.
std::string archiveOf(const std::string& path) { return crxtest::archiveOf(readText(path)); }

// The path as Windows writes it: the drive wine gives the root, "\" between
// the names.
std::string windowsPath(const std::string& path) {
  std::string windows = "Z:" + path;
  std::ranges::replace(windows, '/', '\\');
  return windows;
}

class WindowsTest : public testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::testingWindowsPrograms()) GTEST_SKIP() << "Windows programs only";
    // The plug-in lies under a name that is not ASCII rather than plugin/.
    dir_.put("插件/manifest.json", R"({"name":"窗口","version":"1.0"})");
    dir_.put("插件/_locales/zh_CN/messages.json", R"({"m":{"message":"说明"}})");
    dir_.put("插件/图标 1.png", std::string(3000, 'p'));
    dir_.put("插件/a~b.js", "let a = 1;\n");
    ASSERT_EQ(dir_.keygen().status, 0);
  }

  RunResult pack(const std::string& program, const std::vector<std::string>& args) {
    return dir_.run(program, args);
  }

  PluginFolder dir_;
};

// The same tree and key give the same archive, summary and lines as on
// Linux, also when the paths are given the Windows way.
TEST_F(WindowsTest, SameResultsAsOnLinux) {
  const std::vector<std::string> args = {"pack",    "-dir", "插件", "-key",
                                         "key.pem", "-out", "p.crx"};
  const RunResult linux = pack(PLUGSEAL_BINARY, args);
  ASSERT_EQ(linux.status, 0) << linux.err;
  fs::rename(dir_ / "p.crx", dir_ / "linux.crx");
  const RunResult windows = pack(testing_support::plugsealProgram(), args);
  ASSERT_EQ(windows.status, 0) << windows.err;
  EXPECT_EQ(windows.out, linux.out);
  EXPECT_EQ(windows.err, linux.err);
  EXPECT_EQ(archiveOf(dir_ / "p.crx"), archiveOf(dir_ / "linux.crx"));

  const std::string dir = windowsPath(dir_ / "插件");
  const std::string out = windowsPath(dir_ / "w.crx");
  const RunResult typed = pack(testing_support::plugsealProgram(),
                               {"pack", "-dir", dir + "\\", "-key", "key.pem", "-out", out});
  ASSERT_EQ(typed.status, 0) << typed.err;
  EXPECT_EQ(archiveOf(dir_ / "w.crx"), archiveOf(dir_ / "linux.crx"));
  std::string escaped = out;  // the summary is JSON: each "\" written as two
  for (size_t at = 0; (at = escaped.find('\\', at)) != std::string::npos; at += 2) {
    escaped.insert(at, 1, '\\');
  }
  EXPECT_TRUE(typed.out.starts_with("{\"crxPath\":\"" + escaped + "\",")) << typed.out;
  EXPECT_TRUE(typed.err.starts_with("✓ 打包完成: " + out + "\n")) << typed.err;

  const RunResult verified = dir_.crxverify({"-archive", "w.crx"});
  EXPECT_EQ(verified.status, 0) << verified.out;
}

// A package that may not be written is left as it is.
TEST_F(WindowsTest, ReadOnlyPackageIsRefused) {
  writeText(dir_ / "old.crx", "old");
  chmod((dir_ / "old.crx").c_str(), 0444);
  const RunResult r = pack(testing_support::plugsealProgram(),
                           {"pack", "-dir", "插件", "-key", "key.pem", "-out", "old.crx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: open old.crx: Permission denied\n");
  EXPECT_EQ(readText(dir_ / "old.crx"), "old");
}

}  // namespace
