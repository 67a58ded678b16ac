/*
 * Checks reading a previous release back from disk, with real signed packages written to old.crx
 * in a temporary folder. The fixture signs a small archive or writes given bytes as they are, then
 * reads the file through readPreviousRelease and compares the manifest or the exact failure text.
 * The cases cover the manifest's contents, its size bound, packages that fail verification and a
 * file that is not there.
 */
#include "pack/previous_release.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "crxcore/crx_format.h"
#include "crxverify/crxverify.h"
#include "tests/support/crx_builder.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_keys.h"

namespace plugseal::pack {
namespace {

using crxtest::Bytes;
using testing_support::TempDir;

class PreviousReleaseTest : public testing::Test {
 protected:
  // A package of `files`, signed with the developer key, at old.crx.
  crxtest::SignedPackage put(const std::vector<std::pair<std::string, Bytes>>& files) {
    // The signature covers whatever archive it is given, so a bad manifest still arrives in a
    // package that verifies, and the failure comes from the manifest checks.
    crxtest::SignedPackage package = crxtest::developerPackage(pem_, crxtest::storedZip(files));
    putBytes(package.bytes);
    return package;
  }
  void putBytes(const Bytes& bytes) const {
    testing_support::writeText(path(), std::string(bytes.begin(), bytes.end()));
  }
  std::string path() const { return dir_ / "old.crx"; }

  // The failure of reading old.crx, or "ok".
  std::string failure() const {
    const Result<PreviousRelease> read = readPreviousRelease(path());
    return read ? "ok" : read.error().message();
  }

  const std::string pem_ = testkeys::ecSec1Pem("P-256");
  const TempDir dir_;
};

// The nested manifest with version 9 must not replace the top-level one, as only the exact entry
// name counts. The numeric manifest_version is kept as the text "2", and "<all_urls>" moves from
// "permissions" to the host permissions, ahead of the "host_permissions" entries.
TEST_F(PreviousReleaseTest, ReadsTheVerifiedPackagesManifest) {
  const crxtest::SignedPackage package =
      put({{"app.js", crxtest::text("1")},
           {"manifest.json", crxtest::text(R"({"version":"1.2.3","manifest_version":2,
           "permissions":["tabs","<all_urls>"],"host_permissions":["https://a.com/*"]})")},
           {"sub/manifest.json", crxtest::text(R"({"version":"9"})")}});
  const Result<PreviousRelease> read = readPreviousRelease(path());
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->extensionID, crxcore::extensionIDOf(package.publicKeyDer));
  EXPECT_EQ(read->manifest.version, "1.2.3");
  EXPECT_EQ(read->manifest.manifestVersion, "2");
  ASSERT_EQ(read->manifest.apiPermissions.size(), 1u);
  EXPECT_EQ(read->manifest.apiPermissions[0], "tabs");
  ASSERT_EQ(read->manifest.hostPermissions.size(), 2u);
  EXPECT_EQ(read->manifest.hostPermissions[0], "<all_urls>");
  EXPECT_EQ(read->manifest.hostPermissions[1], "https://a.com/*");
}

TEST_F(PreviousReleaseTest, RefusesAManifestItCannotJudge) {
  const std::string named = "-previous " + path() + " 的 manifest.json";
  // The cases follow the order of the checks: entry present, JSON readable, an object, then the
  // version. Names are case-sensitive, so "Manifest.json" counts as absent. In the trailing-comma
  // case the brace is the 16th character, hence column 16. The version must be a string, so the
  // number 1 is refused, as is "1.02" with its leading zero.
  const struct {
    std::vector<std::pair<std::string, Bytes>> files;
    std::string failure;
  } cases[] = {
      {{{"app.js", crxtest::text("1")}}, "-previous " + path() + " 里没有 manifest.json"},
      {{{"Manifest.json", crxtest::text(R"({"version":"1"})")}},
       "-previous " + path() + " 里没有 manifest.json"},
      {{{"manifest.json", crxtest::text(R"({"version":"1",})")}},
       named + " 不能按 JSON 读取（第 1 行第 16 列: 意外的 “}”）"},
      {{{"manifest.json", crxtest::text(R"(["version","1"])")}}, named + " 不是 JSON 对象"},
      {{{"manifest.json", crxtest::text(R"({"name":"n"})")}},
       named + " 里没有浏览器接受的 \"version\""},
      {{{"manifest.json", crxtest::text(R"({"version":"1.02"})")}},
       named + " 里没有浏览器接受的 \"version\""},
      {{{"manifest.json", crxtest::text(R"({"version":1})")}},
       named + " 里没有浏览器接受的 \"version\""},
  };
  for (const auto& c : cases) {
    put(c.files);
    EXPECT_EQ(failure(), c.failure);
  }
}

TEST_F(PreviousReleaseTest, KeepsNoMoreOfTheManifestThanTheBound) {
  std::string manifest = R"({"version":"1","padding":")";
  // The 2 leaves space for the closing quote and brace, so the text is exactly 8388608 bytes, the
  // largest size accepted.
  manifest += std::string(kMaxPreviousManifestBytes - manifest.size() - 2, ' ') + "\"}";
  put({{"manifest.json", crxtest::text(manifest)}});
  EXPECT_EQ(failure(), "ok");
  // One more space inside the padding string keeps the JSON valid at 8388609 bytes, so only the
  // bound can refuse it.
  manifest.insert(manifest.size() - 2, " ");
  put({{"manifest.json", crxtest::text(manifest)}});
  EXPECT_EQ(failure(),
            "-previous " + path() + " 的 manifest.json 有 8388609 字节，超过 8 MiB 的上限");
}

// A package that does not verify fails with the verifier's own message.
TEST_F(PreviousReleaseTest, RefusesAPackageThatDoesNotVerify) {
  const crxtest::SignedPackage package =
      put({{"manifest.json", crxtest::text(R"({"version":"1"})")}});
  // In turn: a changed signature byte, a changed byte near the archive's end, an archive signed
  // after its checksums were made wrong, and bytes that are no package beyond their first four. In
  // the third the signature holds, so only the archive check can refuse it.
  const Bytes broken[] = {
      crxtest::flipped(package.bytes, package.signatureAt + 10),
      crxtest::flipped(package.bytes, package.bytes.size() - 30),
      crxtest::developerPackage(pem_, crxtest::withWrongCrcs(crxtest::storedZip(
                                          {{"manifest.json", crxtest::text("{}")}})))
          .bytes,
      crxtest::text("Cr24 and nothing more"),
  };
  for (const Bytes& bytes : broken) {
    putBytes(bytes);
    // The archive check has to be on here as in readPreviousRelease, or the wrong checksums would
    // go unreported and the two messages could not match.
    const crxverify::VerifyReport report =
        crxverify::VerifyPackage(bytes, {.RequiredKeyHashes = {}, .CheckArchive = true});
    ASSERT_FALSE(report.OK());
    EXPECT_EQ(failure(), "-previous " + path() + " 未通过验证: " + report.Message);
  }
}

TEST_F(PreviousReleaseTest, NamesAPackageItCannotOpen) {
  // Each test gets a fresh folder and nothing was put in it, so old.crx does not exist. Only the
  // start is compared, as the rest is the system's own error text.
  EXPECT_TRUE(failure().starts_with("读上一版: open " + path() + ": ")) << failure();
}

}  // namespace
}  // namespace plugseal::pack
