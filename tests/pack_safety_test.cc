// pack never ships a key given to it, never overwrites one of its inputs,
// and says so when a packed file holds a private key or the manifest could
// not take the public key.

#include <unistd.h>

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
using testing_support::entryNamesOf;
using testing_support::PluginFolder;
using testing_support::readText;
using testing_support::RunResult;
using testing_support::writeText;

// Gives "summary" for exactly one well-formed line about out.crx and the output itself otherwise,
// so a mismatch shows the real text in the failure. Empty output stays empty, which is what the
// refused rows expect.
std::string summaryShape(const std::string& out) {
  static const std::regex kSummary(R"(\{"crxPath":"out\.crx","extensionId":"[a-p]{32}",.*\}\n)");
  return std::regex_match(out, kSummary) ? "summary" : out;
}

// <ID> is compared as it stands: the loop puts it in place of the real ID, which changes with each
// generated key.
constexpr const char* kDone = "✓ 打包完成: out.crx\n  扩展 ID: <ID>\n";
constexpr const char* kPublisherDone = "  ✓ 已追加平台 publisher proof\n";

// Every row runs pack once in a folder of its own and is checked on status, both output streams,
// the entries of out.crx and the bytes of the files it must not touch.
TEST(PackSafety, KeysStayOutAndInputsStayWhole) {
  const struct Case {
    const char* name;
    std::function<void(const PluginFolder&)> setUp;  // beyond plugin/, key.pem and platform.pem
    std::vector<std::string> args;                   // after "pack -dir plugin"
    int status;
    std::string out;  // "summary" for a well-formed summary line
    std::string err;  // <ID> stands for the extension ID
    // One name a line in archive order. The refused rows expect "<no package>", whether out.crx is
    // absent or, in the publisher key row, a link to the key.
    std::string entries;
    std::vector<std::string> unchanged = {};  // files that must keep their bytes
  } cases[] = {
      {"a clean run says nothing more",
       {},
       {"-key", "key.pem", "-out", "out.crx"},
       0,
       "summary",
       kDone,
       "app.js\nmanifest.json\n"},
      {"the developer key inside the source, under any name",
       [](const PluginFolder& d) { fs::copy_file(d / "key.pem", d / "plugin/my-plugin-key.pem"); },
       {"-key", "plugin/my-plugin-key.pem", "-out", "out.crx"},
       0,
       "summary",
       kDone,
       "app.js\nmanifest.json\n"},
      {"the key reached by other spellings, a link and a hard link",
       [](const PluginFolder& d) {
         // k.pem, link.pem and hard.txt all lead to one file, and -key spells its path in yet
         // another way. None of the three may be packed, so comparing path strings or looking for
         // a .pem ending would not be enough.
         fs::create_directories(d / "plugin/keys");
         fs::copy_file(d / "key.pem", d / "plugin/keys/k.pem");
         // A relative link target is resolved from the link's own directory, so this leads to
         // plugin/keys/k.pem.
         fs::create_symlink("keys/k.pem", d / "plugin/link.pem");
         fs::create_hard_link(d / "plugin/keys/k.pem", d / "plugin/hard.txt");
       },
       {"-key", "./plugin/keys/../keys/k.pem", "-out", "out.crx"},
       0,
       "summary",
       kDone,
       "app.js\nmanifest.json\n"},
      {"the publisher key inside the source",
       [](const PluginFolder& d) { fs::copy_file(d / "platform.pem", d / "plugin/platform.pem"); },
       {"-key", "key.pem", "-out", "out.crx", "-publisher-pem", "plugin/platform.pem"},
       0,
       "summary",
       std::string(kDone) + kPublisherDone,
       "app.js\nmanifest.json\n"},
      {"another private key is packed, with a warning",
       [](const PluginFolder& d) {
         // This key is not one of those given on the command line, so the file is packed and only
         // warned about. The line before it makes sure a key is found past the start of a file.
         writeText(d / "plugin/notes.txt", "old key:\n" + testkeys::ecPkcs8Pem("P-256"));
       },
       {"-key", "key.pem", "-out", "out.crx"},
       0,
       "summary",
       std::string(kDone) + "⚠️  plugin/notes.txt 含有 PEM "
                            "私钥，已照常打包；请确认没有把私钥放进插件目录。\n",
       "app.js\nmanifest.json\nnotes.txt\n"},
      {"warnings come in walk order, not in the archive's",
       [](const PluginFolder& d) {
         // The walk compares names within a directory, so z comes before z-old.txt and its
         // contents are met first. The archive sorts whole paths, where '-' (0x2d) comes before
         // '/' (0x2f), so z-old.txt precedes z/notes.txt.
         fs::create_directories(d / "plugin/z");
         writeText(d / "plugin/z/notes.txt", testkeys::ecPkcs8Pem("P-256"));
         writeText(d / "plugin/z-old.txt", testkeys::ecPkcs8Pem("P-256"));
       },
       {"-key", "key.pem", "-out", "out.crx"},
       0,
       "summary",
       std::string(kDone) + "⚠️  plugin/z/notes.txt 含有 PEM "
                            "私钥，已照常打包；请确认没有把私钥放进插件目录。\n"
                            "⚠️  plugin/z-old.txt 含有 PEM "
                            "私钥，已照常打包；请确认没有把私钥放进插件目录。\n",
       "app.js\nmanifest.json\nz-old.txt\nz/notes.txt\n"},
      {"a key in a file too big to hold, across two of its parts",
       [](const PluginFolder& d) {
         // 16777116 filler bytes and a newline put the start of the key 99 bytes before the 16 MiB
         // mark. The key is longer than that, so it runs across the mark, and a search that took
         // each side by itself would see only half of it.
         std::string big((16 << 20) - 100, 'x');
         big += '\n' + testkeys::ecPkcs8Pem("P-256") + std::string(1000, 'y');
         writeText(d / "plugin/big.bin", big);
       },
       {"-key", "key.pem", "-out", "out.crx"},
       0,
       "summary",
       std::string(kDone) + "⚠️  plugin/big.bin 含有 PEM "
                            "私钥，已照常打包；请确认没有把私钥放进插件目录。\n",
       "app.js\nbig.bin\nmanifest.json\n"},
      {"a manifest that is not an object is packed as it is, with a warning",
       [](const PluginFolder& d) { writeText(d / "plugin/manifest.json", "[1, 2]"); },
       {"-key", "key.pem", "-out", "out.crx"},
       0,
       "summary",
       std::string(kDone) +
           "⚠️  plugin/manifest.json 不是 JSON 对象，公钥没有写入其 \"key\" "
           "成员；已按原样打包。\n",
       "app.js\nmanifest.json\n"},
      {"-out naming the developer key",
       {},
       {"-key", "key.pem", "-out", "./key.pem"},
       1,
       "",
       "plugseal: -out ./key.pem 指向开发者私钥 key.pem，拒绝覆盖\n",
       "<no package>",
       {"key.pem"}},
      {"-out naming the publisher key",
       [](const PluginFolder& d) { fs::create_symlink("platform.pem", d / "out.crx"); },
       {"-key", "key.pem", "-out", "out.crx", "-publisher-pem", "platform.pem"},
       1,
       "",
       "plugseal: -out out.crx 指向平台私钥 platform.pem，拒绝覆盖\n",
       "<no package>",
       {"platform.pem"}},
      {"-out naming a source file",
       {},
       {"-key", "key.pem", "-out", "plugin/manifest.json"},
       1,
       "",
       "plugseal: -out plugin/manifest.json 指向要打包的源文件 plugin/manifest.json，拒绝覆盖\n",
       "<no package>",
       {"plugin/manifest.json"}},
      {"-out naming a source file with two names: the one met first in walk order",
       [](const PluginFolder& d) {
         // One file under two names: the walk enters z before it reaches z-a.txt, so the refusal
         // names plugin/z/h.txt although -out was given as plugin/z-a.txt.
         fs::create_directories(d / "plugin/z");
         writeText(d / "plugin/z-a.txt", "twice");
         fs::create_hard_link(d / "plugin/z-a.txt", d / "plugin/z/h.txt");
       },
       {"-key", "key.pem", "-out", "plugin/z-a.txt"},
       1,
       "",
       "plugseal: -out plugin/z-a.txt 指向要打包的源文件 plugin/z/h.txt，拒绝覆盖\n",
       "<no package>",
       {"plugin/z-a.txt"}},
  };
  for (const Case& c : cases) {
    const PluginFolder dir;
    dir.writePlugin(R"({"name":"safety","version":"1","manifest_version":3})",
                    {{"app.js", "console.log(1);\n"}});
    ASSERT_EQ(dir.keygen().status, 0);
    // A publisher key made by the test support, beside keygen's developer key.
    writeText(dir / "platform.pem", testkeys::ecSec1Pem("P-256"));
    // Runs after both keys exist, because rows copy or link them. A row without extra setup holds
    // an empty function, and calling that would throw.
    if (c.setUp) c.setUp(dir);
    std::vector<std::pair<std::string, std::string>> before;
    // Read after setUp, which may create the files listed, and before pack runs.
    for (const std::string& name : c.unchanged) before.emplace_back(name, readText(dir / name));

    // The rows bring their own -key and -out, so the command is put together here and goes through
    // plugseal() directly.
    std::vector<std::string> args = {"pack", "-dir", "plugin"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const RunResult r = dir.plugseal(args);
    EXPECT_EQ(r.status, c.status) << c.name;
    EXPECT_EQ(summaryShape(r.out), c.out) << c.name;
    EXPECT_EQ(std::regex_replace(r.err, std::regex("[a-p]{32}"), "<ID>"), c.err) << c.name;
    EXPECT_EQ(entryNamesOf(dir / "out.crx"), c.entries) << c.name;
    for (const auto& [name, bytes] : before) EXPECT_EQ(readText(dir / name), bytes) << c.name;
  }
}

}  // namespace
