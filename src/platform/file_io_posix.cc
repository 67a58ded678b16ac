#include "platform/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <random>
#include <string_view>

namespace plugseal {
UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

UniqueFd::~UniqueFd() {
  if (fd_ >= 0) ::close(fd_);
}

Failure fileError(std::string_view op, const std::string& path) {
  return Failure(std::string(op) + " " + path + ": " + std::strerror(errno));
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

Result<Bytes> readFile(const std::string& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fileError("open", path);
  struct stat st {};
  const bool regular = ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode);
  return readAll(fd.get(), regular && st.st_size > 0 ? st.st_size : 0, path);
}

Result<size_t> readInto(int fd, std::span<uint8_t> out, uint64_t expected,
                        const std::string& path) {
  size_t used = 0;
  while (used < out.size()) {
    const ssize_t n = ::read(fd, out.data() + used, out.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // Once a regular file has given the size it was seen with, without
    // filling the room past it, it ended there when it was read: asking
    // again would only return 0, once per file.
    if (used == expected) break;
  }
  return used;
}

Result<size_t> readAt(int fd, std::span<uint8_t> out, uint64_t offset, const std::string& path) {
  for (;;) {
    const ssize_t n = ::pread(fd, out.data(), out.size(), static_cast<off_t>(offset));
    if (n >= 0) return static_cast<size_t>(n);
    if (errno != EINTR) return fileError("read", path);
  }
}

std::string temporaryDirectory() { return "/tmp"; }

void startWriteBack(int fd, uint64_t offset, uint64_t size) {
#ifdef __linux__
  // Only a hint: a failure leaves the data to the final flush.
  ::sync_file_range(fd, static_cast<off64_t>(offset), static_cast<off64_t>(size),
                    SYNC_FILE_RANGE_WRITE);
#endif
}

Result<void> writeFully(int fd, ByteView bytes, const std::string& path) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("write", path);
    }
    bytes = bytes.subspan(static_cast<size_t>(n));
  }
  return {};
}

std::optional<UniqueFd> createHiddenFile(const std::string& dir) {
#ifdef O_TMPFILE
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() >= 0) return fd;
#else
  UniqueFd fd;
#endif
  // File systems without unnamed files: a named one, unlinked at once.
  std::string temp = dir + "/.plugseal-XXXXXX";
  fd = UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return std::nullopt;
  ::unlink(temp.c_str());
  return fd;
}

// Linux names an O_TMPFILE file through its /proc/self/fd link.
bool hiddenFilesCanBeNamed() {
#if defined(__linux__) && defined(O_TMPFILE)
  return true;
#else
  return false;
#endif
}

