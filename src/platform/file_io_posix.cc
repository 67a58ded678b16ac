// The steps of file_io that POSIX systems make their own way: reading and
// writing descriptors, and the primitives of the all-or-none writer
// (file_primitives.h).
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <string_view>

#include "platform/dir_posix.h"
#include "platform/file_io.h"
#include "platform/file_primitives.h"
#include "platform/path_parts.h"

namespace plugseal::platform {

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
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

bool flushData(int fd) {
  while (::fdatasync(fd) != 0) {
    if (errno != EINTR) return false;
  }
  return true;
}

// Only a regular file is opened (a device may act on being opened), and
// it is looked at again once open, in case it was replaced meanwhile.
UniqueFd openFreedByReplace(const std::string& path) {
  const auto freedByReplace = [](const struct stat& st) {
    return S_ISREG(st.st_mode) && st.st_nlink == 1;
  };
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !freedByReplace(st)) return UniqueFd();
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (fd.get() < 0 || ::fstat(fd.get(), &st) != 0 || !freedByReplace(st)) return UniqueFd();
  return fd;
}

void releaseCachedPages(const std::string& path) {
#ifdef __linux__
  if (const UniqueFd fd = openFreedByReplace(path); fd.get() >= 0) {
    ::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_DONTNEED);
  }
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
  std::string temp = pathIn(dir, ".plugseal-XXXXXX");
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

// Follows symbolic links to the path they name, which need not exist yet;
// a link in /proc is not followed but written in place. Fails only on a
// loop of links.
std::optional<WriteTarget> followLinks(std::string path) {
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || !S_ISLNK(st.st_mode))
      return WriteTarget{path, false, std::nullopt};
    const std::string folder = splitPath(path).folder;
    if (inProcFs(folder)) return WriteTarget{path, true, std::nullopt};
    std::string target(static_cast<size_t>(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.c_str(), target.data(), target.size());
    if (n < 0 || static_cast<size_t>(n) >= target.size())
      return WriteTarget{path, false, std::nullopt};  // changed
    target.resize(static_cast<size_t>(n));
    path = target.starts_with('/') ? target : pathIn(folder, target);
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

mode_t modeOf(FileAccess access) { return access == FileAccess::kOwnerOnly ? 0600 : 0644; }

std::string procPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

}  // namespace

std::string pathWrittenFor(const std::string& path) {
  const std::optional<WriteTarget> target = followLinks(path);
  return target ? target->path : path;
}

// Pipes, sockets and devices, however reached (/dev/fd/N, /proc), are
// written as they are; only a regular file is replaced.
std::optional<WriteTarget> writeTargetOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
    return WriteTarget{path, true, std::nullopt};
  std::optional<WriteTarget> target = followLinks(path);
  if (!target || target->inPlace) return target;
  if (::stat(target->path.c_str(), &st) == 0) {
    target->existing = ExistingFile{st.st_uid, st.st_gid, st.st_mode & 07777u};
  }
  return target;
}

bool mayReplace(const WriteTarget& target) {
  return ::faccessat(AT_FDCWD, target.path.c_str(), W_OK, AT_EACCESS) == 0;
}

int openToRead(const std::string& path) { return ::open(path.c_str(), O_RDONLY | O_CLOEXEC); }

int standardInputToRead() { return STDIN_FILENO; }

uint64_t regularFileSize(int fd) {
  struct stat st {};
  const bool regular = ::fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
  return regular && st.st_size > 0 ? static_cast<uint64_t>(st.st_size) : 0;
}

bool closeFile(int fd) { return ::close(fd) == 0; }

int createTemporary(const std::string& path, FileAccess) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
}

