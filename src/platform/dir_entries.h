#ifndef PLATFORM_DIR_ENTRIES_H_
#define PLATFORM_DIR_ENTRIES_H_

// What the source walk needs of the file system: the names in a folder and
// what an entry is. dir_posix.cc and dir_win.cc implement it.

#include <string>
#include <string_view>
#include <vector>

#include "crxcore/result.h"
#include "platform/file_io.h"

namespace plugseal::platform {

// The names in the folder at `path` (without "." and ".."), in ascending
// byte order of their UTF-8 form. Failures: "open|read PATH: reason".
Result<std::vector<std::string>> sortedNames(const std::string& path);

// What a listing tells of an entry without a look of its own (the kind a
// POSIX folder records for each name). kUnknown leaves it to lookAt.
enum class ListedKind { kUnknown, kFile, kDirectory };

struct ListedEntry {
  std::string name;
  ListedKind kind = ListedKind::kUnknown;
};

// A folder's entries, and the folder itself held open where the system can
// open a file by its name in an open folder (openat), which spares it
// walking the folder's path again for every file.
struct FolderListing {
  std::vector<ListedEntry> entries;
  UniqueFd folder;  // none on Windows
};

// The entries of the folder at `path`, as sortedNames orders them. A kind
// is given only where lookAt would have seen the same: for a file or a
// folder, never for a symbolic link, and only when the folder can be
// searched (else looking at an entry fails, and lookAt says how). Windows
// leaves every kind unknown. Failures as sortedNames's.
Result<FolderListing> listFolder(const std::string& path);

// What the walk needs to know of one entry.
struct EntryInfo {
  // A folder the walk enters. A symbolic link (or any reparse point) never
  // is, whatever it points to.
  bool directory = false;
  // The file that reading the entry reads: a link's target. Empty when it
  // cannot be looked at; reading it then fails.
  FileIdentity identity;
  // What that file is when it is neither a regular file nor a folder:
  // "命名管道" (a named pipe), "套接字" (a socket), "字符设备" or "块设备" (a
  // device), "其他类型". Reading such a file could block or touch a device,
  // so it is never opened. Empty otherwise.
  std::string_view special;
};

// Looks at the entry at `path` without following it. Failure:
// "lstat PATH: reason".
Result<EntryInfo> lookAt(const std::string& path);

// A file opened for reading, links followed, and its size when it is a
// regular file (0 for a folder reached through a link).
struct OpenedFile {
  UniqueFd fd;
  uint64_t size = 0;
  FileIdentity identity;  // the file opened
};

// Opens the file at `path` for reading. Failures: "open PATH: reason";
// notRegularFile's for what turned out, once open, to be neither a regular
// file nor a folder (it took the place of the file that lookAt saw), the
// open not waiting for a pipe's writer; and "read PATH: reason" for a
// folder reached through a link, which opens but cannot be read where
// folders can be opened as files.
Result<OpenedFile> openForReading(const std::string& path);

// The same for the entry `name` of the open folder `folder` (of a
// FolderListing), whose path is `path`; by its path when `folder` holds
// none.
Result<OpenedFile> openForReadingIn(const UniqueFd& folder, const std::string& name,
                                    const std::string& path);

// "open PATH: 不是普通文件（SPECIAL）": the failure of an entry that is not a
// regular file, with EntryInfo::special.
inline Failure notRegularFile(const std::string& path, std::string_view special) {
  return Failure("open " + path + ": 不是普通文件（" + std::string(special) + "）");
}

}  // namespace plugseal::platform

#endif  // PLATFORM_DIR_ENTRIES_H_
