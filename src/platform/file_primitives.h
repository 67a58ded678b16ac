#ifndef PLATFORM_FILE_PRIMITIVES_H_
#define PLATFORM_FILE_PRIMITIVES_H_

// What the portable code of file_io (file_io.cc, file_writer.cc) needs of
// the system, one small step each; file_io_posix.cc and file_io_win.cc
// make them. A step that fails returns false, a negative descriptor or
// nullopt and leaves the reason in errno, for fileError.

#include <cstdint>
#include <optional>
#include <string>

#include "crxcore/result.h"
#include "platform/file_io.h"

namespace plugseal::platform {

// What a new file takes over from the file it replaces where a rename does
// not keep it: the owner, group and permission bits on POSIX systems;
// nothing on Windows, whose replace keeps them (all 0 there).
struct ExistingFile {
  uint32_t owner = 0;
  uint32_t group = 0;
  uint32_t permissions = 0;
};

// Where a write to a path lands.
struct WriteTarget {
  std::string path;      // the file written: the path given, or where its links lead
  bool inPlace = false;  // written as it is, never replaced: not a regular file, or
                         // reached through /proc; `path` is then the path given
  std::optional<ExistingFile> existing;  // the file that is there now, when replaced
};

// Where a write to `path` lands; nullopt when that cannot be told (a loop
// of symbolic links) or nothing can be written there (a folder).
std::optional<WriteTarget> writeTargetOf(const std::string& path);

// False when the existing file `target.path` may not be written, although
// the folder would let a rename replace it.
bool mayReplace(const WriteTarget& target);

// The path that a write to `path` creates when nothing is there: `path`
// with its symbolic links followed where a write follows them (POSIX
// systems), `path` itself where a write replaces the link (Windows).
std::string pathWrittenFor(const std::string& path);

// Opens `path` for reading, links followed; negative on failure.
int openToRead(const std::string& path);

// The descriptor of standard input, set to hand over its bytes as they are
// (Windows would otherwise read it as text).
int standardInputToRead();

// The size of the regular file open as `fd`; 0 for anything else.
uint64_t regularFileSize(int fd);

// Closes `fd`; false when the close reports a failure.
bool closeFile(int fd);

// Creates the file `path`, which must not exist yet, for writing, such
// that no one else can read it while it is written (0600, or `access` where
// the system gives the rights at creation only); negative with EEXIST when
// the name is taken.
int createTemporary(const std::string& path, FileAccess access);

// A new file without a name in `folder` that nameUnnamed can name later;
// nullopt when none can be made, with EOPNOTSUPP where the system or the
// file system has no such files.
std::optional<UniqueFd> unnamedFileIn(const std::string& folder);

// Gives the file without a name open as `fd` the name `path`; false with
// EEXIST when the name is taken.
bool nameUnnamed(int fd, const std::string& path);

// True when `fd` is a file without a name of exactly `size` bytes.
bool isUnnamedOfSize(int fd, uint64_t size);

// Gives the complete new file open as `fd` what it keeps: the existing
// file's owner and permission bits, or `access` less the umask when it is
// new; then flushes it to disk and lets it stay (Windows deletes it on
// close until then), so that a rename never puts a partial file in place.
bool settleNewFile(int fd, const std::optional<ExistingFile>& existing, FileAccess access);

// Puts the complete file `temporary` in place of `target.path`, keeping
// what the system keeps of the file replaced.
bool replaceWith(const std::string& temporary, const WriteTarget& target);

// Removes the file `path`, quietly.
void removeFile(const std::string& path);

// Opens `target` for writing as it is, never truncated, created with
// `access` where it is missing; negative on failure.
int openInPlace(const std::string& target, FileAccess access);

// Makes sure that `size` bytes can be written from the start of the file
// open as `fd` without running out of room, before any is: the blocks are
// reserved where the file system can (no space or quota left fails here),
// and a limit on file sizes is met here. What the file holds and its size
// stay as they are, whether this succeeds or fails. True for anything but
// a regular file, which has nothing to reserve.
bool reserveRoom(int fd, uint64_t size);

// Cuts the regular file open as `fd` to `size` bytes; true for anything
// else.
bool cutTo(int fd, uint64_t size);

// Writes `bytes` at `offset` of `fd`, without moving the file's position.
bool writeAt(int fd, ByteView bytes, uint64_t offset);

// Copies the bytes of `from` from `offset` up to `end` to where `to`
// stands, inside the kernel where the file systems allow; how far it got,
// as an offset in `from` (`offset` where nothing was copied).
uint64_t copyInKernel(int from, uint64_t offset, uint64_t end, int to);

}  // namespace plugseal::platform

#endif  // PLATFORM_FILE_PRIMITIVES_H_
