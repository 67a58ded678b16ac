#include "pack/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "pack/huge_pages.h"

namespace plugseal {
namespace {

// Closes a descriptor on scope exit unless it was closed explicitly.
class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }

 private:
  int fd_;
};

}  // namespace

Failure fileError(std::string_view op, const std::string& path) {
  return Failure(std::string(op) + " " + path + ": " + std::strerror(errno));
}

std::optional<FileIdentity> identityOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return FileIdentity{st.st_dev, st.st_ino};
}

OutputName outputNameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash + 1);
  return {identityOf(path), identityOf(folder),
          slash == std::string::npos ? path : path.substr(slash + 1)};
}

Result<Bytes> readFile(const std::string& path) {
  const Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (fd.get() < 0) return fileError("open", path);
  struct stat st {};
  const bool known = ::fstat(fd.get(), &st) == 0;
  const size_t expected = known && st.st_size > 0 ? st.st_size : 0;
  // One spare byte, so that the read that meets the end needs no growth; a
  // file that grew since fstat is still read to its end.
  Bytes data;
  reserveBuffer(data, expected + 1);
  data.resize(expected + 1);
  size_t used = 0;
  for (;;) {
    if (used == data.size()) data.resize(data.size() * 2);
    const ssize_t n = ::read(fd.get(), data.data() + used, data.size() - used);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fileError("read", path);
    }
    if (n == 0) break;
    used += static_cast<size_t>(n);
    // Once a regular file has given the size fstat saw without filling the
    // spare byte, it ended there when it was read: asking again would only
    // return 0, once per file. Pipes and devices read until they say so.
    if (known && S_ISREG(st.st_mode) && used == expected) break;
  }
  data.resize(used);
  return data;
}

namespace {

// Writes every part to `fd`; "write PATH: reason" when a write fails.
Result<void> writeAll(int fd, std::span<const ByteView> parts, const std::string& path) {
  for (ByteView part : parts) {
    while (!part.empty()) {
      const ssize_t n = ::write(fd, part.data(), part.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return fileError("write", path);
      }
      part = part.subspan(static_cast<size_t>(n));
    }
  }
  return {};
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
Result<void> writeInPlace(const std::string& path, const std::string& target,
                          std::span<const ByteView> parts, mode_t mode) {
  Fd fd(openTruncated(target, mode));
  if (fd.get() < 0) return fileError("open", path);
  if (auto written = writeAll(fd.get(), parts, path); !written) return written;
  if (::close(fd.release()) != 0) return fileError("close", path);
  return {};
}

// What one output needs before it can be put in place.
struct Staged {
  const OutputFile* file;
  std::string target;    // the file the path leads to
  bool inPlace = false;  // written as it is, never replaced
  std::string temp;      // the complete new file beside the target, when replaced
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
    return Staged{&file, path, true, {}};
  }
  const std::optional<WriteTarget> target = followLinks(path);
  if (!target) return fileError("open", path);
  if (target->inPlace) return Staged{&file, path, true, {}};
  exists = ::stat(target->path.c_str(), &existing) == 0;
  if (exists && ::faccessat(AT_FDCWD, target->path.c_str(), W_OK, AT_EACCESS) != 0) {
    return fileError("open", path);
  }
  return Staged{&file, target->path, false, {}};
}

// Writes the new file beside its target, so that a failure leaves the old
// file whole. It is created 0600, so no one else can read it while it is
// written, and gets its final permission bits (the old file's, or the mode
// less the umask) before it is flushed to disk. A directory that takes no
// new file can still hold a writable file: that one is written in place.
Result<void> writeTemporary(Staged& staged, const struct stat* existing, Temporaries& temps) {
  const std::string& path = staged.file->path;
  std::string temp = directoryOf(staged.target) + "/.plugseal-XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) {
    if (existing == nullptr) return fileError("open", path);
    staged.inPlace = true;
    return {};
  }
  temps.add(temp);
  if (auto written = writeAll(fd.get(), staged.file->parts, path); !written) return written;
  if (existing != nullptr) {
    // Best effort: only the owner or root can give the file back its owner.
    [[maybe_unused]] const int ignored = ::fchown(fd.get(), existing->st_uid, existing->st_gid);
  }
  const mode_t bits =
      existing != nullptr ? existing->st_mode & 07777 : staged.file->mode & ~currentUmask();
  if (::fchmod(fd.get(), bits) != 0 || ::fsync(fd.get()) != 0) return fileError("write", path);
  if (::close(fd.release()) != 0) return fileError("close", path);
  staged.temp = std::move(temp);
  return {};
}

// Puts a complete temporary in place of its target.
Result<void> replaceWithTemporary(const Staged& staged) {
  if (::rename(staged.temp.c_str(), staged.target.c_str()) == 0) return {};
  // A sticky folder such as /tmp refuses to let another user's file be
  // renamed over, even where that file may be written.
  ::unlink(staged.temp.c_str());
  return writeInPlace(staged.file->path, staged.target, staged.file->parts, staged.file->mode);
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
    if (auto written = writeInPlace(one.file->path, one.target, one.file->parts, one.file->mode);
        !written) {
      return written;
    }
  }
  temps.release();
  Result<void> placed;
  for (const Staged& one : staged) {
    if (one.inPlace) continue;
    if (auto replaced = replaceWithTemporary(one); !replaced && placed) placed = replaced;
  }
  return placed;
}

Result<void> writeFile(const std::string& path, std::span<const ByteView> parts, mode_t mode) {
  const OutputFile file{path, {parts.begin(), parts.end()}, mode};
  return writeFiles({&file, 1});
}

}  // namespace plugseal
