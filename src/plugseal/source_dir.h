#ifndef PLUGSEAL_SOURCE_DIR_H_
#define PLUGSEAL_SOURCE_DIR_H_

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "plugseal/file_io.h"
#include "plugseal/result.h"

namespace plugseal {

// A plug-in's packable files: key = the path relative to the source
// directory, its elements joined by "/" (never "./" or "/" in front); value
// = the file's whole contents.
using SourceFiles = std::unordered_map<std::string, std::vector<uint8_t>>;

// Collects every file under `dir`, depth first in byte order of the names,
// except those whose base name begins with ".", ends in ".crx" in any case
// or is exactly "dev-key.pem"; skipped files are never opened. Directories
// are entered whatever their name; a symbolic link is never entered, and a
// link to a file is read under the link's own key. Never empty on success.
// Failures, with `dir` as given:
//   "读目录 DIR: op PATH: reason" for the first entry that cannot be looked
//     at, listed or read (PATH is the cleaned root joined with the names);
//   "目录 DIR 下没有可打包的文件" when nothing was collected.
Result<SourceFiles> readDirFiles(const std::string& dir);

// One collected file, as the walk hands it on.
struct SourceFile {
  std::string key;        // relative to the source directory, elements joined by "/"
  std::string path;       // the cleaned root joined with the names, as messages show it
  FileIdentity identity;  // the file read: a link's target
  std::vector<uint8_t> contents;
};

// Receives each collected file, in walk order.
using FileSink = std::function<void(SourceFile file)>;

struct WalkOptions {
  // Files never collected, whatever their names and however they are
  // reached (a link, a hard link): the key files given on the command line.
  std::vector<FileIdentity> skipped;
};

// Walks `dir` exactly as readDirFiles does, but hands each file to `sink`
// as soon as it is read instead of keeping it, so that the caller can work
// on it while the walk goes on. Returns the number of files handed on;
// fails as readDirFiles does, after handing on those read before.
Result<size_t> walkDirFiles(const std::string& dir, const WalkOptions& options,
                            const FileSink& sink);

// `path` cleaned without touching the file system: repeated "/" become one,
// "." elements go, ".." removes the element before it (and stays at the
// front of a relative path), a trailing "/" goes, and "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace plugseal

#endif  // PLUGSEAL_SOURCE_DIR_H_
