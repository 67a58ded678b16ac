// The all-or-none writer of file_io.h, the same on every system: staging,
// temporaries, flushes, renames and writes in place, over the steps of
// file_primitives.h.
#include <algorithm>
#include <cerrno>
#include <memory>
#include <random>
#include <string_view>
#include <vector>

#include "platform/deferred_free.h"
#include "platform/file_io.h"
#include "platform/file_primitives.h"
#include "platform/path_parts.h"

namespace plugseal::platform {
namespace {

// How often a fresh name is tried for a temporary before giving up.
constexpr int kNamingAttempts = 100;

// Copies the tail from file offset `offset` on through a buffer, for what
// the kernel does not copy (pipes, some file systems).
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

// Writes every part of `file`, then its tail, to `fd`; "write PATH:
// reason" when a write, or a read of the tail, fails.
Result<void> writeAll(int fd, const OutputFile& file) {
  for (const ByteView part : file.parts) {
    if (auto written = writeFully(fd, part, file.path); !written) return written;
  }
  if (file.tail.size == 0) return {};
  const uint64_t end = file.tail.offset + file.tail.size;
  const uint64_t copied = copyInKernel(file.tail.fd, file.tail.offset, end, fd);
  return copyThroughBuffer(fd, file.tail, copied, file.path);
}

// Truncates and writes the file in place: for what cannot be replaced by a
// rename (devices, pipes, sockets, what /proc leads to, a file the folder
// will not let us rename over).
Result<void> writeInPlace(const OutputFile& file, const std::string& target) {
  UniqueFd fd(openInPlace(target, file.access));
  if (fd.get() < 0) return fileError("open", file.path);
  if (auto written = writeAll(fd.get(), file); !written) return written;
  if (!closeFile(fd.release())) return fileError("close", file.path);
  return {};
}

// What one output needs before it can be put in place.
struct Staged {
  const OutputFile* file;
  WriteTarget target;
  int unnamed = -1;  // the complete new file, flushed, before it gets a name
  UniqueFd owned;    // that file, when it is not the tail's own
  std::string temp;  // the complete new file beside the target, named
};

// Removes the temporaries that were not renamed, on every way out.
class Temporaries {
 public:
  Temporaries() = default;
  Temporaries(const Temporaries&) = delete;
  Temporaries& operator=(const Temporaries&) = delete;
  ~Temporaries() {
    for (const std::string& temp : paths_) removeFile(temp);
  }
  void add(const std::string& temp) { paths_.push_back(temp); }
  void release() { paths_.clear(); }

