// pack -key - reads the developer key from standard input, whatever that
// is: a pipe, a socket (as Node.js connects a child's standard input, which
// no name opens) or a file; -key /dev/stdin reads it the same way.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

using testing_support::entryNamesOf;
using testing_support::extensionIdIn;
using testing_support::InputKind;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunOptions;
using testing_support::RunResult;

class KeyFromStdinTest : public testing::Test {
 protected:
  KeyFromStdinTest() {
    dir_.writePlugin(R"({"name":"s","version":"1","manifest_version":3})");
    EXPECT_EQ(dir_.keygen().status, 0);
    pem_ = readText(dir_ / "key.pem");
  }

  // pack -dir plugin -key `key` -out `out` with standard input as given.
  RunResult pack(const std::string& key, const std::string& out, InputKind kind,
                 const std::string& input) const {
    return dir_.plugseal({"pack", "-dir", "plugin", "-key", key, "-out", out},
                         RunOptions{.inputKind = kind, .input = input});
  }

  PluginFolder dir_;
  std::string pem_;
};

TEST_F(KeyFromStdinTest, ReadsTheKeyHoweverStdinIsConnected) {
  const RunResult fromFile = dir_.pack("file.crx");
  ASSERT_EQ(fromFile.status, 0) << fromFile.err;
  const std::string id = extensionIdIn(fromFile.out);
  const struct {
    const char* name;
    InputKind kind;
    std::string input;
  } inputs[] = {
      {"pipe", InputKind::kPipe, pem_},
      {"socket", InputKind::kSocket, pem_},
      {"file", InputKind::kFile, "key.pem"},
  };
  for (const auto& input : inputs) {
    for (const std::string key : {"-", "/dev/stdin"}) {
      SCOPED_TRACE(std::string(input.name) + " " + key);
      const RunResult r = pack(key, "p.crx", input.kind, input.input);
      ASSERT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(extensionIdIn(r.out), id);
      EXPECT_EQ(dir_.crxverify({"p.crx"}).status, 0);
    }
  }
}

// Standard input is bounded as a key file is, and named in the failure as
// it was given.
TEST_F(KeyFromStdinTest, StopsPastTheKeyFileLimit) {
  const std::string endless(64 * 1024 + 1, 'x');
  const RunResult socket = pack("-", "p.crx", InputKind::kSocket, endless);
  EXPECT_EQ(socket.status, 1);
  EXPECT_EQ(socket.err, "plugseal: 读私钥: read 标准输入: 文件超过 64 KiB 的上限\n");
  const RunResult pipe = pack("/dev/stdin", "p.crx", InputKind::kPipe, endless + endless);
  EXPECT_EQ(pipe.status, 1);
  EXPECT_EQ(pipe.err, "plugseal: 读私钥: read /dev/stdin: 文件超过 64 KiB 的上限\n");
  const RunResult empty = pack("-", "p.crx", InputKind::kPipe, "");
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(empty.err.starts_with("plugseal: 解析私钥: ")) << empty.err;
  EXPECT_FALSE(std::filesystem::exists(dir_ / "p.crx"));
}

// A file given as standard input is the key file: inside the plug-in it is
// not packed, and an output may not overwrite it.
TEST_F(KeyFromStdinTest, AFileAsStdinIsTheKeyFile) {
  if (testing_support::testingWindowsPrograms()) {
    // wine's handle for a file given as standard input answers no query.
    GTEST_SKIP() << "wine tells nothing of a file given as standard input";
  }
  dir_.put("plugin/signing.pem", pem_);
  const RunResult r = pack("-", "p.crx", InputKind::kFile, "plugin/signing.pem");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entryNamesOf(dir_ / "p.crx"), "manifest.json\n");
  const RunResult over = pack("-", "plugin/signing.pem", InputKind::kFile, "plugin/signing.pem");
  EXPECT_EQ(over.status, 1);
  EXPECT_EQ(over.err, "plugseal: -out plugin/signing.pem 指向开发者私钥 标准输入，拒绝覆盖\n");
  EXPECT_EQ(readText(dir_ / "plugin/signing.pem"), pem_);
}

}  // namespace
