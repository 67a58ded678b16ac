#ifndef PLATFORM_FILE_IO_H_
#define PLATFORM_FILE_IO_H_

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "crxcore/result.h"

namespace plugseal::platform {

class DeferredFree;

// Descriptors here are the C library's (open, or _open on Windows), so that
// the code that reads and writes files is the same on every system.

// Who may read a file that a write creates.
enum class FileAccess {
  kAnyoneReads,  // everyone may read it, its owner alone write it (0644 less the umask)
  kOwnerOnly,    // its owner alone may read or write it (0600), such as a key file
};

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
// or the folder it would be made in and its name there, symbolic links
// followed as a write follows them (to a file that does not exist yet, on
// POSIX systems; Windows replaces such a link instead).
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

// Standard output, where it is a file or a pipe that an output path could
// also lead to; nullopt for a terminal or another character device (such
// as /dev/null), which keeps nothing that a second writer could spoil, or
// when it cannot be looked at.
struct StandardOutput {
  FileIdentity identity;
  bool regularFile = false;  // else a pipe or a socket
};
std::optional<StandardOutput> standardOutput();

// An open file descriptor, closed when it goes unless released first.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd();

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_ = -1;
};

// No bound on what is read.
inline constexpr uint64_t kUnbounded = UINT64_MAX;

// The whole contents of the file at `path`, following symbolic links, when
// it holds at most `limit` bytes: whatever it is (a device, a pipe that
// never ends), no more than `limit` + 1 bytes are read. Failures read
// "open|read PATH: reason", and past the limit "read PATH: 文件超过 LIMIT
// 的上限" with the limit as sizeText writes it.
Result<Bytes> readFile(const std::string& path, uint64_t limit = kUnbounded);

// Standard input (descriptor 0) read whole from where it stands, whatever
// it is: a pipe, a socket (which cannot be opened as /dev/stdin), a file or
// a terminal, read to its end. Past `limit` bytes it fails as readFile does;
// `name` stands for it in failures ("read NAME: reason").
Result<Bytes> readStandardInput(const std::string& name, uint64_t limit = kUnbounded);

// The file or pipe that standard input reads, which an output path could
// also lead to; nullopt for a terminal or another character device, or when
// it cannot be looked at (it is closed).
std::optional<FileIdentity> standardInputIdentity();

// The whole contents of the open file `fd`, read from where it stands;
// `expected` is the size it had when looked at (0 when unknown). Past
// `limit` bytes it fails as readFile does. Failures read "read PATH:
// reason".
Result<Bytes> readAll(int fd, uint64_t expected, const std::string& path,
                      uint64_t limit = kUnbounded);

// A size in the unit that shows it whole: "64 KiB", "1 MiB", "100 字节".
std::string sizeText(uint64_t bytes);

// Reads from `fd` until `out` is full, the file ends or, when `expected` is
// not 0, a read has brought the count to `expected` (the size a regular
// file was seen with) without filling `out`; the count read. Failures read
// "read PATH: reason".
Result<size_t> readInto(int fd, std::span<uint8_t> out, uint64_t expected, const std::string& path);

// Reads from `offset` of `fd` into `out`, without moving the file's
// position; the count read, 0 at the end. Failures read "read PATH: reason".
Result<size_t> readAt(int fd, std::span<uint8_t> out, uint64_t offset, const std::string& path);

// Closes the file written through `fd`, where a close can still report
// that the data did not make it. Failure: "close PATH: reason".
Result<void> closeWritten(UniqueFd fd, const std::string& path);

// Writes all of `bytes` to `fd`. Failures read "write PATH: reason".
Result<void> writeFully(int fd, ByteView bytes, const std::string& path);

// Asks the system to start writing `size` bytes of `fd` from `offset` on
// to disk, without waiting for it, so that a later flush has little left
// to do. Does nothing where there is no such request.
void startWriteBack(int fd, uint64_t offset, uint64_t size);

// Flushes the data written to `fd` to disk, and what is needed to read it
// back; false, with the reason in errno, when that fails.
bool flushData(int fd);

// Asks the system to drop from memory the cached pages of the file at
// `path`, which is about to be replaced: a new file written next takes
// the memory they leave, and the replace has less to free. Only a regular
// file with no other name is let go; a file there stays as it is on disk.
// Only a hint, and nothing where there is no such request.
void releaseCachedPages(const std::string& path);

// The system's folder for temporary files ("/tmp" where there is no other).
std::string temporaryDirectory();