 private:
  std::vector<std::string> paths_;
};

// Decides how `file` is written. A file that may not be written stays as
// it is, as it would for a write in place, even though the folder would
// let a rename replace it.
Result<Staged> stage(const OutputFile& file) {
  std::optional<WriteTarget> target = writeTargetOf(file.path);
  if (!target) return fileError("open", file.path);
  if (!target->inPlace && target->existing && !mayReplace(*target)) {
    return fileError("open", file.path);
  }
  return Staged{&file, std::move(*target), -1, {}, {}};
}

// A name for a temporary in `folder` that is likely free: ".plugseal-" and
// six random letters and digits, as mkstemp makes them.
std::string temporaryName(const std::string& folder) {
  constexpr std::string_view kCharacters =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::random_device random;
  std::string name = ".plugseal-";
  for (int i = 0; i < 6; ++i) name += kCharacters[random() % kCharacters.size()];
  return pathIn(folder, name);
}

// A new named temporary in `folder`, under a fresh name; negative when
// none can be made there.
UniqueFd createNamedTemporary(const std::string& folder, FileAccess access, std::string& temp) {
  for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
    temp = temporaryName(folder);
    UniqueFd fd(createTemporary(temp, access));
    if (fd.get() >= 0 || errno != EEXIST) return fd;
  }
  return UniqueFd();
}

// Puts the parts into the room left for them in front of the tail, in the
// file without a name that already holds the tail where it belongs, so that
// this file becomes the new one with no copy. False when it cannot be:
// the parts would not fill the room exactly, something follows the tail,
// or such a file could not be named in
// `folder` (another file system, no /proc, a hidden file made without
// O_TMPFILE); the tail is then copied.
bool fillRoomBeforeTail(const OutputFile& file, const std::string& folder) {
  const FileRange& tail = file.tail;
  uint64_t partsSize = 0;
  for (const ByteView part : file.parts) partsSize += part.size();
  if (!file.tailInPlace || tail.fd < 0 || partsSize != tail.offset ||
      !isUnnamedOfSize(tail.fd, tail.offset + tail.size) || !unnamedFileIn(folder)) {
    return false;
  }
  uint64_t offset = 0;
  for (const ByteView part : file.parts) {
    if (!writeAt(tail.fd, part, offset)) return false;
    offset += part.size();
  }
  return true;
}

// Writes the new file beside its target, so that a failure leaves the old
// file whole, and flushes it to disk. It is made without a name where the
// file system allows (it gets one only once it is complete and flushed, so
// that a process killed before leaves nothing behind), else under a
// temporary name from the start. No one else can read it while it is
// written, and it gets what it keeps (settleNewFile) before it is flushed.
// A folder that takes no new file can still hold a writable file: that one
// is written in place.
Result<void> writeTemporary(Staged& staged, Temporaries& temps) {
  const OutputFile& file = *staged.file;
  const std::string folder = splitPath(staged.target.path).folder;
  UniqueFd named;
  const bool filled = fillRoomBeforeTail(file, folder);
  if (filled) {
    staged.unnamed = file.tail.fd;
  } else if (std::optional<UniqueFd> unnamed = unnamedFileIn(folder)) {
    staged.owned = std::move(*unnamed);
    staged.unnamed = staged.owned.get();
  } else {
    std::string temp;
    named = createNamedTemporary(folder, file.access, temp);
    if (named.get() < 0) {
      if (!staged.target.existing) return fileError("open", file.path);
      staged.target.inPlace = true;
      return {};
    }
    temps.add(temp);
    staged.temp = std::move(temp);
  }
  const int fd = named.get() >= 0 ? named.get() : staged.unnamed;
  if (!filled) {
    if (auto all = writeAll(fd, file); !all) return all;
  }
  if (!settleNewFile(fd, staged.target.existing, file.access)) return fileError("write", file.path);
  if (named.get() >= 0 && !closeFile(named.release())) return fileError("close", file.path);
  return {};
}

// Gives the flushed file without a name a fresh name beside its target.
// Failures read "write PATH: reason".
Result<void> nameTemporary(Staged& staged, Temporaries& temps) {
  const std::string folder = splitPath(staged.target.path).folder;
  for (int attempt = 0; attempt < kNamingAttempts; ++attempt) {
    std::string temp = temporaryName(folder);
    if (nameUnnamed(staged.unnamed, temp)) {
      temps.add(temp);
      staged.temp = std::move(temp);
      staged.unnamed = -1;
      if (staged.owned.get() >= 0 && !closeFile(staged.owned.release())) {
        return fileError("close", staged.file->path);
      }
      return {};
    }
    if (errno != EEXIST) break;
  }
  return fileError("write", staged.file->path);
}

// Puts a complete temporary in place of its target. A folder may refuse
// the rename even where the file may be written (a sticky folder such as
// /tmp and another user's file): that file is written in place.
Result<void> replaceWithTemporary(const Staged& staged) {
  if (replaceWith(staged.temp, staged.target)) return {};
  removeFile(staged.temp);
  return writeInPlace(*staged.file, staged.target.path);
}

}  // namespace

Result<void> writeFiles(std::span<const OutputFile> files) {
  std::vector<Staged> staged;
  Temporaries temps;
  for (const OutputFile& file : files) {
    Result<Staged> one = stage(file);
    if (!one) return one.error();
    if (!one->target.inPlace) {
      if (auto written = writeTemporary(*one, temps); !written) return written;
    }
    staged.push_back(std::move(*one));
  }
  for (const Staged& one : staged) {
    if (!one.target.inPlace) continue;
    if (auto written = writeInPlace(*one.file, one.target.path); !written) return written;
  }
  for (Staged& one : staged) {
    if (one.unnamed < 0) continue;
    if (auto named = nameTemporary(one, temps); !named) return named;
  }
  temps.release();
  Result<void> placed;
  // The files replaced are freed after the renames, not inside them.
  DeferredFree replacedFiles;
  for (const Staged& one : staged) {
    if (one.target.inPlace) continue;
    if (one.target.existing) replacedFiles.hold(one.target.path);
    if (auto replaced = replaceWithTemporary(one); !replaced && placed) placed = replaced;
  }
  return placed;
}

}  // namespace plugseal::platform
