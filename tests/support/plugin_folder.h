#ifndef TESTS_SUPPORT_PLUGIN_FOLDER_H_
#define TESTS_SUPPORT_PLUGIN_FOLDER_H_

// The working folder of an end-to-end test: a fresh temporary folder that
// holds a plug-in's source (under plugin/ by custom) and its developer key,
// and in which the built programs run, so that the tests name every file
// by a path relative to it.

#include <string>
#include <string_view>
#include <vector>

#include "tests/support/run_binary.h"

namespace testing_support {

// One file of a plug-in: its name under plugin/ and its contents.
struct PluginFile {
  std::string name;
  std::string contents;
};

class PluginFolder {
 public:
  // `developerKey` names the key file, relative to the folder, that
  // keygen() writes and pack() signs with.
  explicit PluginFolder(std::string developerKey = "key.pem");

  const std::string& path() const { return dir_.path(); }
  std::string operator/(const std::string& name) const { return dir_ / name; }

  // Writes `text` to `name`, relative to the folder, making the folders
  // on its way.
  void put(const std::string& name, std::string_view text) const;

  // Writes plugin/manifest.json and each of `files` under plugin/.
  void writePlugin(std::string_view manifest, const std::vector<PluginFile>& files = {}) const;

  // Runs `program` (a full path) in the folder: options.cwd is replaced.
  RunResult run(const std::string& program, const std::vector<std::string>& args,
                RunOptions options = {}) const;

  // Runs the programs under test in the folder.
  RunResult plugseal(const std::vector<std::string>& args, RunOptions options = {}) const;
  RunResult crxverify(const std::vector<std::string>& args, RunOptions options = {}) const;

  // plugseal keygen -out <developer key>.
  RunResult keygen(RunOptions options = {}) const;

  // plugseal pack -dir plugin -key <developer key> -out `out`, then `more`.
  RunResult pack(const std::string& out, const std::vector<std::string>& more = {},
                 RunOptions options = {}) const;

 private:
  TempDir dir_;
  std::string developerKey_;
};

// The extension ID that pack's summary line names, or "" when it names
// none.
std::string extensionIdIn(const std::string& summary);

// The entry names of a package file's archive, one per line as unzip lists
// them, or "<no package>" when the file holds no package.
std::string entryNamesOf(const std::string& packagePath);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PLUGIN_FOLDER_H_