// A file in `dir` that has no name, so that nothing of it stays behind
// whatever becomes of the process; nullopt when none can be made there.
std::optional<UniqueFd> createHiddenFile(const std::string& dir);

// True where a file from createHiddenFile can later be given a name
// (OutputFile::tailInPlace); where it cannot, such a file is only ever
// copied from.
bool hiddenFilesCanBeNamed();

// The directory that a package written to `path` will land in, symbolic
// links followed; nullopt when `path` is not written through a rename
// (a pipe, a device, what /proc leads to).
std::optional<std::string> outputDirectoryOf(const std::string& path);

// `size` bytes of an open file from `offset` on, copied after the parts of
// a write.
struct FileRange {
  int fd = -1;
  uint64_t size = 0;
  uint64_t offset = 0;
};

// Writes `parts`, one after the other, as the whole contents of the file at
// `path`, always leaving either the old file or the new one whole: the
// bytes go to a new file in the same directory, which is flushed to disk
// and renamed over the target. Where the file system allows it (O_TMPFILE
// on Linux), the new file has no name until it is complete and flushed, so
// that a process killed before leaves nothing of it; elsewhere it has a
// temporary name (".plugseal-…") from the start. A missing file is created
// with `access`; an existing one keeps its own.
// A symbolic link is followed, and the file it names is the one replaced.
// Only what cannot be replaced by its nature is written in place: what is
// not a regular file (a device, a pipe, a socket), what is reached through
// /proc (/dev/stdout, /dev/fd/N), and an existing file that the user may
// write in a folder that refuses a new file (one they may not write in) or
// the rename (a sticky folder such as /tmp and another user's file). Any
// other failure to make the new file or to rename it (no space, no inode
// or quota left, no descriptor, a fault of the disk) fails the write and
// leaves the old file as it was. A file written in place is first opened
// as it is and room for its new size reserved, where the file system can
// reserve it (Linux, Windows; not a pipe or a device): a disk too full, a
// quota or a limit on file sizes then fail before a byte of it changes.
// Only then is it written from its start and cut to its new size, so that
// a process killed while it writes leaves that file part written. Failures
// read "open|write|close PATH: reason" with `path` as given.
Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, FileAccess access);

// The same, with `tail` after the parts, copied by the kernel where the
// file systems allow it (copy_file_range) and through a buffer elsewhere.
// A tail that cannot be read fails as "write PATH: reason".
Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, FileRange tail,
                       FileAccess access);

// A part of a file to write: bytes in memory, or a range of an open file,
// copied as a tail is.
using OutputPart = std::variant<ByteView, FileRange>;

// One file to write whole: its path as given, what goes in it (the parts,
// one after the other, then the tail), and who may read it when it is new.
// The parts and the tail are complete and stay as they are until the write
// returns: a file written in place is overwritten from the first of them,
// and one whose tail or range parts hold fewer bytes than they are said to
// fails before any byte of it changes.
struct OutputFile {
  std::string path;
  std::vector<OutputPart> parts;
  FileRange tail = {};
  FileAccess access = FileAccess::kAnyoneReads;
  // The tail was written where it belongs: in a file without a name from
  // createHiddenFile in the target's folder, right behind room for the
  // parts (tail.offset bytes), and nothing follows it. The parts, all in
  // memory, then go into that room and the file itself becomes the new
  // target, with no copy. Where that cannot be (another folder, a write in
  // place, parts of another size or in a file), the tail is copied as usual.
  bool tailInPlace = false;
};

// Writes `files` as writeFile writes one, all of them or none: every file
// that is replaced gets its complete new contents beside it first, and only
// when all are complete (and the files written in place are written) are
// they named and renamed over their targets, one after the other, in the
// order given. The regular files written in place all have their room
// reserved before the first byte of any is written. A failure before the
// renames leaves no temporary and replaces no file; a process killed while
// it writes a file in place leaves that file part written, the one window
// that remains. A process killed between two renames leaves the files
// before in place, and the temporaries of the others. The files replaced
// are freed after the renames, before this returns.
Result<void> writeFiles(std::span<const OutputFile> files);

// The same, with the files replaced handed to `replaced`, which frees them
// on a thread of its own while the caller goes on, and waits for that when
// it goes.
Result<void> writeFiles(std::span<const OutputFile> files, DeferredFree& replaced);

// "op PATH: reason" for the current errno.
Failure fileError(std::string_view op, const std::string& path);

}  // namespace plugseal::platform

#endif  // PLATFORM_FILE_IO_H_