namespace {

// Copies the tail from file offset `offset` on through a buffer, for what
// copy_file_range refuses (pipes, some file systems).
Result<void> copyThroughBuffer(int fd, FileRange tail, uint64_t offset, const std::string& path) {
  constexpr size_t kBufferBytes = size_t{1} << 20;
  const auto buffer = std::make_unique_for_overwrite<uint8_t[]>(kBufferBytes);
  const uint64_t end = tail.offset + tail.size;
  while (offset < end) {
    const size_t want = static_cast<size_t>(std::min<uint64_t>(kBufferBytes, end - offset));
    const auto n = readAt(tail.fd, {buffer.get(), want}, offset, path);
    if (!n || *n == 0) {
      if (n) errno = EIO;  // the tail is shorter than it was said to be
      return fileError("write", path);
    }
    if (auto written = writeFully(fd, {buffer.get(), *n}, path); !written) return written;
    offset += *n;
  }
  return {};
}

Result<void> copyTail(int fd, FileRange tail, const std::string& path) {
  uint64_t copied = tail.offset;
#ifdef __linux__
  auto offset = static_cast<loff_t>(tail.offset);
  const uint64_t end = tail.offset + tail.size;
  while (static_cast<uint64_t>(offset) < end) {
    const ssize_t n =
        ::copy_file_range(tail.fd, &offset, fd, nullptr, static_cast<size_t>(end - offset), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  copied = static_cast<uint64_t>(offset);
#endif
  return copyThroughBuffer(fd, tail, copied, path);
}

// Writes every part of `file`, then its tail, to `fd`; "write PATH:
// reason" when a write fails.
Result<void> writeAll(int fd, const OutputFile& file) {
  for (const ByteView part : file.parts) {
    if (auto written = writeFully(fd, part, file.path); !written) return written;
  }
  if (file.tail.size == 0) return {};
  return copyTail(fd, file.tail, file.path);
}

std::string directoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// Where a write to a path lands.
struct WriteTarget {
  std::string path;      // the file the path names, symbolic links followed
  bool inPlace = false;  // reached through /proc: write it as it is, never replace it
};

// True when `dir` lies in /proc, whose links (/proc/self/fd/N, which
// /dev/stdout and /dev/fd/N lead to) name what a process has open rather
// than a path: a pipe reads "pipe:[…]", and replacing a file there would
// leave the descriptor's holder with the old one.
bool inProcFs(const std::string& dir) {
#ifdef __linux__
  struct statfs fs {};
  return ::statfs(dir.c_str(), &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
#else
  return dir == "/proc" || dir.starts_with("/proc/");
#endif
}

// Follows symbolic links to the path they name, which need not exist yet.
// Fails only on a loop of links.
std::optional<WriteTarget> followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return WriteTarget{path};
    if (inProcFs(directoryOf(path))) return WriteTarget{path, true};
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size()) return WriteTarget{path};  // changed
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : directoryOf(path) + "/" + target;
  }
  errno = ELOOP;
  return std::nullopt;
}

// umask() can only be read by setting it; it is put back at once.
mode_t currentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// Opens `target` for writing, truncated. An existing file is opened
// without O_CREAT, which a sticky folder's protection of other users'
// files (fs.protected_regular) would refuse even where the file itself may
// be written.
int openTruncated(const std::string& target, mode_t mode) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
}

// Truncates and writes the file in place: for what cannot be replaced by a
// rename (devices, pipes, sockets, what /proc leads to, a file the
// directory will not let us rename over).
Result<void> writeInPlace(const OutputFile& file, const std::string& target) {
  UniqueFd fd(openTruncated(target, file.mode));
  if (fd.get() < 0) return fileError("open", file.path);
  if (auto written = writeAll(fd.get(), file); !written) return written;
  if (::close(fd.release()) != 0) return fileError("close", file.path);
  return {};
}

// What one output needs before it can be put in place.
struct Staged {
  const OutputFile* file;
  std::string target;    // the file the path leads to
  bool inPlace = false;  // written as it is, never replaced
  int unnamed = -1;      // the complete new file, flushed, before it gets a name
  UniqueFd owned;        // that file, when it is not the tail's own
  std::string temp;      // the complete new file beside the target, named
};

