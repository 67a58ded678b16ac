// pack -previous through the built binaries: an update checked against the
// release before it, refused when it is another plug-in's or does not
// verify, warned about when users would not get it or would have to
// approve it again.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <regex>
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

// Long enough for any run here; a run that blocks is killed and fails.
constexpr unsigned kTimeout = 60;

// Every warning expected below is a difference from this manifest, so changing a value here
// changes the texts the tests must expect.
constexpr const char* kOldManifest =
    R"({"name":"p","version":"1.2","manifest_version":2,
        "permissions":["tabs","https://example.com/*"]})";

// Each test starts from a folder where old.crx is already packed with key.pem. update() then puts
// the next manifest over the old one and packs new.crx with the same key, so both packages carry
// the ID in id_.
class PackPreviousTest : public testing::Test {
 protected:
  // gtest's ASSERT macros return from the function and do not work in a constructor; a setup step
  // that goes wrong is recorded by EXPECT and the test body still runs.
  PackPreviousTest() {
    dir_.writePlugin(kOldManifest, {{"app.js", "app();\n"}});
    EXPECT_EQ(dir_.keygen({.timeoutSeconds = kTimeout}).status, 0);
    const RunResult old = pack("old.crx", {});
    EXPECT_EQ(old.status, 0) << old.err;
    id_ = testing_support::extensionIdIn(old.out);
  }

  RunResult pack(const std::string& out, const std::vector<std::string>& more) {
    return dir_.pack(out, more, {.timeoutSeconds = kTimeout});
  }

  // The next release, with `manifest`, packed to new.crx against old.crx.
  RunResult update(const std::string& manifest, std::vector<std::string> more = {}) {
    // The manifest stays in place after the call, so a later pack() in the same test packs this
    // release again.
    dir_.put("plugin/manifest.json", manifest);
    more.insert(more.begin(), {"-previous", "old.crx"});
    return pack("new.crx", more);
  }

  std::string usualLines() const { return "✓ 打包完成: new.crx\n  扩展 ID: " + id_ + "\n"; }

  PluginFolder dir_;
  std::string id_;
};

// 1.2.1 is higher than 1.2 and the two permissions only change places, so even -strict has nothing
// to hold back.
TEST_F(PackPreviousTest, ACleanUpdateKeepsTheUsualLinesAndNamesThePreviousVersion) {
  const std::string manifest =
      R"({"name":"p","version":"1.2.1","manifest_version":2,
          "permissions":["https://example.com/*","tabs"]})";
  const RunResult r = update(manifest, {"-strict"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, usualLines());
  EXPECT_EQ(dir_.crxverify({"-archive", "new.crx"}).status, 0);

  // Without -previous, the summary is the same less "previousVersion".
  const RunResult alone = pack("new.crx", {});
  ASSERT_EQ(alone.status, 0) << alone.err;
  EXPECT_EQ(alone.out.find("previousVersion"), std::string::npos) << alone.out;
  // The comma belongs to the erased text, so what is left must equal the other summary character
  // for character. Both runs write new.crx because the summary also names the output path.
  const std::string member = R"("previousVersion":"1.2",)";
  const size_t at = r.out.find(member);
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(std::string(r.out).erase(at, member.size()), alone.out);
}

TEST_F(PackPreviousTest, WarnsAboutWhatBreaksUsersOnUpdate) {
  const std::string warn = "⚠️  old.crx ";
  // 1.2.0 counts as equal to 1.2, so it is not higher. -set-version 1.1.9 wins over the manifest's
  // 1.3 and is the version the warning names. Permissions already in old.crx are left out and the
  // new ones are sorted: <all_urls> comes before cookies though the manifest lists it after. The
  // last row brings the three warnings at once, in the order version, manifest_version,
  // permissions; its host_permissions count too, and the escape character is printed as the text
  // \x1b.
  const struct {
    std::string manifest;
    std::vector<std::string> more;
    // One line for each warning; the -strict half counts the newlines, so the last row must report
    // 3.
    std::string warnings;
  } cases[] = {
      {R"({"name":"p","version":"1.2.0","manifest_version":2,"permissions":["tabs"]})",
       {},
       warn + "的版本是 1.2，这次的 1.2.0 不高于它，商店不会接受，浏览器也不会更新。\n"},
      {R"({"name":"p","version":"1.3","manifest_version":2,"permissions":["tabs"]})",
       {"-set-version", "1.1.9"},
       warn + "的版本是 1.2，这次的 1.1.9 不高于它，商店不会接受，浏览器也不会更新。\n"},
      {R"({"name":"p","version":"2.0","manifest_version":3})",
       {},
       warn + "的 \"manifest_version\" 是 2，这次变成了 3。\n"},
      {R"({"name":"p","version":"1.3","manifest_version":2,
           "permissions":["tabs","cookies","<all_urls>","https://example.com/*"]})",
       {},
       warn +
           "没有而这次新增的权限: <all_urls>、cookies；用户要先同意，浏览器才会启用这次更新。\n"},
      {R"({"name":"p","version":"1.2","manifest_version":3,
           "host_permissions":["*://*/*","\u001b[32m"]})",
       {},
       warn + "的版本是 1.2，这次的 1.2 不高于它，商店不会接受，浏览器也不会更新。\n" + warn +
           "的 \"manifest_version\" 是 2，这次变成了 3。\n" + warn +
           "没有而这次新增的权限: \\x1b[32m、*://*/*；用户要先同意，浏览器才会启用这次更新。\n"},
  };
  for (const auto& c : cases) {
    fs::remove(dir_ / "new.crx");
    const RunResult warned = update(c.manifest, c.more);
    EXPECT_EQ(warned.status, 0) << c.manifest;
    EXPECT_EQ(warned.err, usualLines() + c.warnings) << c.manifest;
    EXPECT_NE(warned.out.find(R"("previousVersion":"1.2")"), std::string::npos) << warned.out;

    std::vector<std::string> strict = c.more;
    strict.push_back("-strict");
    // The run above wrote new.crx; left in place, it would make the check that -strict writes
    // nothing fail.
    fs::remove(dir_ / "new.crx");
    const RunResult withheld = update(c.manifest, strict);
    EXPECT_EQ(withheld.status, 1) << c.manifest;
    const size_t count = std::ranges::count(c.warnings, '\n');
    EXPECT_EQ(withheld.err, c.warnings + "plugseal: 有 " + std::to_string(count) +
                                " 条警告，按 -strict 没有写出任何文件\n");
    EXPECT_EQ(withheld.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "new.crx")) << c.manifest;
  }
}

