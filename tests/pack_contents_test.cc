// What goes into a package, through the built binaries: exclusions on pack
// and on crxverify -src, the warnings about what looks wrong, -strict,
// -set-version, and files that are not regular files.

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/plugin_folder.h"
#include "tests/support/run_binary.h"
#include "tests/support/test_keys.h"

namespace {

namespace fs = std::filesystem;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunOptions;
using testing_support::RunResult;

// Long enough for any run here; a run that blocks is killed and fails.
constexpr unsigned kTimeout = 60;

// Has all the members pack warns about when they are missing, so a test that keeps this manifest
// sees only the warnings it provokes itself.
constexpr const char* kManifest = R"({"name":"c","version":"1.0","manifest_version":3})";
// Each test generates its own key, so the ID differs from run to run; withoutId puts the same
// placeholder into the real output before the two are compared.
constexpr const char* kDone = "✓ 打包完成: out.crx\n  扩展 ID: <ID>\n";

class PackContentsTest : public testing::Test {
 protected:
  // Every test starts from a fresh folder with a two-file plug-in and a key. The check is an
  // EXPECT because gtest's ASSERT macros return from the function, which a constructor does not
  // allow.
  PackContentsTest() {
    dir_.writePlugin(kManifest, {{"app.js", "app();\n"}});
    EXPECT_EQ(dir_.keygen({.timeoutSeconds = kTimeout}).status, 0);
  }

  void put(const std::string& key, const std::string& text) { dir_.put(key, text); }

  static std::string plugseal() { return testing_support::plugsealProgram(); }
  static std::string crxverify() { return testing_support::crxverifyProgram(); }

  // Every run here has the time limit.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                RunOptions options = {}) {
    // Set after the caller's options arrive, so it overrides any limit given there.
    options.timeoutSeconds = kTimeout;
    return dir_.run(program, args, std::move(options));
  }

  RunResult pack(const std::vector<std::string>& extra, RunOptions options = {}) {
    options.timeoutSeconds = kTimeout;
    return dir_.pack("out.crx", extra, std::move(options));
  }

  // The archive's entry names, one per line, or "<no package>".
  std::string entries() { return testing_support::entryNamesOf(dir_ / "out.crx"); }

  // Replaces each run of 32 letters from "a" to "p", the form of an extension ID, so texts with
  // different keys compare equal.
  static std::string withoutId(const std::string& err) {
    return std::regex_replace(err, std::regex("[a-p]{32}"), "<ID>");
  }

  PluginFolder dir_;
};

