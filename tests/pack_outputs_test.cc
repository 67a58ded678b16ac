// pack -zip-out and -update-xml: the store upload and the self-hosting
// update manifest, written with the package all or none.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/crx_builder.h"
#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"

namespace {

namespace fs = std::filesystem;
using testing_support::namesIn;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::writeText;

class PackOutputsTest : public testing::Test {
 protected:
  PackOutputsTest() {
    dir_.writePlugin(R"({"name":"self","version":"2.0.1","manifest_version":3})",
                     {{"js/app.js", std::string(5000, 'z')}});
    fs::create_directories(dir_ / "out");
    EXPECT_EQ(dir_.keygen().status, 0);
  }

  RunResult pack(const std::vector<std::string>& extra) { return dir_.pack("out/p.crx", extra); }

  // plugseal (or the program that `args` begins with, by its full path)
  // run by bash with standard output sent to `stdoutTo`; the status is
  // plugseal's also at the head of a pipe.
  RunResult throughShell(const std::vector<std::string>& args, const std::string& stdoutTo) {
    const bool program = !args.empty() && args.front().starts_with("/");
    const std::string plugseal = testing_support::plugsealProgram();
    std::string command = program ? "" : "'" + plugseal + "'";
    for (const std::string& arg : args) command += " '" + arg + "'";
    return dir_.run("/bin/bash", {"-o", "pipefail", "-c", command + " " + stdoutTo});
  }

  RunResult python(const std::string& script, const std::string& file) {
    return dir_.run("/usr/bin/python3", {"-c", script, file});
  }