// The previous release may be the very file the update replaces.
TEST_F(PackPreviousTest, TheUpdateMayReplaceThePreviousPackage) {
  dir_.put("plugin/manifest.json", R"({"name":"p","version":"1.3","manifest_version":2})");
  const RunResult r = pack("old.crx", {"-previous", "old.crx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.out.find(R"("previousVersion":"1.2")"), std::string::npos) << r.out;
  // The manifest is the same as in the run above, so the warning about 1.3 against 1.3 shows that
  // the first run really replaced old.crx. Without -strict a warning still leaves status 0.
  const RunResult again = pack("old.crx", {"-previous", "old.crx"});
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.err.find("的版本是 1.3，这次的 1.3 不高于它"), std::string::npos) << again.err;
}

TEST_F(PackPreviousTest, RefusesAnotherPluginsRelease) {
  // other.crx is packed from the same folder and differs from old.crx in its key, and with it in
  // its ID.
  ASSERT_EQ(dir_.plugseal({"keygen", "-out", "other.pem"}).status, 0);
  const RunResult other = dir_.plugseal(
      {"pack", "-dir", "plugin", "-key", "other.pem", "-out", "other.crx"}, {.timeoutSeconds = 60});
  ASSERT_EQ(other.status, 0) << other.err;
  const std::string otherId = testing_support::extensionIdIn(other.out);
  ASSERT_NE(otherId, id_);
  // A refused run must leave an output file that was already there as it was, so a known text
  // takes its place.
  writeText(dir_ / "new.crx", "the last package");

  dir_.put("plugin/manifest.json", R"({"name":"p","version":"1.3","manifest_version":2})");
  const RunResult r = pack("new.crx", {"-previous", "other.crx", "-zip-out", "new.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: -previous other.crx 的扩展 ID 是 " + otherId +
                       "，-key key.pem 的是 " + id_ + "，不是同一个插件\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(readText(dir_ / "new.crx"), "the last package");
  EXPECT_FALSE(fs::exists(dir_ / "new.zip"));
}

// A previous release that does not verify fails with the verifier's message,
// the one crxverify -archive gives.
TEST_F(PackPreviousTest, RefusesAPreviousReleaseThatDoesNotVerify) {
  const std::string old = readText(dir_ / "old.crx");
  const crxtest::Bytes bytes(old.begin(), old.end());
  const size_t archiveAt = crxtest::headerEnd(bytes);
  // The first two rows leave the header whole, so only a check over the archive's bytes can catch
  // them. The third has no CRX header at all, just the four bytes a ZIP entry starts with.
  const struct {
    std::string name;
    crxtest::Bytes bytes;
  } cases[] = {
      {"a byte of the archive changed", crxtest::flipped(bytes, archiveAt + 40)},
      {"the archive cut short", crxtest::Bytes(bytes.begin(), bytes.end() - 1)},
      {"no package", crxtest::text("PK\x03\x04")},
  };
  dir_.put("plugin/manifest.json", R"({"name":"p","version":"1.3","manifest_version":2})");
  for (const auto& c : cases) {
    writeText(dir_ / "bad.crx", std::string(c.bytes.begin(), c.bytes.end()));
    const RunResult verified = dir_.crxverify({"-archive", "bad.crx"});
    std::smatch message;
    // The match points into verified.out, which must therefore live until message[1] is read
    // below. The pattern stops at the first quote, so it suits messages that hold none.
    ASSERT_TRUE(std::regex_search(verified.out, message, std::regex(R"re("message":"([^"]*)")re")))
        << verified.out;
    const RunResult r = pack("new.crx", {"-previous", "bad.crx"});
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, "plugseal: -previous bad.crx 未通过验证: " + message[1].str() + "\n")
        << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_FALSE(fs::exists(dir_ / "new.crx")) << c.name;
  }
  // A file that cannot be opened is reported as a read error, not as a failed verification.
  const RunResult missing = pack("new.crx", {"-previous", "none.crx"});
  EXPECT_EQ(missing.status, 1);
  EXPECT_EQ(missing.err, "plugseal: 读上一版: open none.crx: No such file or directory\n");
  EXPECT_FALSE(fs::exists(dir_ / "new.crx"));
}

}  // namespace
