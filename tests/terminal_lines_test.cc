// What a stranger's names and texts look like on standard error: control
// characters in an entry name, a file name or a manifest string are shown
// escaped, so that none of them can recolour, move or erase what the
// programs say, while standard output's JSON keeps its own escapes.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/test_keys.h"
#include "tests/support/zip_forge.h"

namespace {

using testing_support::PluginFolder;
using testing_support::RunResult;

constexpr const char* kManifest = R"({"name":"t","version":"1.0","manifest_version":3})";

std::string withoutId(const std::string& err) {
  return std::regex_replace(err, std::regex("[a-p]{32}"), "<ID>");
}

// A signed package whose one entry has the name `name` and a CRC-32 that
// does not match its contents, so that crxverify -archive names it.
void writeBrokenEntryPackage(const PluginFolder& dir, const std::string& package,
                             const std::string& name) {
  crxtest::ForgedZip zip;
  zip.entries.push_back({});
  zip.entries.back().name = name;
  zip.entries.back().contents = crxtest::text("contents");
  zip.entries.back().centralCrc = 0x12345678;
  const crxtest::Bytes bytes =
      crxtest::developerPackage(testkeys::ecSec1Pem("P-256"), crxtest::forgeZip(zip)).bytes;
  dir.put(package, std::string(bytes.begin(), bytes.end()));
}

// Before, a terminal showed "evil" and then, in green over the failure,
// "verified OK".
TEST(TerminalLines, CrxverifyEscapesAnEntryNameInItsFatalLine) {
  const PluginFolder dir;
  writeBrokenEntryPackage(dir, "evil.crx", "evil\x1b[32m verified OK\r\x1b[K");
  const RunResult r = dir.crxverify({"-archive", "evil.crx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err,
            "crxverify: 签名或公钥格式非法: 归档条目 \"evil\\x1b[32m verified OK\\x0d\\x1b[K\" "
            "的 CRC-32 不符\n");
  // Standard output's report keeps the JSON writer's escapes.
  EXPECT_NE(
      r.out.find(
          R"("message":"签名或公钥格式非法: 归档条目 \"evil\u001b[32m verified OK\r\u001b[K\" )"
          R"(的 CRC-32 不符","ok":false,)"),
      std::string::npos)
      << r.out;
}

TEST(TerminalLines, PackEscapesAFileNameThatHoldsAPrivateKey) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "no control characters in names";
  PluginFolder dir;
  dir.writePlugin(kManifest, {{"notes\x1b[1A\x1b[2K\r.txt", testkeys::ecPkcs8Pem("P-256")},
                              {"说明.txt", "中文名字照原样显示"}});
  ASSERT_EQ(dir.keygen().status, 0);
  const RunResult r = dir.pack("out.crx");
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutId(r.err),
            "✓ 打包完成: out.crx\n  扩展 ID: <ID>\n"
            "⚠️  plugin/notes\\x1b[1A\\x1b[2K\\x0d.txt 含有 PEM 私钥，已照常打包；"
            "请确认没有把私钥放进插件目录。\n");

  const RunResult strict = dir.pack("strict.crx", {"-strict"});
  EXPECT_EQ(strict.status, 1);
  EXPECT_EQ(strict.err,
            "⚠️  plugin/notes\\x1b[1A\\x1b[2K\\x0d.txt 含有 PEM 私钥，已照常打包；"
            "请确认没有把私钥放进插件目录。\n"
            "plugseal: 有 1 条警告，按 -strict 没有写出任何文件\n");
}

TEST(TerminalLines, PackEscapesManifestStrings) {
  PluginFolder dir;
  // A C1 CSI (U+009B) in "version", and ESC, CR and DEL in a named file.
  dir.writePlugin(R"({"name":"t","version":"1\u009b2K","manifest_version":3,)"
                  R"("icons":{"16":"icon\u001b[2K\r\u007f.png"}})");
  ASSERT_EQ(dir.keygen().status, 0);
  const RunResult r = dir.pack("out.crx");
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string manifest = "⚠️  plugin/manifest.json";
  EXPECT_EQ(withoutId(r.err),
            "✓ 打包完成: out.crx\n  扩展 ID: <ID>\n" + manifest +
                " 的 \"version\" 是 \"1\\u009b2K\"，不是浏览器接受的版本号（一到四个以 . "
                "分隔的 0 到 65535 的整数，不带前导零）。\n" +
                manifest + " 的 \"icons\" 指向 icon\\x1b[2K\\x0d\\x7f.png，包里没有这个文件。\n");
}

}  // namespace
