/*
 * Lays out a plug-in in a temporary folder and runs programs there. The helpers for single
 * commands build an argument list and go through PluginFolder::run, which sets the working folder,
 * so the relative names "plugin" and the key file resolve inside it. The functions at the end read
 * results back out of a summary line or a package file.
 */
#include "tests/support/plugin_folder.h"

#include <filesystem>
#include <regex>
#include <utility>

#include "tests/support/crx_builder.h"

namespace testing_support {

PluginFolder::PluginFolder(std::string developerKey) : developerKey_(std::move(developerKey)) {}

void PluginFolder::put(const std::string& name, std::string_view text) const {
  const std::string path = *this / name;
  // Folders that exist already are no error, so several files can be put into one folder.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  writeText(path, std::string(text));
}

void PluginFolder::writePlugin(std::string_view manifest,
                               const std::vector<PluginFile>& files) const {
  put("plugin/manifest.json", manifest);
  for (const PluginFile& file : files) put("plugin/" + file.name, file.contents);
}

RunResult PluginFolder::run(const std::string& program, const std::vector<std::string>& args,
                            RunOptions options) const {
  // `options` is a copy, so the caller's value keeps its own cwd.
  options.cwd = path();
  return testing_support::run(program, args, options);
}

RunResult PluginFolder::plugseal(const std::vector<std::string>& args, RunOptions options) const {
  return run(plugsealProgram(), args, std::move(options));
}

RunResult PluginFolder::crxverify(const std::vector<std::string>& args, RunOptions options) const {
  return run(crxverifyProgram(), args, std::move(options));
}

RunResult PluginFolder::keygen(RunOptions options) const {
  return plugseal({"keygen", "-out", developerKey_}, std::move(options));
}

RunResult PluginFolder::pack(const std::string& out, const std::vector<std::string>& more,
                             RunOptions options) const {
  std::vector<std::string> args = {"pack", "-dir", "plugin", "-key", developerKey_, "-out", out};
  // Extra arguments come last, after the fixed ones.
  args.insert(args.end(), more.begin(), more.end());
  return plugseal(args, std::move(options));
}

std::string extensionIdIn(const std::string& summary) {
  // The ID is 32 letters from a to p; one of another length or with other letters does not match
  // and gives "".
  static const std::regex kId(R"re("extensionId":"([a-p]{32})")re");
  std::smatch m;
  return std::regex_search(summary, m, kId) ? m[1].str() : "";
}

std::string entryNamesOf(const std::string& packagePath) {
  const std::string text = readText(packagePath);
  const std::string archive = crxtest::archiveOf(text);
  // archiveOf checks lengths only, so the magic is checked here. A package with an empty archive
  // counts as none.
  if (!text.starts_with("Cr24") || archive.empty()) return "<no package>";
  TempDir dir;
  writeText(dir / "a.zip", archive);
  return run("/usr/bin/unzip", {"-Z1", dir / "a.zip"}).out;
}

}  // namespace testing_support