  PluginFolder dir_;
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

// The sanitizer options for a program run under strace: LeakSanitizer
// cannot work under ptrace and would fail the run at its exit.
std::string leaksNotCheckedUnderPtrace() {
  const char* given = std::getenv("ASAN_OPTIONS");
  std::string options = given ? std::string(given) + ":" : "";
  return "ASAN_OPTIONS=" + options + "detect_leaks=0";
}

// The update manifest must never announce a package that is not there
// yet: it is put in place (renamed over its target, or written where it
// cannot be replaced) only after the package and the zip.
TEST_F(PackOutputsTest, PublishesTheUpdateManifestLast) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  if (::access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "no strace";
  const struct {
    const char* name;
    std::string updateXml;
    std::string published;  // how strace shows the update manifest put in place
  } cases[] = {
      {"a file", "out/u.xml", R"(, "out/u.xml") = 0)"},
      {"a pipe", "/dev/fd/3", R"(openat(AT_FDCWD, "/dev/fd/3", O_WRONLY)"},
  };
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    const RunResult r = throughShell({"/usr/bin/env",
                                      leaksNotCheckedUnderPtrace(),
                                      "/usr/bin/strace",
                                      "-f",
                                      "-qq",
                                      "-o",
                                      "trace.log",
                                      "-e",
                                      "trace=rename,openat",
                                      testing_support::plugsealProgram(),
                                      "pack",
                                      "-dir",
                                      "plugin",
                                      "-key",
                                      "key.pem",
                                      "-out",
                                      "out/p.crx",
                                      "-zip-out",
                                      "out/p.zip",
                                      "-update-xml",
                                      c.updateXml,
                                      "-codebase",
                                      "https://x/p.crx"},
                                     "3>&1 >/dev/null");
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const std::string trace = readText(dir_ / "trace.log");
    const size_t package = trace.find(R"(, "out/p.crx") = 0)");
    const size_t zip = trace.find(R"(, "out/p.zip") = 0)");
    const size_t manifest = trace.find(c.published);
    ASSERT_NE(manifest, std::string::npos) << c.name << ": " << trace;
    EXPECT_LT(package, manifest) << c.name << ": " << trace;
    EXPECT_LT(zip, manifest) << c.name << ": " << trace;
  }
}

// Faults found by trying odd values and outputs: each run is refused
// before anything is written. `out` holds what the run left there: the
// links made before it, and a file that standard output was sent to,
// still empty.
TEST_F(PackOutputsTest, RefusedBeforeAnythingIsWritten) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX links and pipes";
  const std::string xml = "-update-xml";
  const std::string url = "-codebase";
  const std::string cannot = "，无法写出更新清单\n";
  const std::string badVersion = "plugseal: plugin/manifest.json 的 \"version\" 是 ";
  const std::string format =
      "，不是浏览器接受的版本号（一到四个以 . 分隔的 0 到 65535 的整数，不带前导零）" + cannot;
  const struct {
    const char* name;
    std::string manifest;                                    // "" for the usual one
    std::vector<std::string> options;                        // after -dir and -key
    std::vector<std::pair<std::string, std::string>> links;  // made in out/ first
    std::string stdoutTo;  // a shell redirection of standard output
    int status;
    std::string err;
    std::vector<std::string> left;  // in out/
  } cases[] = {
      {"codebase not UTF-8",
       "",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/\xff.crx"},
       {},
       "",
       2,
       "-codebase 不是有效的 UTF-8: https://x/\\xff.crx\n",
       {}},
      {"codebase with an encoded surrogate",
       "",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/\xed\xa0\x80.crx"},
       {},
       "",
       2,
       "-codebase 不是有效的 UTF-8: https://x/\\xed\\xa0\\x80.crx\n",
       {}},
      {"codebase with an overlong form",
       "",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/\xc0\xaf.crx"},
       {},
       "",
       2,
       "-codebase 不是有效的 UTF-8: https://x/\\xc0\\xaf.crx\n",
       {}},
      {"codebase with U+FFFE",
       "",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/\xef\xbf\xbe.crx"},
       {},
       "",
       2,
       "-codebase 含有 XML 不能容纳的字符 U+FFFE: https://x/\xef\xbf\xbe.crx\n",
       {}},
      {"codebase with U+FFFF",
       "",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/\xef\xbf\xbf.crx"},
       {},
       "",
       2,
       "-codebase 含有 XML 不能容纳的字符 U+FFFF: https://x/\xef\xbf\xbf.crx\n",
       {}},
      {"codebase not a URL",
       "",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "not a url"},
       {},
       "",
       2,
       "-codebase 必须是以 http:// 或 https:// 开头的完整网址: not a url\n",
       {}},
      {"version with U+FFFE",
       R"({"version":"1\ufffe"})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\"1\xef\xbf\xbe\"" + format,
       {}},
      {"version 1.0beta",
       R"({"version":"1.0beta"})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\"1.0beta\"" + format,
       {}},
      {"version of five parts",
       R"({"version":"1.2.3.4.5"})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\"1.2.3.4.5\"" + format,
       {}},
      {"version with a leading zero",
       R"({"version":"01.0"})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\"01.0\"" + format,
       {}},
      {"version above 65535",
       R"({"version":"99999.1"})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\"99999.1\"" + format,
       {}},
      {"empty version",
       R"({"version":""})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\"\"" + format,
       {}},
      {"version after a blank",
       R"({"version":" 1.0"})",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       badVersion + "\" 1.0\"" + format,
       {}},
      {"manifest that is not JSON",
       R"({"name":"self",)",
       {"-out", "out/p.crx", xml, "out/u.xml", url, "https://x/p.crx"},
       {},
       "",
       1,
       "plugseal: plugin/manifest.json 不能按 JSON 读取（第 1 行第 16 列: 意外的文本结尾）" +
           cannot,
       {}},
      {"zip through a link to the package yet to be",
       "",
       {"-out", "out/p.crx", "-zip-out", "out/lnk"},
       {{"lnk", "p.crx"}},
       "",
       1,
       "plugseal: -zip-out out/lnk 与 -out out/p.crx 是同一个文件，拒绝覆盖\n",
       {"lnk"}},
      {"update manifest through two links to the zip yet to be",
       "",
       {"-out", "out/p.crx", "-zip-out", "out/p.zip", xml, "out/lnk2", url, "https://x/p.crx"},
       {{"lnk", "p.zip"}, {"lnk2", "lnk"}},
       "",
       1,
       "plugseal: -update-xml out/lnk2 与 -zip-out out/p.zip 是同一个文件，拒绝覆盖\n",
       {"lnk", "lnk2"}},
      {"package into the file standard output goes to",
       "",
       {"-out", "out/s.crx"},
       {},
       "> out/s.crx",
       1,
       "plugseal: -out out/s.crx 与标准输出是同一个文件，拒绝覆盖\n",
       {"s.crx"}},
      {"package into the pipe of standard output",
       "",
       {"-out", "/dev/stdout"},
       {},
       "| cat",
       1,
       "plugseal: -out /dev/stdout 与标准输出是同一个管道，拒绝写入\n",
       {}},
      {"zip into the pipe of standard output",
       "",
       {"-out", "out/p.crx", "-zip-out", "/dev/fd/1"},
       {},
       "| cat",
       1,
       "plugseal: -zip-out /dev/fd/1 与标准输出是同一个管道，拒绝写入\n",
       {}},
  };
  const std::string usualManifest = readText(dir_ / "plugin/manifest.json");
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir_ / ("out/" + name));
    writeText(dir_ / "plugin/manifest.json", c.manifest.empty() ? usualManifest : c.manifest);
    std::vector<std::string> args = {"pack", "-dir", "plugin", "-key", "key.pem"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = c.stdoutTo.empty() ? dir_.plugseal(args) : throughShell(args, c.stdoutTo);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(namesIn(dir_ / "out"), c.left) << c.name;
    for (const std::string& name : c.left) {
      const std::string path = dir_ / ("out/" + name);
      if (!fs::is_symlink(path)) {
        EXPECT_EQ(readText(path), "") << c.name;
      }
    }
  }
}

}  // namespace
