// pack -zip-out and -update-xml: the store upload and the self-hosting
// update manifest, written with the package all or none.

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "run_binary.h"
#include "tests/crx_builder.h"

namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::readText;
using testing_support::runPlugseal;
using testing_support::RunResult;
using testing_support::TempDir;
using testing_support::writeText;

class PackOutputsTest : public testing::Test {
 protected:
  PackOutputsTest() {
    fs::create_directories(dir_ / "plugin/js");
    fs::create_directories(dir_ / "out");
    writeText(dir_ / "plugin/manifest.json",
              R"({"name":"self","version":"2.0.1","manifest_version":3})");
    writeText(dir_ / "plugin/js/app.js", std::string(5000, 'z'));
    EXPECT_EQ(runPlugseal({"keygen", "-out", "key.pem"}, dir_.path()).status, 0);
  }

  RunResult pack(std::vector<std::string> extra) {
    std::vector<std::string> args = {"pack",    "-dir", "plugin",   "-key",
                                     "key.pem", "-out", "out/p.crx"};
    args.insert(args.end(), extra.begin(), extra.end());
    return runPlugseal(args, dir_.path());
  }

  RunResult python(const std::string& script, const std::string& file) {
    return testing_support::run("/usr/bin/python3", {"-c", script, file}, dir_.path());
  }

  TempDir dir_;
};

TEST_F(PackOutputsTest, WritesTheZipAndTheUpdateManifest) {
  const std::string url = "https://example.com/get?name=p&v='2'";
  const RunResult r =
      pack({"-zip-out", "out/p.zip", "-update-xml", "out/updates.xml", "-codebase", url});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch id;
  ASSERT_TRUE(std::regex_search(r.out, id, std::regex(R"re("extensionId":"([a-p]{32})")re")));
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(R"(\{"crxPath":"out/p.crx",.*"publisherApplied":false,)"
                        R"("updateXmlPath":"out/updates.xml","zipPath":"out/p.zip"\}\n)")))
      << r.out;
  EXPECT_EQ(r.err, "✓ 打包完成: out/p.crx\n  扩展 ID: " + id[1].str() +
                       "\n  ✓ 已写出 zip: out/p.zip\n  ✓ 已写出更新清单: out/updates.xml\n");

  EXPECT_EQ(readText(dir_ / "out/p.zip"), crxtest::archiveOf(readText(dir_ / "out/p.crx")));
  const RunResult listed = python(
      "import sys, zipfile\nprint(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))", "out/p.zip");
  EXPECT_EQ(listed.out, "js/app.js manifest.json\n") << listed.err;

  const RunResult parsed = python(
      "import sys, xml.etree.ElementTree as et\n"
      "root = et.parse(sys.argv[1]).getroot()\n"
      "ns = '{http://www.google.com/update2/response}'\n"
      "check = root.find(ns + 'app/' + ns + 'updatecheck')\n"
      "print(root.tag, root.get('protocol'), root.find(ns + 'app').get('appid'))\n"
      "print(check.get('codebase'))\n"
      "print(check.get('version'))\n",
      "out/updates.xml");
  EXPECT_EQ(parsed.out, "{http://www.google.com/update2/response}gupdate 2.0 " + id[1].str() +
                            "\n" + url + "\n2.0.1\n")
      << parsed.err;
}

// Usage errors, refusals and failures write nothing: no package, no zip, no
// update manifest and no temporary.
TEST_F(PackOutputsTest, FailuresWriteNothing) {
  const struct {
    const char* name;
    std::vector<std::string> extra;
    int status;
    std::string err;
  } cases[] = {
      {"no -codebase", {"-update-xml", "out/u.xml"}, 2, "缺少 -codebase 参数\n"},
      {"no -update-xml", {"-codebase", "https://x/p.crx"}, 2, "缺少 -update-xml 参数\n"},
      {"two outputs in one file",
       {"-zip-out", "./out/p.crx"},
       1,
       "plugseal: -zip-out ./out/p.crx 与 -out out/p.crx 是同一个文件，拒绝覆盖\n"},
      {"an output over a source file",
       {"-update-xml", "plugin/js/app.js", "-codebase", "https://x/p.crx"},
       1,
       "plugseal: -update-xml plugin/js/app.js 指向要打包的源文件 plugin/js/app.js，拒绝覆盖\n"},
      {"an output over the key",
       {"-zip-out", "key.pem"},
       1,
       "plugseal: -zip-out key.pem 指向开发者私钥 key.pem，拒绝覆盖\n"},
      {"an unwritable zip",
       {"-zip-out", "nowhere/p.zip"},
       1,
       "plugseal: open nowhere/p.zip: No such file or directory\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = pack(c.extra);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(readText(dir_ / "plugin/js/app.js"), std::string(5000, 'z'));

  writeText(dir_ / "plugin/manifest.json", R"({"name":"self","version":2})");
  const RunResult r = pack({"-update-xml", "out/u.xml", "-codebase", "https://x/p.crx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: plugin/manifest.json 里没有字符串 \"version\"，无法写出更新清单\n");
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{});
}

}  // namespace
