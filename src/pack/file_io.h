#ifndef PACK_FILE_IO_H_
#define PACK_FILE_IO_H_

#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pack/result.h"

namespace plugseal {

// Which file a path leads to, however it is spelled: relative or
// absolute, through symbolic links or hard links.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t inode = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// The identity of the file at `path`, links followed; nullopt when it
// cannot be looked at (it does not exist, say).
std::optional<FileIdentity> identityOf(const std::string& path);

// Which file an output path names, also before it exists: the file itself,
// or the folder it would be made in and its name there.
struct OutputName {
  std::optional<FileIdentity> file;
  std::optional<FileIdentity> folder;
  std::string name;

  // True when both name the same file.
  friend bool operator==(const OutputName& a, const OutputName& b) {
    if (a.file || b.file) return a.file == b.file;
    return a.folder && a.folder == b.folder && a.name == b.name;
  }
};
OutputName outputNameOf(const std::string& path);

// The whole contents of the file at `path`, following symbolic links.
// Failures read "open|read PATH: reason".
Result<Bytes> readFile(const std::string& path);

// Writes `parts`, one after the other, as the whole contents of the file at
// `path`, always leaving either the old file or the new one whole: the bytes go
// to a new file in the same directory, which is flushed to disk and renamed
// over the target. A missing file is created with `mode` (less the umask);
// an existing one keeps its permission bits. A symbolic link is followed,
// and the file it names is the one replaced. What is not a regular file (a
// device, a pipe, a socket), what is reached through /proc (/dev/stdout,
// /dev/fd/N) and a file the directory will not let a rename replace are
// written in place. Failures read "open|write|close PATH: reason" with
// `path` as given.
Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, mode_t mode);

// One file to write whole: its path as given, what goes in it, one part
// after the other, and the permission bits it gets when it is new.
struct OutputFile {
  std::string path;
  std::vector<ByteView> parts;
  mode_t mode = 0644;
};

// Writes `files` as writeFile writes one, all of them or none: every file
// that is replaced gets its complete new contents beside it first, and only
// when all are complete (and the files written in place are written) are
// they renamed over their targets. A failure before that leaves no
// temporary and replaces no file; a file written in place may be left part
// written, as with writeFile.
Result<void> writeFiles(std::span<const OutputFile> files);

// "op PATH: reason" for the current errno.
Failure fileError(std::string_view op, const std::string& path);

}  // namespace plugseal

#endif  // PACK_FILE_IO_H_