// Removes the temporaries that were not renamed, on every way out.
class Temporaries {
 public:
  Temporaries() = default;
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  ~Temporaries() {
    for (const std::string& temp : paths_) ::unlink(temp.c_str());
  }
  void add(const std::string& temp) { paths_.push_back(temp); }
  void release() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// Decides how `file` is written. A file that may not be written stays as
// it is, as it would for a write in place, even though the directory would
// let a rename replace it.
Result<Staged> stage(const OutputFile& file, struct stat& existing, bool& exists) {
  const std::string& path = file.path;
  exists = false;
  // Pipes, sockets and devices, however reached (/dev/fd/N, /proc), are
  // written as they are; only a regular file is replaced.
  if (::stat(path.c_str(), &existing) == 0 && !S_ISREG(existing.st_mode)) {
    return Staged{&file, path, true, -1, {}, {}};
  }
  const std::optional<WriteTarget> target = followLinks(path);
  if (!target) return fileError("open", path);
  if (target->inPlace) return Staged{&file, path, true, -1, {}, {}};
  exists = ::stat(target->path.c_str(), &existing) == 0;
  if (exists && ::faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
    return fileError("open", path);
  }
  return Staged{&file, target->path, false, -1, {}, {}};
}

// Writes `bytes` at `offset` of `fd`, without moving the file's position.
bool writeAt(int fd, ByteView bytes, uint64_t offset) {
  while (!bytes.empty()) {
    const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(offset));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    bytes = bytes.subspan(static_cast<size_t>(n));
    offset += static_cast<uint64_t>(n);
  }
  return true;
}

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A new file without a name in `dir`, 0600, that can be given one later
// through /proc; nullopt where the system or the file system has no such
// files, or /proc is not there.
std::optional<UniqueFd> unnamedFileIn(const std::string& dir) {
#if defined(__linux__) && defined(O_TMPFILE)
  UniqueFd fd(::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() >= 0 && ::access(procPath(fd.get()).c_str(), F_OK) == 0) return fd;
#endif
  return std::nullopt;
}

// Puts the parts into the room left for them in front of the tail, in the
// file without a name that already holds the tail where it belongs, so that
// this file becomes the new one with no copy. False when it cannot be: the
// parts do not fill the room exactly, something follows the tail, or such a
// file could not be named in `dir` (another file system, no /proc, a hidden
// file made without O_TMPFILE); the tail is then copied.
bool fillRoomBeforeTail(const OutputFile& file, const std::string& dir) {
  const FileRange& tail = file.tail;
  uint64_t partsSize = 0;
  for (const ByteView part : file.parts) partsSize += part.size();
  struct stat st {};
  if (!file.tailInPlace || tail.fd < 0 || partsSize != tail.offset || ::fstat(tail.fd, &st) != 0 ||
      static_cast<uint64_t>(st.st_size) != tail.offset + tail.size || st.st_nlink != 0 ||
      !unnamedFileIn(dir)) {
    return false;
  }
  uint64_t offset = 0;
  for (const ByteView part : file.parts) {
    if (!writeAt(tail.fd, part, offset)) return false;
    offset += part.size();
  }
  return true;
}

// A name for a temporary in `dir` that is likely free: ".plugseal-" and
// six random letters and digits, as mkstemp makes them.
std::string temporaryName(const std::string& dir) {
  constexpr std::string_view kCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = dir + "/.plugseal-";
  for (int i = 0; i < 6; ++i) name += kCharacters[random() % kCharacters.size()];
  return name;
}

// Gives the flushed file without a name a fresh name beside its target.
// Failures read "write PATH: reason".
Result<void> nameTemporary(Staged& staged, Temporaries& temps) {
  const std::string dir = directoryOf(staged.target);
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::string temp = temporaryName(dir);
    if (::linkat(AT_FDCWD, procPath(staged.unnamed).c_str(), AT_FDCWD, temp.c_str(),
                 AT_SYMLINK_FOLLOW) == 0) {
      temps.add(temp);
      staged.temp = std::move(temp);
      staged.unnamed = -1;
      if (staged.owned.get() >= 0 && ::close(staged.owned.release()) != 0) {
        return fileError("close", staged.file->path);
      }
      return {};
    }
    if (errno != EEXIST) break;
  }
  return fileError("write", staged.file->path);
}

