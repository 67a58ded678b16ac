// keygen through the built binary.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "crxcore/crx_format.h"
#include "pack/keys.h"
#include "tests/support/run_binary.h"

namespace {

using testing_support::readText;
using testing_support::runPlugseal;
using testing_support::TempDir;

// The ID from the second result line, checking the four lines' exact form.
std::string idFromKeygenOutput(const std::string& err, const std::string& out) {
  // The pattern must match the whole of standard error, so an extra line or a missing last newline
  // fails it. The dot matches no newline, which holds the path to the first line.
  static const std::regex kLines(
      "✓ 私钥已生成: (.*)\n  扩展 ID: ([a-p]{32})\n\n"
      "⚠️  请离线备份此私钥。私钥丢失 = 扩展 ID ([a-p]{32}) "
      "永久作废，平台无法恢复。\n");
  std::smatch m;
  // The path must come back as it was typed, and the ID in the backup warning must repeat the one
  // above it. On any mismatch the caller gets "".
  if (!std::regex_match(err, m, kLines) || m[1] != out || m[2] != m[3]) return "";
  return m[2];
}

// Works the ID out from the key in the file, not from what keygen printed. A failed parse returns
// its reason, which equals no ID and so shows up in the comparison.
std::string idOfKeyFile(const std::string& path) {
  const std::string pem = readText(path);
  const auto key = plugseal::pack::parseECPriv(crxcore::asBytes(pem));
  if (!key) return "unparsable: " + key.error().message();
  return crxcore::extensionIDOf(*key->publicKeyDer());
}

// The mask drops the file type and keeps the permission bits.
mode_t modeOf(const std::string& path) {
  struct stat st {};
  stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

TEST(Keygen, WritesKeyAndPrintsItsId) {
  TempDir dir;
  const auto first = runPlugseal({"keygen", "-out", "dev.pem"}, dir.path());
  ASSERT_EQ(first.status, 0) << first.err;
  EXPECT_EQ(first.out, "");
  const std::string id = idFromKeygenOutput(first.err, "dev.pem");
  ASSERT_FALSE(id.empty()) << first.err;
  EXPECT_EQ(idOfKeyFile(dir / "dev.pem"), id);
  EXPECT_EQ(readText(dir / "dev.pem").size(), 227u);
  // Windows keeps access rights in the file's DACL, which a Windows unit test
  // checks; wine shows them in the mode bits its own way.
  if (!testing_support::testingWindowsPrograms()) {
    EXPECT_EQ(modeOf(dir / "dev.pem"), 0600u);
  }

  // This time the path is a longer one, and the output must echo it in full too.
  const auto second = runPlugseal({"keygen", "-out", dir / "other.pem"});
  ASSERT_EQ(second.status, 0) << second.err;
  const std::string otherId = idFromKeygenOutput(second.err, dir / "other.pem");
  EXPECT_NE(otherId, id);
  EXPECT_NE(readText(dir / "other.pem"), readText(dir / "dev.pem"));
}

TEST(Keygen, ReplacesAnExistingFileAndKeepsItsMode) {
  TempDir dir;
  const std::string path = dir / "key.pem";
  // 1000 bytes are more than the 227 of a key, so a tail left from the old file would show in the
  // size. Mode 0640 differs from the 0600 of a new file, so resetting it would show too.
  testing_support::writeText(path, std::string(1000, 'x'));
  chmod(path.c_str(), 0640);
  const auto result = runPlugseal({"keygen", "-out", path});
  ASSERT_EQ(result.status, 0) << result.err;
  EXPECT_EQ(readText(path).size(), 227u);
  EXPECT_EQ(idOfKeyFile(path), idFromKeygenOutput(result.err, path));
  if (!testing_support::testingWindowsPrograms()) {
    EXPECT_EQ(modeOf(path), 0640u);
  }
}

TEST(Keygen, MissingDirectoryIsOneFatalLine) {
  TempDir dir;
  const std::string path = dir / "missing/key.pem";
  const auto result = runPlugseal({"keygen", "-out", path});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, "plugseal: 写私钥: open " + path + ": No such file or directory\n");
}

}  // namespace
