// pack -zip-out and -update-xml: the store upload and the self-hosting
// update manifest, written with the package all or none.

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <regex>
#include <sstream>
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

// Runs the built packer on a small plugin folder and checks the two optional outputs beside the
// package: a zip for the stores and an XML update manifest. The fixture's constructor lays out the
// plugin, an empty out/ folder and a key, so a test body can pack at once. Tests start pack
// directly, or through bash where descriptors, pipes or a tracer are needed, then judge the exit
// status, both output streams and the names left in out/. Python's zipfile and ElementTree read
// the results, so the formats are checked by a reader independent of the packer.
class PackOutputsTest : public testing::Test {
 protected:
  // A failed keygen is reported by EXPECT because a constructor cannot use ASSERT, which returns
  // from the function; the test body therefore still runs after such a failure.
  PackOutputsTest() {
    // Later tests rely on these values: version 2.0.1 is expected in the update manifest, and the
    // 5000 z's are compared again to show that a refused run left the source file alone.
    dir_.writePlugin(R"({"name":"self","version":"2.0.1","manifest_version":3})",
                     {{"js/app.js", std::string(5000, 'z')}});
    // The outputs have a folder of their own, so listing out/ shows what a run left without the
    // plugin, the key or a trace log among the names.
    fs::create_directories(dir_ / "out");
    EXPECT_EQ(dir_.keygen().status, 0);
  }

  RunResult pack(const std::vector<std::string>& extra) { return dir_.pack("out/p.crx", extra); }

  // plugseal (or the program that `args` begins with, by its full path)
  // run by bash with standard output sent to `stdoutTo`; the status is
  // plugseal's also at the head of a pipe.
  RunResult throughShell(const std::vector<std::string>& args, const std::string& stdoutTo) {
    // The empty check comes first because front() on an empty vector is undefined. A leading slash
    // means the arguments name their own program; {"pack", "-dir"} instead becomes 'PLUGSEAL'
    // 'pack' '-dir', with the full path of plugseal in front.
    const bool program = !args.empty() && args.front().starts_with("/");
    const std::string plugseal = testing_support::plugsealProgram();
    std::string command = program ? "" : "'" + plugseal + "'";
    // Single quotes keep bash from acting on blanks, dollar signs or ampersands in an argument. An
    // argument must not hold a single quote itself, as that would end the quoting.
    for (const std::string& arg : args) command += " '" + arg + "'";
    // With pipefail, a pipeline returns the last nonzero status in it, so a refusal with status 1
    // is seen through "| cat" even though cat exits with 0. The redirection is appended unquoted
    // so that bash interprets it.
    return dir_.run("/bin/bash", {"-o", "pipefail", "-c", command + " " + stdoutTo});
  }

  // With -c, sys.argv[0] is "-c" itself, so the scripts find `file` at sys.argv[1].
  RunResult python(const std::string& script, const std::string& file) {
    return dir_.run("/usr/bin/python3", {"-c", script, file});
  }

  // GoogleTest builds a new fixture object for each test, so files written or overwritten by one
  // test are not seen by the next.
  PluginFolder dir_;
};