// Writes the new file beside its target, so that a failure leaves the old
// file whole, and flushes it to disk. It is made without a name where the
// file system allows (it gets one only once it is complete and flushed, so
// that a process killed before leaves nothing behind), else under a
// temporary name from the start. It is created 0600, so no one else can
// read it while it is written, and gets its final permission bits (the old
// file's, or the mode less the umask) before it is flushed. A directory
// that takes no new file can still hold a writable file: that one is
// written in place.
Result<void> writeTemporary(Staged& staged, const struct stat* existing, Temporaries& temps) {
  const std::string& path = staged.file->path;
  const std::string dir = directoryOf(staged.target);
  UniqueFd named;
  const bool filled = fillRoomBeforeTail(*staged.file, dir);
  if (filled) {
    staged.unnamed = staged.file->tail.fd;
  } else if (std::optional<UniqueFd> unnamed = unnamedFileIn(dir)) {
    staged.owned = std::move(*unnamed);
    staged.unnamed = staged.owned.get();
  } else {
    std::string temp = dir + "/.plugseal-XXXXXX";
    named = UniqueFd(::mkostemp(temp.data(), O_CLOEXEC));
    if (named.get() < 0) {
      if (existing == nullptr) return fileError("open", path);
      staged.inPlace = true;
      return {};
    }
    temps.add(temp);
    staged.temp = std::move(temp);
  }
  const int fd = named.get() >= 0 ? named.get() : staged.unnamed;
  if (!filled) {
    if (auto all = writeAll(fd, *staged.file); !all) return all;
  }
  if (existing != nullptr) {
    // Best effort: only the owner or root can give the file back its owner.
    [[maybe_unused]] const int ignored = ::fchown(fd, existing->st_uid, existing->st_gid);
  }
  const mode_t bits =
      existing != nullptr ? existing->st_mode & 07777 : staged.file->mode & ~currentUmask();
  if (::fchmod(fd, bits) != 0 || ::fsync(fd) != 0) return fileError("write", path);
  if (named.get() >= 0 && ::close(named.release()) != 0) return fileError("close", path);
  return {};
}

// Puts a complete temporary in place of its target.
Result<void> replaceWithTemporary(const Staged& staged) {
  if (::rename(staged.temp.c_str(), staged.target.c_str()) == 0) return {};
  // A sticky folder such as /tmp refuses to let another user's file be
  // renamed over, even where that file may be written.
  ::unlink(staged.temp.c_str());
  return writeInPlace(*staged.file, staged.target);
}

}  // namespace

Result<void> writeFiles(std::span<const OutputFile> files) {
  std::vector<Staged> staged;
  Temporaries temps;
  for (const OutputFile& file : files) {
    struct stat existing {};
    bool exists = false;
    Result<Staged> one = stage(file, existing, exists);
    if (!one) return one.error();
    if (!one->inPlace) {
      if (auto written = writeTemporary(*one, exists ? &existing : nullptr, temps); !written) {
        return written;
      }
    }
    staged.push_back(std::move(*one));
  }
  for (const Staged& one : staged) {
    if (!one.inPlace) continue;
    if (auto written = writeInPlace(*one.file, one.target); !written) return written;
  }
  for (Staged& one : staged) {
    if (one.unnamed < 0) continue;
    if (auto named = nameTemporary(one, temps); !named) return named;
  }
  temps.release();
  Result<void> placed;
  for (const Staged& one : staged) {
    if (one.inPlace) continue;
    if (auto replaced = replaceWithTemporary(one); !replaced && placed) placed = replaced;
  }
  return placed;
}

OutputName outputNameOf(const std::string& path) {
  // A write follows symbolic links, also to a file that does not exist yet.
  const std::optional<WriteTarget> target = followLinks(path);
  const std::string& written = target ? target->path : path;
  const size_t slash = written.rfind('/');
  return {identityOf(path), identityOf(directoryOf(written)),
          slash == std::string::npos ? written : written.substr(slash + 1)};
}

std::optional<StandardOutput> standardOutput() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
  return StandardOutput{{st.st_dev, st.st_ino}, S_ISREG(st.st_mode)};
}

std::optional<std::string> outputDirectoryOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return std::nullopt;
  const std::optional<WriteTarget> target = followLinks(path);
  if (!target || target->inPlace) return std::nullopt;
  return directoryOf(target->path);
}

}  // namespace plugseal