// A new file without a name, 0600, that can be given one later through
// /proc. A kernel without such files takes O_TMPFILE for a plain open of
// the folder (EISDIR), and some file systems turn it down as EINVAL:
// both, and a missing /proc, read as EOPNOTSUPP.
std::optional<UniqueFd> unnamedFileIn([[maybe_unused]] const std::string& folder) {
#if defined(__linux__) && defined(O_TMPFILE)
  UniqueFd fd(::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
  if (fd.get() < 0) {
    if (errno == EISDIR || errno == EINVAL) errno = EOPNOTSUPP;
    return std::nullopt;
  }
  if (::access(procPath(fd.get()).c_str(), F_OK) == 0) return fd;
#endif
  errno = EOPNOTSUPP;
  return std::nullopt;
}

bool nameUnnamed(int fd, const std::string& path) {
  return ::linkat(AT_FDCWD, procPath(fd).c_str(), AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) == 0;
}

bool isUnnamedOfSize(int fd, uint64_t size) {
  struct stat st {};
  return ::fstat(fd, &st) == 0 && static_cast<uint64_t>(st.st_size) == size && st.st_nlink == 0;
}

bool settleNewFile(int fd, const std::optional<ExistingFile>& existing, FileAccess access) {
  if (existing) {
    // Best effort: only the owner or root can give the file back its owner.
    [[maybe_unused]] const int ignored = ::fchown(fd, existing->owner, existing->group);
  }
  const mode_t bits = existing ? existing->permissions : modeOf(access) & ~currentUmask();
  return ::fchmod(fd, bits) == 0 && ::fsync(fd) == 0;
}

bool replaceWith(const std::string& temporary, const WriteTarget& target) {
  return ::rename(temporary.c_str(), target.path.c_str()) == 0;
}

void removeFile(const std::string& path) { ::unlink(path.c_str()); }

// An existing file is opened without O_CREAT, which a sticky folder's
// protection of other users' files (fs.protected_regular) would refuse
// even where the file itself may be written.
int openInPlace(const std::string& target, FileAccess access) {
  const int fd = ::open(target.c_str(), O_WRONLY | O_CLOEXEC);
  if (fd >= 0 || errno != ENOENT) return fd;
  return ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, modeOf(access));
}

// A write past the limit on file sizes (RLIMIT_FSIZE) would fail half-way;
// it is told before, as the write would tell it.
bool withinSizeLimit(uint64_t size) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_FSIZE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY ||
      size <= limit.rlim_cur) {
    return true;
  }
  errno = EFBIG;
  return false;
}

// Linux reserves the blocks with the size kept (FALLOC_FL_KEEP_SIZE), so
// that nothing the file holds changes; a file system that cannot leaves
// the room unreserved. What a failed reservation took is given back by a
// truncate to the size the file has, which drops blocks past its end.
bool reserveRoom(int fd, uint64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (!S_ISREG(st.st_mode)) return true;
  if (!withinSizeLimit(size)) return false;
#ifdef __linux__
  if (size == 0) return true;
  int reserved = 0;
  while ((reserved = ::fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size))) != 0 &&
         errno == EINTR) {
  }
  if (reserved != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
    const int error = errno;
    [[maybe_unused]] const int ignored = ::ftruncate(fd, st.st_size);
    errno = error;
    return false;
  }
#endif
  return true;
}

bool cutTo(int fd, uint64_t size) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  return !S_ISREG(st.st_mode) || ::ftruncate(fd, static_cast<off_t>(size)) == 0;
}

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

uint64_t copyInKernel([[maybe_unused]] int from, uint64_t offset, [[maybe_unused]] uint64_t end,
                      [[maybe_unused]] int to) {
#ifdef __linux__
  auto at = static_cast<loff_t>(offset);
  while (static_cast<uint64_t>(at) < end) {
    const ssize_t n = ::copy_file_range(from, &at, to, nullptr, static_cast<size_t>(end - at), 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
  }
  return static_cast<uint64_t>(at);
#else
  return offset;
#endif
}

std::optional<FileIdentity> standardInputIdentity() {
  struct stat st {};
  if (::fstat(STDIN_FILENO, &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

std::optional<StandardOutput> standardOutput() {
  struct stat st {};
  if (::fstat(STDOUT_FILENO, &st) != 0 || S_ISCHR(st.st_mode)) return std::nullopt;
  return StandardOutput{{st.st_dev, st.st_ino}, S_ISREG(st.st_mode)};
}

}  // namespace plugseal::platform