TEST_F(PackContentsTest, ExcludesWhatTheUserLeavesOut) {
  put("plugin/app.js.map", "{}");
  put("plugin/lib/keep.map", "{}");
  put("plugin/node_modules/.bin/tool", "#!/bin/sh\n");
  put("plugin/dist/last.zip", "PK");
  put("plugin/.git/HEAD", "ref: refs/heads/main\n");
  // The lines end in CRLF, so a carriage return kept as part of a pattern would stop it matching.
  // "!keep.map" brings back the lib/keep.map that "*.map" takes out, while app.js.map stays out.
  put("rules.txt", "# build output\r\ndist/\r\n*.map\r\n!keep.map\r\n");
  const RunResult r =
      pack({"-exclude", "node_modules/", "-exclude-from", "rules.txt", "-exclude", ".git/"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutId(r.err), kDone);
  // dist/ and *.map come from the file, node_modules/ and .git/ from the command line, so this
  // list is right only if both sources were applied.
  EXPECT_EQ(entries(), "app.js\nlib/keep.map\nmanifest.json\n");

  // crxverify -src sees the tree as pack saw it only with the same rules.
  const RunResult unlike = run(crxverify(), {"-src", "plugin", "out.crx"});
  EXPECT_EQ(unlike.status, 1);
  EXPECT_NE(unlike.out.find(R"("matched":false)"), std::string::npos) << unlike.out;
  // The same rules as for pack, but with the pattern file first and one option in its "-exclude="
  // form: neither changes the result.
  const RunResult like =
      run(crxverify(), {"-src", "plugin", "-exclude-from", "rules.txt", "-exclude=node_modules/",
                        "-exclude", ".git/", "out.crx"});
  EXPECT_EQ(like.status, 0) << like.err;
  EXPECT_NE(like.out.find(R"("matched":true)"), std::string::npos) << like.out;
}

// "./" in front of a pattern ties it to the top, as typed by a shell's
// completion, in pack and in crxverify -src alike; a pattern that matched
// nothing warns, and so fails a strict run.
TEST_F(PackContentsTest, DotSlashTiesAPatternToTheTop) {
  // Two folders of the same name at different depths: only the top one may go, and
  // lib/node_modules must stay in the package.
  put("plugin/node_modules/m/index.js", "m");
  put("plugin/lib/node_modules/keep.js", "k");
  // With -strict, status 0 also shows that the pattern counted as matched, since an unmatched one
  // is a warning.
  const RunResult r = pack({"-exclude", "./node_modules/", "-strict"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutId(r.err), kDone);
  EXPECT_EQ(entries(), "app.js\nlib/node_modules/keep.js\nmanifest.json\n");
  const RunResult verified =
      run(crxverify(), {"-src", "plugin", "-exclude", "./node_modules/", "out.crx"});
  EXPECT_EQ(verified.status, 0) << verified.err << verified.out;

  // The warning repeats the pattern as typed, "./" included, and -strict turns that single warning
  // into status 1.
  const RunResult unmatched = pack({"-exclude", "./missing/", "-strict"});
  EXPECT_EQ(unmatched.status, 1);
  EXPECT_EQ(unmatched.err,
            "⚠️  -exclude ./missing/ "
            "没有匹配到任何文件或目录，什么也没有排除。\n"
            "plugseal: 有 1 条警告，按 -strict 没有写出任何文件\n");
}

// A pattern longer than any real one is refused before anything is read:
// on the command line as a usage error, in a pattern file as a failure
// that names the file and the line.
TEST_F(PackContentsTest, APatternHasABoundedLength) {
  // One "*" and 4096 "[" make 4097 bytes, one more than the limit.
  const std::string tooLong = "*" + std::string(4096, '[');
  put("long.txt", "# fine\nok\n" + tooLong + "\n");
  // Status 2 marks the bad command line, status 1 the bad file. The crxverify case names none.crx,
  // which does not exist: the error must still be about the pattern, so the check comes before the
  // package is opened.
  const struct {
    std::string program;
    std::vector<std::string> args;
    int status;
    std::string err;
  } cases[] = {
      {plugseal(),
       {"pack", "-dir", "plugin", "-key", "key.pem", "-out", "out.crx", "-exclude", tooLong},
       2,
       "-exclude 的模式长 4097 字节，超过上限 4096 字节\n"},
      {crxverify(),
       {"-src", "plugin", "-exclude", tooLong, "none.crx"},
       2,
       "-exclude 的模式长 4097 字节，超过上限 4096 字节\n"},
      {plugseal(),
       {"pack", "-dir", "plugin", "-key", "key.pem", "-out", "out.crx", "-exclude-from",
        "long.txt"},
       1,
       "plugseal: 读排除规则文件: long.txt: 第 3 行: 模式长 4097 字节，超过上限 4096 字节\n"},
  };
  for (const auto& c : cases) {
    const RunResult r = run(c.program, c.args);
    EXPECT_EQ(r.status, c.status) << c.args.back();
    EXPECT_EQ(r.err, c.err);
    EXPECT_EQ(r.out, "");
    EXPECT_FALSE(fs::exists(dir_ / "out.crx"));
  }
}

// An excluded folder is never entered: one that cannot be listed fails
// nothing.
TEST_F(PackContentsTest, NeverEntersAnExcludedFolder) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  put("plugin/private/notes.txt", "x");
  // Mode 0 forbids both listing and entering the folder.
  ASSERT_EQ(chmod((dir_ / "plugin/private").c_str(), 0), 0);
  chmod(dir_.path().c_str(), 0755);
  testing_support::giveToNobody(dir_.path());
  // Root passes permission checks whatever the mode bits say, so the refusal can be seen only in a
  // run without privileges.
  const RunOptions asNobody{.unprivileged = true};
  // This run without exclusions proves that the folder really blocks the walk; otherwise the
  // success below would show nothing.
  const RunResult failed = pack({}, asNobody);
  // Must come before the other checks: this status tells that the program could not be reached by
  // the unprivileged user, not how pack behaved.
  if (failed.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "plugseal: 读目录 plugin: open plugin/private: Permission denied\n");
  const RunResult r = pack({"-exclude", "/private/"}, asNobody);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(entries(), "app.js\nmanifest.json\n");
  // The pattern is written without slashes here and comes before -src, yet has to keep crxverify
  // out of the folder just as "/private/" kept pack out.
  const RunResult verified =
      run(crxverify(), {"-exclude", "private", "-src", "plugin", "out.crx"}, asNobody);
  EXPECT_EQ(verified.status, 0) << verified.err;
}

// A folder that can be listed but not searched: its entries fail as
// looking at them fails, the first in name order, even one that would be
// left out as hidden.
TEST_F(PackContentsTest, FolderThatCannotBeSearchedFailsAtItsFirstEntry) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  // "." sorts before "a", so .hidden is the first entry met. Hidden files are not packed, but the
  // error must name this one, which shows that entries are looked at before hidden names are
  // dropped.
  put("plugin/sealed/.hidden", "x");
  put("plugin/sealed/a.js", "x");
  // Read permission without search permission: the names can be listed, but lstat on any of them
  // is denied.
  ASSERT_EQ(chmod((dir_ / "plugin/sealed").c_str(), 0444), 0);
  chmod(dir_.path().c_str(), 0755);
  testing_support::giveToNobody(dir_.path());
  const RunResult failed = pack({}, RunOptions{.unprivileged = true});
  if (failed.status == testing_support::kUnreachableStatus) GTEST_SKIP() << "binary out of reach";
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err,
            "plugseal: 读目录 plugin: lstat plugin/sealed/.hidden: Permission denied\n");
}

