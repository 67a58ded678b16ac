#ifndef PACK_DIR_ENTRIES_H_
#define PACK_DIR_ENTRIES_H_

// What the source walk needs of the file system: the names in a folder and
// what an entry is. dir_posix.cc and dir_win.cc implement it.

#include <string>
#include <vector>

#include "pack/file_io.h"
#include "pack/result.h"

namespace plugseal {

// The names in the folder at `path` (without "." and ".."), in ascending
// byte order of their UTF-8 form. Failures: "open|read PATH: reason".
Result<std::vector<std::string>> sortedNames(const std::string& path);

// What the walk needs to know of one entry.
struct EntryInfo {
  // A folder the walk enters. A symbolic link (or any reparse point) never
  // is, whatever it points to.
  bool directory = false;
  // The file that reading the entry reads: a link's target. Empty when it
  // cannot be looked at; reading it then fails.
  FileIdentity identity;
};

// Looks at the entry at `path` without following it. Failure:
// "lstat PATH: reason".
Result<EntryInfo> lookAt(const std::string& path);

// A file opened for reading, links followed, and its size when it is a
// regular file (0 otherwise: a pipe, a device).
struct OpenedFile {
  UniqueFd fd;
  uint64_t size = 0;
};

// Opens the file at `path` for reading. Failures: "open PATH: reason", and
// "read PATH: reason" for a folder reached through a link, which opens but
// cannot be read where folders can be opened as files.
Result<OpenedFile> openForReading(const std::string& path);

}  // namespace plugseal

#endif  // PACK_DIR_ENTRIES_H_