TEST_F(PackOutputsTest, WritesTheZipAndTheUpdateManifest) {
  // The ampersand and the quotes cannot all stand unescaped in an XML attribute. The test gets the
  // same URL back from an XML parser, which shows that the escaping undoes exactly.
  const std::string url = "https://example.com/get?name=p&v='2'";
  const RunResult r =
      pack({"-zip-out", "out/p.zip", "-update-xml", "out/updates.xml", "-codebase", url});
  ASSERT_EQ(r.status, 0) << r.err;
  std::smatch id;
  // An extension ID is 32 letters from a to p. The captured one is used again below, so the
  // summary, the messages and the appid of the update manifest must agree. The raw string needs
  // the delimiter "re" because the pattern contains a parenthesis followed by a quote, which would
  // end a plain one.
  ASSERT_TRUE(std::regex_search(r.out, id, std::regex(R"re("extensionId":"([a-p]{32})")re")));
  // regex_match has to cover the whole of standard output, and a dot does not match a line break,
  // so the summary must be one JSON line with these members last and in this order.
  EXPECT_TRUE(std::regex_match(
      r.out, std::regex(R"(\{"crxPath":"out/p.crx",.*"publisherApplied":false,)"
                        R"("updateXmlPath":"out/updates.xml","zipPath":"out/p.zip"\}\n)")))
      << r.out;
  EXPECT_EQ(r.err, "✓ 打包完成: out/p.crx\n  扩展 ID: " + id[1].str() +
                       "\n  ✓ 已写出上传商店用的 zip（manifest.json 不含 \"key\"）: out/p.zip"
                       "\n  ✓ 已写出更新清单: out/updates.xml\n");

  // namelist() gives the entries in the order of the central directory, so this fixes their order
  // as well as their names.
  const RunResult listed = python(
      "import sys, zipfile\nprint(' '.join(zipfile.ZipFile(sys.argv[1]).namelist()))", "out/p.zip");
  EXPECT_EQ(listed.out, "js/app.js manifest.json\n") << listed.err;

  // ElementTree spells an element name as {namespace}name, so the searches need the prefix;
  // without it find() would return None. The attributes carry no namespace and are asked for by
  // their bare names.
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

// Each entry of a package's archive or of a zip (the file named last) as
// "NAME SHA256" of its whole record (local header, compressed data, data
// descriptor), in the archive's order, after Python's zipfile has checked
// every CRC; then the text of manifest.json.
constexpr const char* kDumpArchive = R"(
import hashlib, io, sys, zipfile
data = open(sys.argv[1], 'rb').read()
if data[:4] == b'Cr24':
    data = data[12 + int.from_bytes(data[8:12], 'little'):]
with zipfile.ZipFile(io.BytesIO(data)) as z:
    assert z.testzip() is None
    for info in z.infolist():
        at = info.header_offset
        name = int.from_bytes(data[at + 26:at + 28], 'little')
        extra = int.from_bytes(data[at + 28:at + 30], 'little')
        end = at + 30 + name + extra + info.compress_size + 16
        print(info.filename, hashlib.sha256(data[at:end]).hexdigest())
    sys.stdout.write(z.read('manifest.json').decode())
)";

// What kDumpArchive prints, taken apart: one line for each entry, then the manifest as the last
// line. This works only for a manifest that is a single line of text.
struct ArchiveDump {
  std::vector<std::string> records;  // "NAME SHA256", in order
  std::string manifest;
};

// The manifest of `dump` with the member `"key":"KEY"` and a comma beside it
// taken out.
std::string withoutKeyMember(std::string manifest, const std::string& key) {
  // The forms with a comma are tried before the bare member, so no stray comma stays behind.
  // {"key":"K","name":"s"} matches the first form and {"name":"s","key":"K"} the second, and both
  // become {"name":"s"}; the bare form serves an object with no other member.
  const std::string member = "\"key\":\"" + key + "\"";
  for (const std::string& form : {member + ",", "," + member, member}) {
    if (const size_t at = manifest.find(form); at != std::string::npos) {
      return manifest.erase(at, form.size());
    }
  }
  // Without a match the text comes back unchanged and nothing is reported here; it is for the
  // caller's comparisons to notice that the key was not there.
  return manifest;
}

