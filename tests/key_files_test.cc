// Key files as the openssl command writes them, given to pack and to
// crxverify.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

using testing_support::extensionIdIn;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;

// The keys come from the openssl command or from keygen, test by test: the
// folder has no developer key of its own.
class KeyFilesTest : public testing::Test {
 protected:
  KeyFilesTest() { dir_.writePlugin(R"({"name":"k","version":"1"})"); }

  RunResult openssl(const std::vector<std::string>& args) {
    return dir_.run("/usr/bin/openssl", args);
  }

  RunResult pack(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"pack", "-dir", "plugin"};
    args.insert(args.end(), extra.begin(), extra.end());
    return dir_.plugseal(args);
  }

  PluginFolder dir_;
};

// `openssl ecparam -genkey` writes an "EC PARAMETERS" block before the key.
TEST_F(KeyFilesTest, KeyBehindEcParameters) {
  for (const char* name : {"dev.pem", "platform.pem"}) {
    ASSERT_EQ(openssl({"ecparam", "-genkey", "-name", "prime256v1", "-out", name}).status, 0);
  }
  ASSERT_TRUE(readText(dir_ / "dev.pem").starts_with("-----BEGIN EC PARAMETERS-----\n"));
  // The same keys without the parameters.
  ASSERT_EQ(openssl({"ec", "-in", "dev.pem", "-out", "dev-bare.pem"}).status, 0);

  const RunResult bare = pack({"-key", "dev-bare.pem", "-out", "bare.crx"});
  ASSERT_EQ(bare.status, 0) << bare.err;
  const RunResult r = pack({"-key", "dev.pem", "-out", "p.crx", "-publisher-pem", "platform.pem"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(extensionIdIn(r.out), extensionIdIn(bare.out));
  EXPECT_NE(extensionIdIn(r.out), "");

  const RunResult required = dir_.crxverify({"-publisher-key", "platform.pem", "p.crx"});
  EXPECT_EQ(required.status, 0) << required.err;
  const RunResult missing = dir_.crxverify({"-publisher-key", "platform.pem", "bare.crx"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_TRUE(missing.err.starts_with("crxverify: 缺少必需的签名证明")) << missing.err;
}

// A public key finds its proof whatever form its PEM is in: the proof
// carries the named curve and the uncompressed point.
TEST_F(KeyFilesTest, PublisherPublicKeyInAnyForm) {
  ASSERT_EQ(dir_.plugseal({"keygen", "-out", "dev.pem"}).status, 0);
  ASSERT_EQ(dir_.plugseal({"keygen", "-out", "platform.pem"}).status, 0);
  ASSERT_EQ(pack({"-key", "dev.pem", "-out", "p.crx", "-publisher-pem", "platform.pem"}).status, 0);
  ASSERT_EQ(pack({"-key", "dev.pem", "-out", "bare.crx"}).status, 0);

  const struct {
    const char* file;
    std::vector<std::string> options;
  } forms[] = {
      {"plain.pem", {}},
      {"compressed.pem", {"-conv_form", "compressed"}},
      {"explicit.pem", {"-param_enc", "explicit"}},
      {"both.pem", {"-conv_form", "compressed", "-param_enc", "explicit"}},
  };
  for (const auto& form : forms) {
    std::vector<std::string> args = {"ec", "-in", "platform.pem", "-pubout", "-out", form.file};
    args.insert(args.end(), form.options.begin(), form.options.end());
    ASSERT_EQ(openssl(args).status, 0) << form.file;
    const RunResult found = dir_.crxverify({"-publisher-key", form.file, "p.crx"});
    EXPECT_EQ(found.status, 0) << form.file << ": " << found.err;
    const RunResult missing = dir_.crxverify({"-publisher-key", form.file, "bare.crx"});
    EXPECT_EQ(missing.status, 1) << form.file;
  }
}

// A key or pattern file is read up to its bound and no further: a device
// that never ends fails at once, naming the file and the bound, and leaves
// nothing written.
TEST_F(KeyFilesTest, FilesReadWholeHaveABound) {
  ASSERT_EQ(dir_.plugseal({"keygen", "-out", "dev.pem"}).status, 0);
  ASSERT_EQ(pack({"-key", "dev.pem", "-out", "ok.crx"}).status, 0);
  // Windows has no /dev/zero: a file past both bounds stands in for it.
  std::string endless = "/dev/zero";
  if (testing_support::testingWindowsPrograms()) {
    endless = "big.bin";
    dir_.put(endless, std::string((size_t{1} << 20) + 1, '\0'));
  }
  const struct {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"pack", "-dir", "plugin", "-key", endless, "-out", "p.crx"},
       "plugseal: 读私钥: read " + endless + ": 文件超过 64 KiB 的上限\n"},
      {{"pack", "-dir", "plugin", "-key", "dev.pem", "-out", "p.crx", "-publisher-pem", endless},
       "plugseal: 读 publisher pem: read " + endless + ": 文件超过 64 KiB 的上限\n"},
      {{"pack", "-dir", "plugin", "-key", "dev.pem", "-out", "p.crx", "-exclude-from", endless},
       "plugseal: 读排除规则文件: read " + endless + ": 文件超过 1 MiB 的上限\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = dir_.plugseal(c.args);
    EXPECT_EQ(r.status, 1) << c.args[6];
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "p.crx"));
  }
  const RunResult verify = dir_.crxverify({"-publisher-key", endless, "ok.crx"});
  EXPECT_EQ(verify.status, 1);
  EXPECT_EQ(verify.err, "crxverify: read " + endless + ": 文件超过 64 KiB 的上限\n");
  EXPECT_EQ(verify.out, "");
}

}  // namespace
