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

// "op PATH: reason" for the current errno.
Failure fileError(std::string_view op, const std::string& path);

}  // namespace plugseal

#endif  // PACK_FILE_IO_H_
