// The private key never shows in any output or message.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "crxcore/hex.h"
#include "crxcore/pem.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::writeText;

// Texts that would give the private key away: the first body line of the
// key file (DER bytes 0 to 47, the scalar among them; the later lines hold
// the curve and the public key), and the scalar in hex and in base64.
std::vector<std::string> secretsOf(const std::string& pem) {
  const size_t firstLine = pem.find('\n') + 1;
  std::vector<std::string> secrets = {pem.substr(firstLine, 64)};
  const std::vector<uint8_t> der = *crxcore::firstPemBlock(pem);
  const std::span<const uint8_t> scalar(der.data() + 7, 32);  // after 30 77 02 01 01 04 20
  secrets.push_back(crxcore::toHex(scalar));
  secrets.push_back(crxcore::encodeBase64(scalar).substr(0, 40));
  return secrets;
}

TEST(Secrets, NoOutputShowsThePrivateKey) {
  const PluginFolder dir;
  dir.writePlugin("{}");
  const RunResult keygen = dir.keygen();
  ASSERT_EQ(keygen.status, 0);
  const std::string pem = readText(dir / "key.pem");
  // The key cut off before its END line, and the key body under a label
  // whose END line does not match.
  writeText(dir / "cut.pem", pem.substr(0, pem.size() - 30));
  writeText(dir / "mismatch.pem", pem.substr(0, pem.rfind("-----END")) + "-----END X-----\n");

  const std::vector<std::vector<std::string>> runs = {
      {"pack", "-dir", "plugin", "-key", "key.pem", "-out", "a.crx"},
      {"pack", "-dir", "plugin", "-key", "key.pem", "-out", "a.crx", "-publisher-pem", "key.pem"},
      {"pack", "-dir", "plugin", "-key", "cut.pem", "-out", "a.crx"},
      {"pack", "-dir", "plugin", "-key", "mismatch.pem", "-out", "a.crx"},
      {"pack", "-dir", "plugin", "-key", "key.pem", "-out", "a.crx", "-publisher-pem", "cut.pem"},
      {"pack", "-dir", "missing", "-key", "key.pem", "-out", "a.crx"},
  };
  std::vector<RunResult> results = {keygen};
  for (const auto& args : runs) results.push_back(dir.plugseal(args));
  EXPECT_EQ(results[3].err, "plugseal: 解析私钥: 不是合法 PEM\n");
  for (const RunResult& r : results) {
    for (const std::string& secret : secretsOf(pem)) {
      EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
      EXPECT_EQ(r.err.find(secret), std::string::npos) << secret;
    }
  }
  // No file but the ones named on the command line was left behind.
  EXPECT_EQ(testing_support::namesIn(dir.path()),
            (std::vector<std::string>{"a.crx", "cut.pem", "key.pem", "mismatch.pem", "plugin"}));
}

}  // namespace