TEST_F(PackContentsTest, PatternFileThatCannotBeReadWritesNothing) {
  // A second output is asked for so that the checks below cover both: the pattern file has to be
  // read before either is written.
  const RunResult r = pack({"-exclude-from", "missing.txt", "-zip-out", "out.zip"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: 读排除规则文件: open missing.txt: No such file or directory\n");
  EXPECT_EQ(r.out, "");
  EXPECT_FALSE(fs::exists(dir_ / "out.crx"));
  EXPECT_FALSE(fs::exists(dir_ / "out.zip"));
  // x.crx does not exist either; the error must be about the pattern file, which is therefore read
  // first.
  const RunResult v = run(crxverify(), {"-src", "plugin", "-exclude-from", "missing.txt", "x.crx"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(v.err, "crxverify: 读排除规则文件: open missing.txt: No such file or directory\n");
  EXPECT_EQ(v.out, "");
}

// Each case changes the plug-in, packs it and compares the whole of standard error, so a missing,
// extra or reordered warning fails.
TEST_F(PackContentsTest, WarnsAfterTheUsualLines) {
  const std::string manifestPath = "⚠️  plugin/manifest.json";
  const struct Case {
    const char* name;
    // May be empty, for a case that changes nothing.
    std::function<void(const PluginFolder&)> setUp;
    std::vector<std::string> extra;
    std::string warnings;  // after kDone
  } cases[] = {
      {"a clean tree", {}, {}, ""},
      {"version-control folders, the outermost once each",
       [](const PluginFolder& d) {
         // The .git nested under .git/modules gets no line of its own, as the outer folder already
         // stands for it. .bzr is not treated as version control and gets the general warning for
         // dot folders, with a file count. The warnings come in path order: .bzr, .git, lib/.hg,
         // lib/.svn.
         d.put("plugin/.git/HEAD", "ref");
         d.put("plugin/.git/modules/x/.git/config", "c");
         d.put("plugin/lib/.svn/entries", "e");
         d.put("plugin/lib/.hg/store", "s");
         d.put("plugin/.bzr/x", "not one of them");
       },
       {},
       "⚠️  plugin/.bzr 是以 . 开头的目录，打包了其中 1 "
       "个文件；不该发布的话请用 "
       "-exclude "
       ".bzr/ 排除。\n"
       "⚠️  plugin/.git 是版本控制目录，已照常打包；不该发布的话请用 "
       "-exclude "
       ".git/ "
       "排除。\n"
       "⚠️  plugin/lib/.hg 是版本控制目录，已照常打包；不该发布的话请用 "
       "-exclude "
       ".hg/ "
       "排除。\n"
       "⚠️  plugin/lib/.svn 是版本控制目录，已照常打包；不该发布的话请用 "
       "-exclude "
       ".svn/ "
       "排除。\n"},
      {"a version-control folder left out, or holding only hidden files",
       [](const PluginFolder& d) {
         // Neither folder puts a file into the package: .git is excluded, and .svn holds only
         // .keep, which is hidden and so not packed. Without a packed file there is no warning.
         d.put("plugin/.git/HEAD", "ref");
         d.put("plugin/lib/.svn/.keep", "");
       },
       {"-exclude", ".git/"},
       ""},
      {"other folders whose names begin with \".\", the outermost once each, with a count",
       [](const PluginFolder& d) {
         // The counts are of packed files at any depth: .vscode has 2, .github has 1 in its
         // workflows folder, and .idea has 1 because .name is hidden. .cache holds only a hidden
         // file and is not mentioned.
         d.put("plugin/.vscode/settings.json", "{}");
         d.put("plugin/.vscode/launch.json", "{}");
         d.put("plugin/.github/workflows/ci.yml", "on: push");
         d.put("plugin/lib/.idea/.name", "hidden files are not packed");
         d.put("plugin/lib/.idea/misc.xml", "<project/>");
         d.put("plugin/lib/.cache/.keep", "nor is a folder of hidden files");
       },
       {},
       "⚠️  plugin/.github 是以 . 开头的目录，打包了其中 1 "
       "个文件；不该发布的话请用 "
       "-exclude "
       ".github/ 排除。\n"
       "⚠️  plugin/.vscode 是以 . 开头的目录，打包了其中 2 "
       "个文件；不该发布的话请用 "
       "-exclude "
       ".vscode/ 排除。\n"
       "⚠️  plugin/lib/.idea 是以 . 开头的目录，打包了其中 1 "
       "个文件；不该发布的话请用 "
       "-exclude "
       ".idea/ 排除。\n"},
      {"patterns that matched nothing, as typed, after the other warnings",
       [](const PluginFolder& d) {
         d.put("plugin/.vscode/settings.json", "{}");
         d.put("plugin/.env", "hidden, yet a pattern that names it matches");
         d.put("rules.txt", "# nothing here\n*.map\n\n.env\n/dist/\n");
       },
       {"-exclude-from", "rules.txt", "-exclude", "./app.js", "-exclude", "nothing-here "},
       "⚠️  plugin/.vscode 是以 . 开头的目录，打包了其中 1 "
       "个文件；不该发布的话请用 "
       "-exclude "
       ".vscode/ 排除。\n"
       "⚠️  rules.txt 第 2 行的 *.map "
       "没有匹配到任何文件或目录，什么也没有排除。\n"
       "⚠️  rules.txt 第 5 行的 /dist/ "
       "没有匹配到任何文件或目录，什么也没有排除。\n"
       "⚠️  -exclude nothing-here  "
       "没有匹配到任何文件或目录，什么也没有排除。\n"},
      {"a manifest with a byte-order mark",
       [](const PluginFolder& d) { d.put("plugin/manifest.json", "\xEF\xBB\xBF{}"); },
       {},
       manifestPath +
           " 不能按 JSON 读取（第 1 行第 1 列: UTF-8 字节顺序标记（BOM）），公钥没有写入其 "
           "\"key\" 成员；已按原样打包。\n"},
      {"a manifest that is JSON but not an object",
       [](const PluginFolder& d) { d.put("plugin/manifest.json", "[1]"); },
       {},
       manifestPath + " 不是 JSON 对象，公钥没有写入其 \"key\" 成员；已按原样打包。\n"},
      {"members missing or malformed",
       [](const PluginFolder& d) {
         // Three faults, reported in the order name, version, manifest_version: the name is
         // missing, "1.0.01" has a leading zero in its last part, and 1 is neither 2 nor 3.
         d.put("plugin/manifest.json", R"({"version":"1.0.01","manifest_version":1})");
       },
       {},
       manifestPath + " 里没有字符串 \"name\"，浏览器不会接受这个插件。\n" + manifestPath +
           " 的 \"version\" 是 \"1.0.01\"，不是浏览器接受的版本号（一到四个以 . 分隔的 0 到 "
           "65535 的整数，不带前导零）。\n" +
           manifestPath + " 的 \"manifest_version\" 是 1，应为 2 或 3。\n"},
      {"no version, no manifest_version",
       [](const PluginFolder& d) { d.put("plugin/manifest.json", R"({"name":"c"})"); },
       {},
       manifestPath + " 里没有 \"version\"，浏览器不会接受这个插件。\n" + manifestPath +
           " 里没有 \"manifest_version\"（应为 2 或 3），浏览器不会接受这个插件。\n"},
      {"files named but not packed, after exclusions",
       [](const PluginFolder& d) {
         // "/icons/16.png" is looked up from the top of the package and found, so only
         // icons/48.png is reported. sw.js exists on disk but is excluded, so it counts as
         // missing: the check is against what was packed, not the source folder.
         d.put("plugin/manifest.json", R"({"name":"__MSG_n__","version":"1","manifest_version":3,)"
                                       R"("icons":{"16":"/icons/16.png","48":"icons/48.png"},)"
                                       R"("background":{"service_worker":"sw.js"}})");
         d.put("plugin/icons/16.png", "png");
         d.put("plugin/sw.js", "sw");
       },
       {"-exclude", "sw.js"},
       manifestPath + " 的 \"icons\" 指向 icons/48.png，包里没有这个文件。\n" + manifestPath +
           " 的 \"background.service_worker\" 指向 sw.js，包里没有这个文件。\n" + manifestPath +
           " 的 \"name\" 用了 __MSG_n__，但没有 \"default_locale\"，它不会被替换。\n"},
  };
  // All cases share one folder, so each first restores the manifest and removes the folders
  // earlier cases made. A new case that writes to another folder must add it to this list, or its
  // warnings leak into later cases. The .env left behind does no harm, as hidden files are not
  // packed and cause no warning.
  for (const Case& c : cases) {
    put("plugin/manifest.json", kManifest);
    for (const char* folder : {".git", "lib", ".vscode", ".github", ".bzr"}) {
      fs::remove_all(dir_ / (std::string("plugin/") + folder));
    }
    // Calling an empty std::function would throw std::bad_function_call.
    if (c.setUp) c.setUp(dir_);
    const RunResult r = pack(c.extra);
    // Without -strict a warning leaves the status at 0, and the package and its summary are still
    // produced.
    EXPECT_EQ(r.status, 0) << c.name;
    EXPECT_EQ(withoutId(r.err), kDone + c.warnings) << c.name;
    EXPECT_TRUE(r.out.starts_with(R"({"crxPath":"out.crx",)")) << c.name << ": " << r.out;
  }
}

TEST_F(PackContentsTest, StrictWritesNothingAfterAWarning) {
  put("out.crx", "the last package");
  // The two sources of warnings, a version-control folder and a private key in a text file, give
  // the count of 2 in the fatal line.
  put("plugin/.git/HEAD", "ref");
  put("plugin/notes.txt", testkeys::ecPkcs8Pem("P-256"));
  const std::vector<std::string> outputs = {"-zip-out", "out.zip",   "-update-xml",
                                            "out.xml",  "-codebase", "https://example.com/out.crx"};
  // The two runs differ only in -strict, so their warnings can be compared word for word.
  std::vector<std::string> strict = outputs;
  strict.push_back("-strict");
  const RunResult withheld = pack(strict);
  EXPECT_EQ(withheld.status, 1);
  EXPECT_EQ(withheld.out, "");
  const RunResult warned = pack(outputs);
  ASSERT_EQ(warned.status, 0) << warned.err;
  // The same warnings, then the fatal line, and none of the usual lines.
  const size_t firstWarning = warned.err.find("⚠️");
  ASSERT_NE(firstWarning, std::string::npos) << warned.err;
  // Cutting at the first warning removes the usual lines, which come before all warnings. What
  // remains must be exactly what the strict run printed ahead of its fatal line.
  EXPECT_EQ(withheld.err, warned.err.substr(firstWarning) +
                              "plugseal: 有 2 条警告，按 -strict 没有写出任何文件\n");

  // The run without -strict wrote all three outputs. They are removed or put back so that whatever
  // the next strict run writes can be told apart.
  fs::remove(dir_ / "out.zip");
  fs::remove(dir_ / "out.xml");
  put("out.crx", "the last package");
  EXPECT_EQ(pack(strict).status, 1);
  EXPECT_EQ(readText(dir_ / "out.crx"), "the last package");
  EXPECT_FALSE(fs::exists(dir_ / "out.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "out.xml"));

  // With both causes gone the same flag lets the package through.
  fs::remove_all(dir_ / "plugin/.git");
  fs::remove(dir_ / "plugin/notes.txt");
  const RunResult clean = pack({"-strict"});
  EXPECT_EQ(clean.status, 0) << clean.err;
  EXPECT_EQ(withoutId(clean.err), kDone);
  EXPECT_EQ(entries(), "app.js\nmanifest.json\n");
}

TEST_F(PackContentsTest, SetVersionStampsThePackedManifestOnly) {
  // Has no "version", so stamping has to add the member, not just replace a value.
  put("plugin/manifest.json", R"({"name":"c","manifest_version":3})");
  const RunResult r = pack({"-set-version", "2.10.0.7", "-update-xml", "out.xml", "-codebase",
                            "https://example.com/out.crx"});
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(withoutId(r.err), std::string(kDone) + "  ✓ 已写出更新清单: out.xml\n");
  // The source manifest stays byte for byte as it was: only the packed copy is stamped.
  EXPECT_EQ(readText(dir_ / "plugin/manifest.json"), R"({"name":"c","manifest_version":3})");
  // A CRX file holds its header length as a little-endian number in bytes 8 to 11, and the ZIP
  // archive starts at 12 plus that length. The script copies the archive to a.zip, then prints the
  // version and the sorted member names of the packed manifest.
  const RunResult packed = testing_support::run(
      "/usr/bin/python3",
      {"-c",
       "import sys, json, zipfile\n"
       "d = open(sys.argv[1], 'rb').read(); h = int.from_bytes(d[8:12], 'little')\n"
       "open(sys.argv[2], 'wb').write(d[12 + h:])\n"
       "m = json.loads(zipfile.ZipFile(sys.argv[2]).read('manifest.json'))\n"
       "print(m['version'], sorted(m))",
       dir_ / "out.crx", dir_ / "a.zip"});
  // "key" and "version" are the two members pack added to the source's "name" and
  // "manifest_version".
  EXPECT_EQ(packed.out, "2.10.0.7 ['key', 'manifest_version', 'name', 'version']\n") << packed.err;
  EXPECT_NE(readText(dir_ / "out.xml").find("version='2.10.0.7'"), std::string::npos);

  const std::string usage =
      "-set-version 必须是浏览器的版本号格式（一到四个以 . 分隔的 0 到 65535 "
      "的整数，不带前导零）: ";
  // In turn: a leading zero, five parts, a number above 65535, a letter, an empty last part and a
  // leading space. Each is a usage error that repeats the value as typed.
  for (const std::string bad : {"1.02", "1.2.3.4.5", "65536", "v1", "1.", " 1"}) {
    const RunResult refused = pack({"-set-version", bad});
    EXPECT_EQ(refused.status, 2) << bad;
    EXPECT_EQ(refused.err, usage + bad + "\n");
  }
  // Without -set-version such a manifest only causes a warning and is packed as it is. Here there
  // is no object to write the version into, so pack fails.
  put("plugin/manifest.json", "[]");
  const RunResult notObject = pack({"-set-version", "1"});
  EXPECT_EQ(notObject.status, 1);
  EXPECT_EQ(
      notObject.err,
      "plugseal: plugin/manifest.json 不是 JSON 对象，无法按 -set-version 写入 \"version\"\n");
  // The trailing comma is character 12, so the brace that may not follow it is at column 13, as
  // the error says.
  put("plugin/manifest.json", "{\"name\":\"c\",}");
  const RunResult notJson = pack({"-set-version", "1"});
  EXPECT_EQ(notJson.status, 1);
  EXPECT_EQ(notJson.err,
            "plugseal: plugin/manifest.json 不能按 JSON 读取（第 1 行第 13 列: 意外的 “}”），"
            "无法按 -set-version 写入 \"version\"\n");
}

// A named pipe would block the read for ever; it fails the walk unopened,
// also reached through a link, in pack and in crxverify -src.
TEST_F(PackContentsTest, NamedPipeFailsTheWalk) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX only";
  // A good package is made first, so that the comparison below can show that the failed run left
  // it untouched.
  ASSERT_EQ(pack({}).status, 0);
  const std::string good = readText(dir_ / "out.crx");
  ASSERT_EQ(mkfifo((dir_ / "fifo").c_str(), 0644), 0);
  // A relative link target is resolved from the link's own folder, so this reaches the pipe beside
  // plugin, outside the tree. The error names the link, the path the walk met.
  fs::create_symlink("../fifo", dir_ / "plugin/link.js");
  const RunResult r = pack({});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: 读目录 plugin: open plugin/link.js: 不是普通文件（命名管道）\n");
  EXPECT_EQ(readText(dir_ / "out.crx"), good);
  const RunResult v = run(crxverify(), {"-src", "plugin", "out.crx"});
  EXPECT_EQ(v.status, 1);
  EXPECT_EQ(
      v.err,
      "crxverify: 无法与源码比较: 读目录 plugin: open plugin/link.js: 不是普通文件（命名管道）\n");

  // The link has to go first: it sorts before "pipe" and would fail the walk ahead of it.
  fs::remove(dir_ / "plugin/link.js");
  ASSERT_EQ(mkfifo((dir_ / "plugin/pipe").c_str(), 0644), 0);
  EXPECT_EQ(pack({}).err, "plugseal: 读目录 plugin: open plugin/pipe: 不是普通文件（命名管道）\n");
  // Skipped or excluded, it is never looked at.
  EXPECT_EQ(pack({"-exclude", "pipe"}).status, 0);
  // The leading dot makes the pipe a hidden file, which is skipped without any pattern.
  fs::rename(dir_ / "plugin/pipe", dir_ / "plugin/.pipe");
  EXPECT_EQ(pack({}).status, 0);
}

}  // namespace
