// crxverify -src: was this package built from exactly this source tree?

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>

#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/test_keys.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeText;

// The "source" member of a report, or "" when there is none.
std::string sourceOf(const std::string& report) {
  const size_t at = report.find("\"source\":");
  // Relies on source being the report's last member: the length leaves out the last two
  // characters, the report's closing brace and newline. In {"ok":true,"source":{}} plus a newline,
  // 24 characters, at is 11, and the 11 characters "source":{} are returned.
  return at == std::string::npos ? "" : report.substr(at, report.size() - at - 2);
}

// The plugin is packed twice with the same developer key: p.crx carries its proof alone,
// published.crx a publisher proof as well. Tests then change the tree, the options or the package,
// and read the verdict from the status, the report and stderr.
class CrxverifySrcTest : public testing::Test {
 protected:
  CrxverifySrcTest() {
    dir_.writePlugin(R"({"name":"src","version":"1.2"})",
                     {{"js/app.js", std::string(4000, 'a')}, {"popup.html", "<p>hi</p>\n"}});
    EXPECT_EQ(dir_.keygen().status, 0);
    EXPECT_EQ(dir_.pack("p.crx").status, 0);
    writeText(dir_ / "publisher.pem", testkeys::ecSec1Pem("P-256"));
    EXPECT_EQ(dir_.pack("published.crx", {"-publisher-pem", "publisher.pem"}).status, 0);
  }

  RunResult verify(const std::string& dir, const std::string& package) {
    return dir_.crxverify({"-src", dir, package});
  }

  PluginFolder dir_;
};

