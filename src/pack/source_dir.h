#ifndef PACK_SOURCE_DIR_H_
#define PACK_SOURCE_DIR_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "pack/file_io.h"
#include "pack/result.h"

namespace plugseal {

// One collected file, as the walk hands it on.
struct SourceFile {
  std::string key;        // relative to the source directory, elements joined by "/"
                          // (never "./" or "/" in front)
  std::string path;       // the cleaned root joined with the names, as messages show it
  FileIdentity identity;  // the file read: a link's target
  Bytes contents;
};

// Receives each collected file, in walk order.
using FileSink = std::function<void(SourceFile file)>;

struct WalkOptions {
  // Files never collected, whatever their names and however they are
  // reached (a link, a hard link): the key files given on the command line.
  std::vector<FileIdentity> skipped;
};

// Collects every file under `dir`, depth first in byte order of the names,
// except those whose base name begins with ".", ends in ".crx" in any case
// or is exactly "dev-key.pem", and those of options.skipped; skipped files
// are never opened. Directories are entered whatever their name; a
// symbolic link is never entered, and a link to a file is read under the
// link's own key. Each file goes to `sink` as soon as it is read, so that
// the caller can work on it while the walk goes on. Returns the number of
// files handed on, never 0. Failures, with `dir` as given, come after the
// files read before were handed on:
//   "读目录 DIR: op PATH: reason" for the first entry that cannot be looked
//     at, listed or read (PATH is the cleaned root joined with the names);
//   "目录 DIR 下没有可打包的文件" when nothing was collected.
Result<size_t> walkDirFiles(const std::string& dir, const WalkOptions& options,
                            const FileSink& sink);

// `path` cleaned without touching the file system: repeated "/" become one,
// "." elements go, ".." removes the element before it (and stays at the
// front of a relative path), a trailing "/" goes, and "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace plugseal

#endif  // PACK_SOURCE_DIR_H_