// Takes the key out of the JSON summary on standard output, or gives "" if there is none. The
// value is used as spelled, without undoing JSON escapes, since it is then searched for literally
// in the manifest.
std::string manifestKeyIn(const std::string& summary) {
  std::smatch key;
  return std::regex_search(summary, key, std::regex(R"re("manifestKey":"([^"]+)")re"))
             ? key[1].str()
             : "";
}

// The zip is the package's archive with its manifest less the "key"
// member: the same entries in the same order, each the very same record
// but manifest.json, which the stores take. A manifest that is not a JSON
// object is as packed, and the zip then the archive itself.
TEST_F(PackOutputsTest, TheZipIsThePackagesArchiveWithoutTheKey) {
  const std::string usual = R"({"name":"self","version":"2.0.1","manifest_version":3})";
  // The expected store manifests have their members sorted by name: `usual` begins with "name",
  // yet its store form begins with "manifest_version". The last two cases are not JSON objects, so
  // their "key" text, if any, must come through untouched.
  const struct {
    const char* name;
    std::string manifest;
    std::vector<std::string> options;
    std::string storeManifest;  // "" where the zip is the package's archive
  } cases[] = {
      {"the usual manifest",
       usual,
       {},
       R"({"manifest_version":3,"name":"self","version":"2.0.1"})"},
      {"a manifest with a key of its own",
       R"({"name":"self","key":"c291cmNl","version":"2.0.1"})",
       {},
       R"({"name":"self","version":"2.0.1"})"},
      {"-set-version",
       usual,
       {"-set-version", "3.1"},
       R"({"manifest_version":3,"name":"self","version":"3.1"})"},
      {"an array", "[1,2]", {}, ""},
      {"not JSON", R"({"key":"c291cmNl",)", {}, ""},
  };
  for (const auto& c : cases) {
    dir_.writePlugin(c.manifest, {{"js/app.js", std::string(5000, 'z')},
                                  {"popup.html", "<p>self</p>"},
                                  {"z/last.js", "last();"}});
    std::vector<std::string> options = {"-zip-out", "out/p.zip"};
    options.insert(options.end(), c.options.begin(), c.options.end());
    const RunResult r = pack(options);
    ASSERT_EQ(r.status, 0) << c.name << ": " << r.err;
    const RunResult packageDump = python(kDumpArchive, "out/p.crx");
    const RunResult zipDump = python(kDumpArchive, "out/p.zip");
    ASSERT_EQ(packageDump.status, 0) << c.name << ": " << packageDump.err;
    ASSERT_EQ(zipDump.status, 0) << c.name << ": " << zipDump.err;
    // An empty storeManifest asks for byte equality of the whole archive, which is stricter than
    // comparing records. The dumps above are still of use here, as they have checked the CRCs of
    // both files.
    if (c.storeManifest.empty()) {
      EXPECT_EQ(readText(dir_ / "out/p.zip"), crxtest::archiveOf(readText(dir_ / "out/p.crx")))
          << c.name;
      continue;
    }
    // The manifest is printed without a line break after it, so it is the last line read: four
    // entries give five lines, and four records remain once it is popped. back() needs at least
    // one line, which the status checks above ensure.
    const auto split = [](const std::string& dump) {
      ArchiveDump parts;
      std::istringstream lines(dump);
      for (std::string line; std::getline(lines, line);) parts.records.push_back(line);
      parts.manifest = parts.records.back();
      parts.records.pop_back();
      return parts;
    };
    const ArchiveDump package = split(packageDump.out);
    const ArchiveDump zip = split(zipDump.out);
    EXPECT_EQ(zip.manifest, c.storeManifest) << c.name;
    // The package's manifest, less the key that the summary reports, must equal the zip's text.
    // This ties together the reported key, the key in the package and the store manifest.
    EXPECT_EQ(withoutKeyMember(package.manifest, manifestKeyIn(r.out)), zip.manifest) << c.name;
    ASSERT_EQ(zip.records.size(), 4u) << c.name;
    ASSERT_EQ(package.records.size(), zip.records.size()) << c.name;
    for (size_t i = 0; i < zip.records.size(); ++i) {
      const bool manifest = zip.records[i].starts_with("manifest.json ");
      // The comparison works both ways: other records must be identical, and manifest.json must
      // differ, so a package that never received a key fails here. The blank in the prefix ends
      // the entry name, so a longer name beginning with manifest.json would not match.
      EXPECT_EQ(zip.records[i] == package.records[i], !manifest)
          << c.name << ": " << zip.records[i];
    }
  }
}

// The zip is the same bytes on every run, and whether it goes to a file,
// where it is written as the archive is made, or to a descriptor, where it
// is put together from the package's archive, in a file or in memory. The
// package's archive stays as it is without -zip-out.
TEST_F(PackOutputsTest, TheZipIsTheSameOnEveryRunAndOutput) {
  if (testing_support::testingWindowsPrograms()) GTEST_SKIP() << "POSIX descriptors";
  // The fixed seed gives the same 5 MiB on every run. Random bytes hardly compress, so the archive
  // stays about as large as its input.
  std::mt19937 random(11);
  std::string noise(5 << 20, '\0');  // past a block of the archive in memory
  for (char& c : noise) c = static_cast<char>(random());
  dir_.writePlugin(R"({"name":"self","version":"2.0.1"})",
                   {{"media/noise.bin", noise}, {"a.js", "a();"}});
  const std::vector<std::string> packArgs = {"pack", "-dir", "plugin", "-key", "key.pem"};
  // Bash opens descriptors 3 and 4 before the program starts, and the program reaches them by
  // their /dev/fd names. The first two runs use different zip names so that both files remain.
  const struct {
    const char* name;
    std::vector<std::string> outputs;
    std::string redirections;
    std::string zip;
  } runs[] = {
      {"a file", {"-out", "out/p.crx", "-zip-out", "out/p.zip"}, ">/dev/null", "out/p.zip"},
      {"again", {"-out", "out/p.crx", "-zip-out", "out/again.zip"}, ">/dev/null", "out/again.zip"},
      {"a descriptor",
       {"-out", "out/p.crx", "-zip-out", "/dev/fd/3"},
       ">/dev/null 3>out/fd.zip",
       "out/fd.zip"},
      {"a descriptor, and the package too",
       {"-out", "/dev/fd/4", "-zip-out", "/dev/fd/3"},
       ">/dev/null 3>out/both.zip 4>out/both.crx",
       "out/both.zip"},
  };
  std::string first;
  for (const auto& run : runs) {
    std::vector<std::string> args = packArgs;
    args.insert(args.end(), run.outputs.begin(), run.outputs.end());
    const RunResult r = throughShell(args, run.redirections);
    ASSERT_EQ(r.status, 0) << run.name << ": " << r.err;
    const std::string zip = readText(dir_ / run.zip);
    // The first run's zip becomes the reference for the later ones.
    if (first.empty()) first = zip;
    EXPECT_EQ(zip, first) << run.name;
  }
  // The package's archive is the one made without -zip-out.
  const std::string archive = crxtest::archiveOf(readText(dir_ / "out/p.crx"));
  // out/p.crx is now the third run's package, because the last run sent its package to descriptor
  // 4. Its archive is kept in a variable since the next pack overwrites the file. The zip must
  // differ from it, having lost the key.
  EXPECT_NE(first, archive);
  ASSERT_EQ(pack({}).status, 0);
  EXPECT_EQ(crxtest::archiveOf(readText(dir_ / "out/p.crx")), archive);
  const RunResult listed = python(
      "import sys, zipfile\nz = zipfile.ZipFile(sys.argv[1])\nassert z.testzip() is None\n"
      "print(' '.join(z.namelist()), z.read('media/noise.bin') == open('plugin/media/noise.bin', "
      "'rb').read())",
      "out/p.zip");
  // js/app.js was written by the constructor and is still listed: writePlugin adds to the folder
  // and does not empty it first.
  EXPECT_EQ(listed.out, "a.js js/app.js manifest.json media/noise.bin True\n") << listed.err;
}

// Usage errors, refusals and failures write nothing: no package, no zip, no
// update manifest and no temporary.
TEST_F(PackOutputsTest, FailuresWriteNothing) {
  // Status 2 stands for a wrong combination of options, status 1 for a run refused or failed over
  // its files. The path ./out/p.crx is spelled differently from out/p.crx, so the check for one
  // file cannot rest on comparing the strings.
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
  // Nothing is cleaned between the cases: each must leave out/ empty, or the ones after it fail as
  // well.
  for (const auto& c : cases) {
    const RunResult r = pack(c.extra);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{}) << c.name;
  }
  EXPECT_EQ(readText(dir_ / "plugin/js/app.js"), std::string(5000, 'z'));

  // Here the version is the number 2 and not a string. This comes after the table because it
  // replaces the manifest that the cases above pack.
  writeText(dir_ / "plugin/manifest.json", R"({"name":"self","version":2})");
  const RunResult r = pack({"-update-xml", "out/u.xml", "-codebase", "https://x/p.crx"});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "plugseal: plugin/manifest.json 里没有字符串 \"version\"，无法写出更新清单\n");
  EXPECT_EQ(namesIn(dir_ / "out"), std::vector<std::string>{});
}

// The sanitizer options for a program run under strace: LeakSanitizer
// cannot work under ptrace and would fail the run at its exit.
std::string leaksNotCheckedUnderPtrace() {
  // getenv returns null for an unset variable, which std::string must not be given. Options
  // already set are kept and ours is appended: "a=1" gives "ASAN_OPTIONS=a=1:detect_leaks=0", and
  // an unset variable gives "ASAN_OPTIONS=detect_leaks=0".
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
  // A file counts as published at the successful rename onto its name, hence the " = 0" in the
  // text searched for. A pipe is not renamed over, so opening it for writing is the sign there.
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
    // The first argument is a full path, so throughShell runs env and not plugseal; env sets the
    // sanitizer options for what follows. -f follows threads and child processes, and -o keeps the
    // trace out of standard error. In the redirection the order matters: descriptor 3 takes over
    // the original standard output before that is sent to /dev/null.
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
    // A position in the log stands for a moment in time, since strace writes the calls in order.
    const size_t package = trace.find(R"(, "out/p.crx") = 0)");
    const size_t zip = trace.find(R"(, "out/p.zip") = 0)");
    const size_t manifest = trace.find(c.published);
    // npos is the largest size_t, so a manifest that was not found would pass both comparisons
    // below; hence this check first. The package and the zip need none, because a missing one is
    // npos and fails its own comparison.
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
  // A version message is this prefix, the version in quotes, then `format`, which itself ends with
  // `cannot`.
  const std::string badVersion = "plugseal: plugin/manifest.json 的 \"version\" 是 ";
  const std::string format =
      "，不是浏览器接受的版本号（一到四个以 . 分隔的 0 到 65535 的整数，不带前导零）" + cannot;
  // Bytes that are not UTF-8 appear in the messages as \x escapes, while U+FFFE and U+FFFF are
  // valid UTF-8 and appear as themselves. \xed\xa0\x80 would decode to the surrogate U+D800, and
  // \xc0\xaf is a two-byte form of the slash. For the broken JSON, the text has 15 characters, so
  // its unexpected end is at column 16.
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
  // Read before the loop, because each case overwrites the manifest and those with an empty
  // `manifest` need the usual one back.
  const std::string usualManifest = readText(dir_ / "plugin/manifest.json");
  for (const auto& c : cases) {
    fs::remove_all(dir_ / "out");
    fs::create_directories(dir_ / "out");
    // The targets are relative to out/ and do not exist yet, so the links dangle. The clash must
    // be found by following the names, as there is no file to compare: lnk2 leads to lnk, and that
    // to p.zip.
    for (const auto& [name, target] : c.links) fs::create_symlink(target, dir_ / ("out/" + name));
    writeText(dir_ / "plugin/manifest.json", c.manifest.empty() ? usualManifest : c.manifest);
    std::vector<std::string> args = {"pack", "-dir", "plugin", "-key", "key.pem"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const RunResult r = c.stdoutTo.empty() ? dir_.plugseal(args) : throughShell(args, c.stdoutTo);
    EXPECT_EQ(r.status, c.status) << c.name;
    // Through "| cat" any stray output would still arrive here. Where standard output goes to a
    // file, this is empty in any case, and the loop below looks into the file instead.
    EXPECT_EQ(r.out, "") << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    // A run that wrote through a link would show here as an extra name, the link's target.
    EXPECT_EQ(namesIn(dir_ / "out"), c.left) << c.name;
    for (const std::string& name : c.left) {
      const std::string path = dir_ / ("out/" + name);
      // Links are passed over because they point at files that must not exist. What remains is the
      // file bash created for the redirection before the program started, which must still be
      // empty.
      if (!fs::is_symlink(path)) {
        EXPECT_EQ(readText(path), "") << c.name;
      }
    }
  }
}

}  // namespace