TEST_F(CrxverifySrcTest, MatchesOnlyTheTreeItWasBuiltFrom) {
  const std::string matched =
      R"("source":{"different":[],"differentTotal":0,"extra":[],"extraTotal":0,)"
      R"("matched":true,"message":"ok","missing":[],"missingTotal":0})";
  // The lists are seen from the package: extra names files that only the package holds, missing
  // those that only the tree holds. So removing popup.html from the tree makes it extra, and
  // adding js/new.js makes that missing. The hidden .env is not counted. The changed app.js keeps
  // its 4000 bytes (3999 a and one b), so its size alone would not give it away.
  const struct {
    const char* name;
    std::function<void(const TempDir&)> change;
    std::string package;
    int status;
    std::string source;  // the report's "source" member
  } cases[] = {
      {"the same tree", {}, "p.crx", 0, matched},
      {"the same tree, with a publisher proof", {}, "published.crx", 0, matched},
      {"a hidden file added", [](const TempDir& d) { writeText(d / "plugin/.env", "x"); }, "p.crx",
       0, matched},
      {"one byte changed",
       [](const TempDir& d) { writeText(d / "plugin/js/app.js", std::string(3999, 'a') + "b"); },
       "p.crx", 1,
       R"("source":{"different":["js/app.js"],"differentTotal":1,"extra":[],"extraTotal":0,)"
       R"("matched":false,"message":"源码与包不符: js/app.js 的内容不同","missing":[],"missingTotal":0})"},
      {"a file added", [](const TempDir& d) { writeText(d / "plugin/js/new.js", ""); }, "p.crx", 1,
       R"("source":{"different":[],"differentTotal":0,"extra":[],"extraTotal":0,)"
       R"("matched":false,"message":"源码与包不符: 包中缺少 js/new.js","missing":["js/new.js"],)"
       R"("missingTotal":1})"},
      {"a file removed", [](const TempDir& d) { fs::remove(d / "plugin/popup.html"); }, "p.crx", 1,
       R"("source":{"different":[],"differentTotal":0,"extra":["popup.html"],"extraTotal":1,)"
       R"("matched":false,"message":"源码与包不符: 包中多出 popup.html","missing":[],"missingTotal":0})"},
      {"a manifest member changed",
       [](const TempDir& d) {
         writeText(d / "plugin/manifest.json", R"({"name":"src","version":"1.3"})");
       },
       "p.crx", 1,
       R"("source":{"different":["manifest.json"],"differentTotal":1,"extra":[],"extraTotal":0,)"
       R"("matched":false,"message":"源码与包不符: manifest.json 的内容不同","missing":[],)"
       R"("missingTotal":0})"},
  };
  for (const auto& c : cases) {
    // Each case changes a fresh copy, so no change reaches the next case or the tree that was
    // packed.
    TempDir tree;
    fs::copy(dir_ / "plugin", tree / "plugin", fs::copy_options::recursive);
    // Rows without a change hold an empty function, and calling that would throw
    // std::bad_function_call.
    if (c.change) c.change(tree);
    const RunResult r = verify(tree / "plugin", c.package);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(sourceOf(r.out), c.source) << c.name;
    EXPECT_TRUE(r.out.starts_with(R"({"extensionId":")")) << c.name;
    // The signatures still verify in each row, so result stays 0; a mismatch shows in ok, the exit
    // status and the source member.
    EXPECT_TRUE(r.out.find(R"("result":0,"resultText":"ok")") != std::string::npos) << c.name;
    // A mismatch fails the whole report, whatever the signatures say.
    const std::string ok = c.status == 0 ? R"("ok":true,)" : R"("ok":false,)";
    EXPECT_NE(r.out.find(ok), std::string::npos) << c.name;
    // A mismatch ends with the source's message, its first difference.
    std::smatch message;
    // The message is taken from the expected text, not from the output, so stderr is checked
    // against the table. In the rows that match it is ok, and stderr must be empty.
    ASSERT_TRUE(std::regex_search(c.source, message, std::regex(R"re("message":"([^"]*)")re")));
    EXPECT_EQ(r.err, c.status == 0 ? "" : "crxverify: " + message[1].str() + "\n") << c.name;
  }
}

TEST_F(CrxverifySrcTest, AnotherTreeAndAnUnreadableOne) {
  fs::create_directories(dir_ / "other");
  writeText(dir_ / "other/manifest.json", R"({"name":"other"})");
  // The trees differ in three files, but stderr names only one, js/app.js, the first in path
  // order.
  const RunResult other = verify("other", "p.crx");
  EXPECT_EQ(other.status, 1);
  EXPECT_EQ(other.err, "crxverify: 源码与包不符: 包中多出 js/app.js\n");

  // The report is printed all the same; its source member says why no
  // comparison could be made.
  const RunResult missing = verify("nowhere", "p.crx");
  const std::string why =
      "无法与源码比较: 读目录 nowhere: lstat nowhere: No such file or directory";
  EXPECT_EQ(missing.status, 1);
  // The lists are empty and the totals 0, just as in a match; only matched and message tell that
  // nothing was compared.
  EXPECT_EQ(sourceOf(missing.out),
            R"("source":{"different":[],"differentTotal":0,"extra":[],"extraTotal":0,)"
            R"("matched":false,"message":")" +
                why + R"(","missing":[],"missingTotal":0})");
  EXPECT_NE(missing.out.find(R"("ok":false,)"), std::string::npos) << missing.out;
  EXPECT_EQ(missing.err, "crxverify: " + why + "\n");
}

// The key files that pack was given lie in the folder it packed: pack never
// packs them, and they hold the keys of the package's proofs, so they are
// not missing from it. Another key file is.
TEST_F(CrxverifySrcTest, KeyFilesOfTheProofsAreNotMissing) {
  // Both key files must be in the folder before pack runs, so that it meets them in the tree it
  // reads.
  fs::copy(dir_ / "key.pem", dir_ / "plugin/key.pem");
  fs::copy(dir_ / "publisher.pem", dir_ / "plugin/publisher.pem");
  ASSERT_EQ(dir_.plugseal({"pack", "-dir", "plugin", "-key", "plugin/key.pem", "-out", "in.crx",
                           "-publisher-pem", "plugin/publisher.pem"})
                .status,
            0);
  RunResult r = verify("plugin", "in.crx");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_NE(r.out.find(R"("matched":true)"), std::string::npos) << r.out;

  // The .pem name alone does not excuse a file: this key made none of the proofs, so it counts as
  // missing.
  writeText(dir_ / "plugin/other.pem", testkeys::ecSec1Pem("P-256"));
  r = verify("plugin", "in.crx");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "crxverify: 源码与包不符: 包中缺少 other.pem\n");
}

// A package stamped with -set-version matches its tree when crxverify is
// told the same version.
TEST_F(CrxverifySrcTest, SetVersionAsPackWasTold) {
  // The tree keeps version 1.2 while the package is stamped 2.0.1, so the plain run finds
  // manifest.json different.
  ASSERT_EQ(dir_.pack("stamped.crx", {"-set-version", "2.0.1"}).status, 0);
  const RunResult plain = verify("plugin", "stamped.crx");
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.err, "crxverify: 源码与包不符: manifest.json 的内容不同\n");
  const RunResult told = dir_.crxverify({"-src", "plugin", "-set-version", "2.0.1", "stamped.crx"});
  EXPECT_EQ(told.status, 0) << told.out << told.err;
  // 2.01 has a leading zero in its second part; it is refused as a usage error (2), not reported
  // as a mismatch (1).
  const RunResult bad = dir_.crxverify({"-src", "plugin", "-set-version", "2.01", "stamped.crx"});
  EXPECT_EQ(bad.status, 2);
  EXPECT_TRUE(bad.err.starts_with("-set-version 必须是浏览器的版本号格式")) << bad.err;
}

// A package whose archive cannot be read still gets its report, which says
// why no comparison was made.
TEST_F(CrxverifySrcTest, UnreadableArchivesStillGetTheReport) {
  const std::string good = readText(dir_ / "p.crx");
  std::string huge = good;
  // Bytes 8 to 11 hold the header length, little-endian, after Cr24 and the version. Four FF bytes
  // claim 4294967295, far past the end of the file.
  huge.replace(8, 4, "\xFF\xFF\xFF\xFF");
  // The first 12 bytes (magic, version, length) are enough to find where the header ends. Keeping
  // only 100 bytes beyond it cuts off the zip's end record, which lies at the end of the archive.
  const size_t headerEnd = crxtest::headerEnd(crxtest::Bytes(good.begin(), good.begin() + 12));
  const struct {
    const char* name;
    std::string package;
    std::string why;
  } cases[] = {
      {"header length 0xFFFFFFFF", huge, "包头无法读取"},
      {"archive cut short", good.substr(0, headerEnd + 100),
       "归档不是合法的 zip: 找不到目录结尾记录"},
  };
  for (const auto& c : cases) {
    writeText(dir_ / "bad.crx", c.package);
    const RunResult r = verify("plugin", "bad.crx");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_TRUE(r.out.starts_with(R"({"extensionId":)")) << c.name << r.out;
    EXPECT_NE(r.out.find(R"("ok":false,)"), std::string::npos) << c.name;
    EXPECT_NE(r.out.find(R"("matched":false,"message":"无法与源码比较: )" + c.why + "\""),
              std::string::npos)
        << c.name << r.out;
  }
}

