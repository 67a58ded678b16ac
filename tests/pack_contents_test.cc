// What goes into a package, through the built binaries: exclusions on pack
// and on crxverify -src, and files that are not regular files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"
#include "tests/crx_builder.h"
#include "tests/test_keys.h"

namespace {

namespace fs = std::filesystem;
using testing_support::readText;
using testing_support::RunOptions;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeText;

// Long enough for any run here; a run that blocks is killed and fails.
constexpr unsigned kTimeout = 60;

constexpr const char* kManifest = R"({"name":"c","version":"1.0","manifest_version":3})";
constexpr const char* kDone = "✓ 打包完成: out.crx\n  扩展 ID: <ID>\n";

void putFile(const TempDir& dir, const std::string& key, const std::string& text) {
  fs::create_directories(fs::path(dir / key).parent_path());
  writeText(dir / key, text);
}

class PackContentsTest : public testing::Test {
 protected:
  PackContentsTest() {
    put("plugin/manifest.json", kManifest);
    put("plugin/app.js", "app();\n");
    EXPECT_EQ(run(plugseal(), {"keygen", "-out", "key.pem"}).status, 0);
  }

  void put(const std::string& key, const std::string& text) { putFile(dir_, key, text); }

  static std::string plugseal() { return testing_support::plugsealProgram(); }
  static std::string crxverify() { return testing_support::crxverifyProgram(); }

  RunResult run(const std::string& program, const std::vector<std::string>& args,
                RunOptions options = {}) {
    options.cwd = dir_.path();
    options.timeoutSeconds = kTimeout;
    return testing_support::run(program, args, options);
  }

  RunResult pack(const std::vector<std::string>& extra, RunOptions options = {}) {
    std::vector<std::string> args = {"pack",    "-dir", "plugin", "-key",
                                     "key.pem", "-out", "out.crx"};
    args.insert(args.end(), extra.begin(), extra.end());
    return run(plugseal(), args, std::move(options));
  }

  // The archive's entry names, one per line, or "<no package>".
  std::string entries(const std::string& package = "out.crx") {
    const std::string archive = crxtest::archiveOf(readText(dir_ / package));
    if (archive.empty()) return "<no package>";
    writeText(dir_ / "entries.zip", archive);
    return testing_support::run("/usr/bin/unzip", {"-Z1", dir_ / "entries.zip"}).out;
  }

  static std::string withoutId(const std::string& err) {
    return std::regex_replace(err, std::regex("[a-p]{32}"), "<ID>");
  }

  TempDir dir_;
};

TEST_F(PackContentsTest, ExcludesWhatTheUserLeavesOut) {
  put("plugin/app.js.map", "{}");
  put("plugin/lib/keep.map", "{}");
  put("plugin/node_modules/.bin/tool", "#!/bin/sh\n");
  put("plugin/dist/last.zip", "PK");
  put("plugin/.git/HEAD", "ref: refs/heads/main\n");
  put("rules.txt", "# build output\r\ndist/\r\n*.map\r\n!keep.map\r\n");
  const RunResult r =
      pack({"-exclude", "node_modules/", "-exclude-from", "rules.txt", "-exclude", ".git/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutId(r.err), kDone);
  EXPECT_EQ(entries(), "app.js\nlib/keep.map\nmanifest.json\n");

  // crxverify -src sees the tree as pack saw it only with the same rules.
  const RunResult unlike = run(crxverify(), {"-src", "plugin", "out.crx"});
  EXPECT_EQ(unlike.status, 1);
  EXPECT_NE(unlike.out.find(R"("matched":false)"), std::string::npos) << unlike.out;
  const RunResult like =
      run(crxverify(), {"-src", "plugin", "-exclude-from", "rules.txt", "-exclude=node_modules/",
                        "-exclude", ".git/", "out.crx"});
  EXPECT_EQ(like.status, 0) << like.err;
  EXPECT_NE(like.out.find(R"("matched":true)"), std::string::npos) << like.out;
}

// An excluded folder is never entered: one that cannot be listed fails
// nothing.
TEST_F(PackContentsTest, NeverEntersAnExcludedFolder) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  put("plugin/private/notes.txt", "x");
  ASSERT_EQ(chmod((dir_ / "plugin/private").c_str(), 0), 0);
  chmod(dir_.path().c_str(), 0755);
  testing_support::giveToNobody(dir_.path());
  const RunOptions asNobody{.unprivileged = true};
  const RunResult failed = pack({}, asNobody);
  if (failed.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "plugseal: 读目录 plugin: open plugin/private: Permission denied\n");
  const RunResult r = pack({"-exclude", "/private/"}, asNobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(), "app.js\nmanifest.json\n");
  const RunResult verified =
      run(crxverify(), {"-exclude", "private", "-src", "plugin", "out.crx"}, asNobody);
  EXPECT_EQ(verified.status, 0) << verified.err;
}

TEST_F(PackContentsTest, PatternFileThatCannotBeReadWritesNothing) {
  const RunResult r = pack({"-exclude-from", "missing.txt", "-zip-out", "out.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: 读排除规则文件: open missing.txt: No such file or directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "out.crx"));
  EXPECT_FALSE(fs::exists(dir_ / "out.zip"));
  const RunResult v = run(crxverify(), {"-src", "plugin", "-exclude-from", "missing.txt", "x.crx"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "crxverify: 读排除规则文件: open missing.txt: No such file or directory\n");
  EXPECT_EQ(v.out, "");
}

// A named pipe would block the read for ever; it fails the walk unopened,
// also reached through a link, in pack and in crxverify -src.
TEST_F(PackContentsTest, NamedPipeFailsTheWalk) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  ASSERT_EQ(pack({}).status, 0);
  const std::string good = readText(dir_ / "out.crx");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  fs::create_symlink("../fifo", dir_ / "plugin/link.js");
  const RunResult r = pack({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: 读目录 plugin: open plugin/link.js: 不是普通文件（命名管道）\n");
  EXPECT_EQ(readText(dir_ / "out.crx"), good);
  const RunResult v = run(crxverify(), {"-src", "plugin", "out.crx"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "crxverify: 读目录 plugin: open plugin/link.js: 不是普通文件（命名管道）\n");

  fs::remove(dir_ / "plugin/link.js");
  ASSERT_EQ(mkfifo((dir_ / "plugin/pipe").c_str(), 0644), 0);
  EXPECT_EQ(pack({}).err, "plugseal: 读目录 plugin: open plugin/pipe: 不是普通文件（命名管道）\n");
  // Skipped or excluded, it is never looked at.
  EXPECT_EQ(pack({"-exclude", "pipe"}).status, 0);
  fs::rename(dir_ / "plugin/pipe", dir_ / "plugin/.pipe");
  EXPECT_EQ(pack({}).status, 0);
}

}  // namespace
