// An option given an empty value, as a script passes an unset variable, is
// a usage error where "" would otherwise mean "nothing to check or write":
// status 2, one line naming the option, nothing on standard output and
// nothing written.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PluginFolder;
using testing_support::RunResult;

// Every path under `root`, relative to it, in order.
std::vector<std::string> treeOf(const std::string& root) {
  std::vector<std::string> paths;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    paths.push_back(fs::relative(entry.path(), root).generic_string());
  }
  std::ranges::sort(paths);
  return paths;
}

TEST(EmptyOptionValues, AreUsageErrors) {
  PluginFolder dir;
  dir.writePlugin(R"({"name":"e","version":"1.0","manifest_version":3})", {{"app.js", "1"}});
  ASSERT_EQ(dir.keygen().status, 0);
  ASSERT_EQ(dir.pack("p.crx").status, 0);
  const std::vector<std::string> before = treeOf(dir.path());
  const std::string plugseal = testing_support::plugsealProgram();
  const std::string crxverify = testing_support::crxverifyProgram();
  const std::vector<std::string> pack = {"pack",    "-dir", "plugin", "-key",
                                         "key.pem", "-out", "out.crx"};
  const auto packWith = [&](std::vector<std::string> more) {
    more.insert(more.begin(), pack.begin(), pack.end());
    return more;
  };
  const struct {
    std::string program;
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {plugseal, packWith({"-exclude", ""}), "-exclude 不能为空\n"},
      {plugseal, packWith({"-exclude", "*.map", "-exclude="}), "-exclude 不能为空\n"},
      {plugseal, packWith({"-exclude-from", ""}), "-exclude-from 不能为空\n"},
      {plugseal, packWith({"-previous="}), "-previous 不能为空\n"},
      {crxverify, {"-src", "", "p.crx"}, "-src 不能为空\n"},
      {crxverify, {"-src=", "p.crx"}, "-src 不能为空\n"},
      {crxverify, {"-extract", "", "p.crx"}, "-extract 不能为空\n"},
      {crxverify, {"-src", "plugin", "-exclude", "", "p.crx"}, "-exclude 不能为空\n"},
      {crxverify, {"-src", "plugin", "-exclude-from", "", "p.crx"}, "-exclude-from 不能为空\n"},
      {crxverify, {"-publisher-key", "", "p.crx"}, "-publisher-key 不能为空\n"},
      {crxverify, {"-publisher-key-hash", "", "p.crx"}, "-publisher-key-hash 不能为空\n"},
  };
  for (const auto& c : cases) {
    const std::string label = testing::PrintToString(c.args);
    const RunResult r = dir.run(c.program, c.args);
    EXPECT_EQ(r.status, 2) << label;
    EXPECT_EQ(r.err, c.err) << label;
    EXPECT_EQ(r.out, "") << label;
    EXPECT_EQ(treeOf(dir.path()), before) << label;
  }
}

// A later value replaces an empty one, as any later value does.
TEST(EmptyOptionValues, ALaterValueReplacesAnEmptyOne) {
  PluginFolder dir;
  dir.writePlugin(R"({"name":"e","version":"1.0","manifest_version":3})", {{"app.js", "1"}});
  ASSERT_EQ(dir.keygen().status, 0);
  ASSERT_EQ(dir.pack("p.crx").status, 0);
  const RunResult r = dir.crxverify({"-src", "", "-src", "plugin", "p.crx"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("matched":true)"), std::string::npos) << r.out;
}

}  // namespace
