#ifndef PACK_SOURCE_DIR_H_
#define PACK_SOURCE_DIR_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crxcore/result.h"
#include "pack/exclude.h"
#include "platform/file_io.h"

namespace plugseal::pack {

// One collected file, as the walk hands it on: open, for the sink to read.
struct SourceFile {
  std::string key;                  // relative to the source directory, elements joined by "/"
                                    // (never "./" or "/" in front)
  std::string path;                 // the cleaned root joined with the names, as messages show it
  platform::FileIdentity identity;  // the file read: a link's target
  int fd = -1;                      // open for reading from its start; the walk closes it
  uint64_t size = 0;                // its size when opened; 0 when it is not a regular file
  // The whole file, when the walk read it already (see WalkOptions::readAhead):
  // then there is nothing to read from fd. Valid while the sink runs.
  std::optional<ByteView> contents;
};

// Receives each collected file and reads it; a failure to read it
// ("read PATH: reason") is that file's failure in the walk.
using FileSink = std::function<Result<void>(const SourceFile& file)>;

struct WalkOptions {
  // Files never collected, whatever their names and however they are
  // reached (a link, a hard link): the key files given on the command line.
  std::vector<platform::FileIdentity> skipped;
  // What the user leaves out, applied after the rules above: a folder left
  // out is never entered, a file left out never opened.
  ExcludeRules exclusions;
  // When set, each file and folder the walk meets (the files it skips by
  // their names too) marks the patterns of `exclusions` that match it.
  PatternUse* patternUse = nullptr;
  // Reads small files before they are handed on, a folder's files in
  // batches, where the system can do that with fewer system calls
  // (SourceFile::contents): for sinks that read every file.
  bool readAhead = false;
};

// Collects every file under `dir` except those whose base name begins
// with ".", ends in ".crx" in any case or is exactly "dev-key.pem", and
// those of options.skipped and options.exclusions; skipped files are never
// opened. Directories are entered whatever their name unless excluded; a
// symbolic link is never entered, and a link to a file is read under the
// link's own key. What is not a regular file once links are followed (a
// named pipe, a socket, a device) fails the walk without being opened.
// Files go to `sink` one by one in ascending byte order of their keys, the
// order of the archive ("a.txt" before "a/b.js"), so that the caller can
// write each as soon as it is read. Returns the number of files handed on,
// never 0. Failures, with `dir` as given:
//   "读目录 DIR: op PATH: reason" for the entry that cannot be looked at,
//     listed, opened or read, or is not a regular file, and that comes
//     first in walk order (see walkOrderLess), whichever failed first; PATH
//     is the cleaned root joined with the names;
//   "目录 DIR 下没有可打包的文件" when nothing was collected.
Result<size_t> walkDirFiles(const std::string& dir, const WalkOptions& options,
                            const FileSink& sink);

// True when a walk that goes depth first and takes each folder's names in
// ascending byte order meets key `a` before key `b`: the order in which
// failures and findings are reported.
bool walkOrderLess(std::string_view a, std::string_view b);

// `path` cleaned without touching the file system: repeated "/" become one,
// "." elements go, ".." removes the element before it (and stays at the
// front of a relative path), a trailing "/" goes, and "" becomes ".".
std::string cleanPath(std::string_view path);

}  // namespace plugseal::pack

#endif  // PACK_SOURCE_DIR_H_
