// The crxverify command through the built binary.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "crxcore/hex.h"
#include "crxcore/pem.h"
#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/test_keys.h"

namespace {

using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::writeText;

// Each test starts with a plugin packed into p.crx under two proofs, by keygen's developer key and
// by the publisher key written here; the extension ID and the publisher key's hash are kept to
// compare with what crxverify prints.
class CrxverifyCliTest : public testing::Test {
 protected:
  CrxverifyCliTest() {
    dir_.writePlugin(R"({"name":"v","version":"1"})", {{"app.js", std::string(3000, 'q')}});
    // A publisher key made by the test support, beside keygen's developer key.
    const std::string publisher = testkeys::ecSec1Pem("P-256");
    writeText(dir_ / "publisher.pem", publisher);
    // SHA-256 over the DER public key, not the PEM text: 32 bytes, so the 64 hex digits that
    // -publisher-key-hash takes.
    publisherHash_ = crxcore::toHex(crxtest::sha256(testkeys::publicKeyDerOfPem(publisher)));
    EXPECT_EQ(dir_.keygen().status, 0);
    const RunResult pack = dir_.pack("p.crx", {"-publisher-pem", "publisher.pem"});
    EXPECT_EQ(pack.status, 0);
    id_ = testing_support::extensionIdIn(pack.out);
  }

  RunResult verify(const std::vector<std::string>& args) { return dir_.crxverify(args); }

  PluginFolder dir_;
  std::string id_;
  std::string publisherHash_;
};

TEST_F(CrxverifyCliTest, GoodPackage) {
  const RunResult r = verify({"-archive", "-publisher-key-hash", publisherHash_, "--", "p.crx"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  // The whole output must match, final newline included. The developer's hash is checked only for
  // its shape; the ID and the publisher's hash are captured. The pattern contains )", which would
  // end a raw string without the re delimiter.
  const std::regex line(
      R"re(\{"extensionId":"([a-p]{32})","message":"ok","ok":true,"proofs":\[)re"
      R"re(\{"developer":true,"keyHash":"[0-9a-f]{64}","kind":3,"verified":true\},)re"
      R"re(\{"developer":false,"keyHash":"([0-9a-f]{64})","kind":3,"verified":true\}\],)re"
      R"re("result":0,"resultText":"ok"\}\n)re");
  std::smatch m;
  ASSERT_TRUE(std::regex_match(r.out, m, line)) << r.out;
  EXPECT_EQ(m[1], id_);
  EXPECT_EQ(m[2], publisherHash_);
}

TEST_F(CrxverifyCliTest, DamagedPackage) {
  // A zip's end record without a comment fills the last 22 bytes, so size - 30 lies 8 bytes before
  // it. The CRX header stays intact: both proofs are listed, but neither verifies.
  std::string package = readText(dir_ / "p.crx");
  package[package.size() - 30] ^= 0x01;  // inside the archive's central directory
  writeText(dir_ / "bad.crx", package);
  const RunResult r = verify({"bad.crx"});
  EXPECT_EQ(r.status, 1);
  // The developer's hash is unknown here, so it is copied from the output: keyHash":" is 10
  // characters, then 64 digits follow.
  EXPECT_TRUE(r.out.ends_with(
      R"("message":"签名验证失败: 第 1 个签名证明","ok":false,"proofs":[{"developer":true,)"
      R"("keyHash":")" +
      r.out.substr(r.out.find("keyHash") + 10, 64) +
      R"(","kind":3,"verified":false},{"developer":false,"keyHash":")" + publisherHash_ +
      R"(","kind":3,"verified":false}],"result":4,"resultText":"签名验证失败"})"
      "\n"))
      << r.out;
  EXPECT_EQ(r.err, "crxverify: 签名验证失败: 第 1 个签名证明\n");
}

TEST_F(CrxverifyCliTest, StatusesForUsageAndUnreadableFiles) {
  // Usage errors give status 2 and a bare message; later failures give 1 and the crxverify:
  // prefix. Sixty-four zeros are a well-formed hash, so that row passes the argument check that
  // stops abc.
  const struct {
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {{}, 2, "缺少要验证的 crx 文件\n"},
      {{"p.crx", "q.crx"}, 2, "只能验证一个 crx 文件: q.crx\n"},
      {{"-publisher-key-hash", "abc", "p.crx"},
       2,
       "-publisher-key-hash 必须是 64 位十六进制: abc\n"},
      {{"missing.crx"}, 1, "crxverify: open missing.crx: No such file or directory\n"},
      {{"-publisher-key-hash", std::string(64, '0'), "p.crx"},
       1,
       "crxverify: 缺少必需的签名证明: 没有密钥哈希为 " + std::string(64, '0') + " 的签名证明\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = verify(c.args);
    EXPECT_EQ(r.status, c.status) << c.err;
    EXPECT_EQ(r.err, c.err);
    // Stdout stays empty when no package was read. Among the status 1 rows, open picks
    // missing.crx; the row of zeros gets past opening, so its output is not held to be empty.
    if (c.status == 2 || c.err.find("open") != std::string::npos) {
      EXPECT_EQ(r.out, "");
    }
  }
  const RunResult help = verify({"-h"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.err.starts_with("Usage of crxverify:\n  -archive\n")) << help.err;
  const RunResult unknown = verify({"-x", "p.crx"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(unknown.err.starts_with("flag provided but not defined: -x\nUsage of crxverify:\n"));
}

// A required key straight from its PEM file, public or private.
TEST_F(CrxverifyCliTest, PublisherKeyFromPemFiles) {
  writeText(dir_ / "publisher.pub",
            crxcore::encodePem("PUBLIC KEY",
                               testkeys::publicKeyDerOfPem(readText(dir_ / "publisher.pem"))));
  // A valid key that signed nothing: status 1 for the lacking proof, not 2 as for junk.pem, which
  // is no key at all.
  writeText(dir_ / "other.pem", testkeys::ecPkcs8Pem("P-256"));
  writeText(dir_ / "junk.pem", "not a key\n");
  const struct {
    std::string file;
    int status;
    std::string err;
  } cases[] = {
      {"publisher.pub", 0, ""},
      {"publisher.pem", 0, ""},
      {"other.pem", 1, "crxverify: 缺少必需的签名证明: 没有密钥哈希为 "},
      {"junk.pem", 2, "-publisher-key 必须是公钥或 P-256 私钥的 PEM 文件: junk.pem\n"},
      {"none.pem", 1, "crxverify: open none.pem: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = verify({"-publisher-key", c.file, "p.crx"});
    EXPECT_EQ(r.status, c.status) << c.file;
    // Any string starts with the empty one, so the second condition is what demands an empty
    // stderr from the rows that succeed.
    EXPECT_TRUE(r.err.starts_with(c.err) && (c.err.empty() == r.err.empty())) << r.err;
  }
}

TEST(Version, BothProgramsPrintOneLine) {
  // The build supplies the version as a macro; both programs must print that same one, on stdout.
  const std::string version = PLUGSEAL_VERSION;
  const struct {
    std::string binary;
    std::vector<std::string> args;
    std::string out;
  } cases[] = {
      {testing_support::plugsealProgram(), {"version"}, "plugseal " + version + "\n"},
      {testing_support::plugsealProgram(), {"--version"}, "plugseal " + version + "\n"},
      {testing_support::crxverifyProgram(), {"--version"}, "crxverify " + version + "\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = testing_support::run(c.binary, c.args);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
}

}  // namespace