// The archive rebuilt from the same files by another DEFLATE encoder (and
// signed again with the same key) still matches: contents count, not bytes.
TEST_F(CrxverifySrcTest, AnotherEncodersArchiveMatches) {
  writeText(dir_ / "a.zip", crxtest::archiveOf(readText(dir_ / "p.crx")));
  // Each file is unpacked and compressed again under its own name, so the contents stay while the
  // archive's bytes change. The test needs Python 3 at this path.
  const RunResult rebuilt = dir_.run(
      "/usr/bin/python3",
      {"-c",
       "import sys, zipfile\n"
       "src = zipfile.ZipFile(sys.argv[1])\n"
       "with zipfile.ZipFile(sys.argv[2], 'w', zipfile.ZIP_DEFLATED, compresslevel=9) as out:\n"
       "    for name in src.namelist(): out.writestr(name, src.read(name))\n",
       "a.zip", "b.zip"});
  ASSERT_EQ(rebuilt.status, 0) << rebuilt.err;
  const std::string zip = readText(dir_ / "b.zip");
  // With equal bytes a match would prove nothing about how contents are compared.
  ASSERT_NE(zip, readText(dir_ / "a.zip"));
  // Signatures cover the archive's bytes, so the header of p.crx would not verify over b.zip.
  const crxtest::SignedPackage package =
      crxtest::developerPackage(readText(dir_ / "key.pem"), crxtest::Bytes(zip.begin(), zip.end()));
  writeText(dir_ / "rebuilt.crx", std::string(package.bytes.begin(), package.bytes.end()));
  const RunResult r = verify("plugin", "rebuilt.crx");
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(r.out.find(R"("matched":true)") != std::string::npos) << r.out;
}

}  // namespace
