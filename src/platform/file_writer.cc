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

// Copies `range` to `fd`, by the kernel where it can.
Result<void> copyRange(int fd, FileRange range, const std::string& path) {
  if (range.size == 0) return {};
  const uint64_t end = range.offset + range.size;
  const uint64_t copied = copyInKernel(range.fd, range.offset, end, fd);
  return copyThroughBuffer(fd, range, copied, path);
}

uint64_t partSize(const OutputPart& part) {
  if (const FileRange* range = std::get_if<FileRange>(&part)) return range->size;
  return std::get<ByteView>(part).size();
}

// Writes every part of `file`, then its tail, to `fd`; "write PATH:
// reason" when a write, or a read of a range or the tail, fails.
Result<void> writeAll(int fd, const OutputFile& file) {
  for (const OutputPart& part : file.parts) {
    const FileRange* range = std::get_if<FileRange>(&part);
    auto written = range ? copyRange(fd, *range, file.path)
                         : writeFully(fd, std::get<ByteView>(part), file.path);
    if (!written) return written;
  }
  return copyRange(fd, file.tail, file.path);
}

// The size of the new file: the parts, then the tail.
uint64_t newSize(const OutputFile& file) {
  uint64_t size = file.tail.size;
  for (const OutputPart& part : file.parts) size += partSize(part);
  return size;
}

// True when every range that `file` copies, its tail among them, holds as
// many bytes as it is said to.
bool rangesComplete(const OutputFile& file) {
  const auto complete = [](const FileRange& range) {
    return range.size == 0 || regularFileSize(range.fd) >= range.offset + range.size;
  };
  return complete(file.tail) && std::ranges::all_of(file.parts, [&](const OutputPart& part) {
           const FileRange* range = std::get_if<FileRange>(&part);
           return !range || complete(*range);
         });
}

// True where a failure to make a new file beside the target, or to rename
// it over the target, lies in the nature of the place: a folder the user
// may not write in, or a sticky folder that keeps another user's file from
// being renamed over. The file itself may still be written, in place.
// Anything else (no space, no inode or quota left, no descriptor, a fault
// of the disk) would strike a write in place too, or worse, half-way
// through: it fails the write, and the old file stays.
bool refusedByNature(int error) { return error == EACCES || error == EPERM; }

// Opens `target` to be written in place, once the new contents are sure to
// fit: every byte of the tail is there, and room for the new size is
// reserved (in a file; a pipe or a device has none to reserve). Nothing of
// the old file has changed when this fails.
Result<UniqueFd> openReserved(const OutputFile& file, const std::string& target) {
  if (!rangesComplete(file)) {
    errno = EIO;  // a range is shorter than it was said to be
    return fileError("write", file.path);
  }
  UniqueFd fd(openInPlace(target, file.access));
  if (fd.get() < 0) return fileError("open", file.path);
  if (!reserveRoom(fd.get(), newSize(file))) return fileError("write", file.path);
  return fd;
}

// Writes the new contents over the file from its start, and cuts what is
// left of the old one behind them.
Result<void> writeOver(UniqueFd fd, const OutputFile& file) {
  if (auto written = writeAll(fd.get(), file); !written) return written;
  if (!cutTo(fd.get(), newSize(file))) return fileError("write", file.path);
  if (!closeFile(fd.release())) return fileError("close", file.path);
  return {};
}

// Writes the file in place: for what cannot be replaced by a rename
// (devices, pipes, sockets, what /proc leads to, a file in a folder that
// will not let us make a file there or rename over it).
Result<void> writeInPlace(const OutputFile& file, const std::string& target) {
  Result<UniqueFd> fd = openReserved(file, target);
  if (!fd) return fd.error();
  return writeOver(std::move(*fd), file);
}

// What one output needs before it can be put in place.
struct Staged {
  const OutputFile* file;
  WriteTarget target;
  int unnamed = -1;   // the complete new file, flushed, before it gets a name
  UniqueFd owned;     // that file, when it is not the tail's own
  std::string temp;   // the complete new file beside the target, named
  UniqueFd reserved;  // the target, opened with room reserved, to be written in place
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
  return Staged{&file, std::move(*target), -1, {}, {}, {}};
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
  const auto inMemory = [](const OutputPart& part) {
    return std::holds_alternative<ByteView>(part);
  };
  if (!file.tailInPlace || tail.fd < 0 || !std::ranges::all_of(file.parts, inMemory) ||
      newSize(file) - tail.size != tail.offset ||
      !isUnnamedOfSize(tail.fd, tail.offset + tail.size) || !unnamedFileIn(folder)) {
    return false;
  }
  uint64_t offset = 0;
  for (const OutputPart& part : file.parts) {
    const ByteView bytes = std::get<ByteView>(part);
    if (!writeAt(tail.fd, bytes, offset)) return false;
    offset += bytes.size();
  }
  return true;
}

// Writes the new file beside its target, so that a failure leaves the old
// file whole, and flushes it to disk. It is made without a name where the
// file system allows (it gets one only once it is complete and flushed, so
// that a process killed before leaves nothing behind), else under a
// temporary name from the start: where the file system has no files
// without a name, or the folder refused one (the named file then tells
// why). No one else can read it while it is written, and it gets what it
// keeps (settleNewFile) before it is flushed. A folder that by its nature
// takes no new file can still hold a writable file: that one is written in
// place. Any other failure to make the new file fails the write.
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
    if (errno != EOPNOTSUPP && !refusedByNature(errno)) return fileError("open", file.path);
    std::string temp;
    named = createNamedTemporary(folder, file.access, temp);
    if (named.get() < 0) {
      if (!staged.target.existing || !refusedByNature(errno)) return fileError("open", file.path);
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
// /tmp and another user's file): that file is written in place. Any other
// refusal fails, with the old file as it was.
Result<void> replaceWithTemporary(const Staged& staged) {
  if (replaceWith(staged.temp, staged.target)) return {};
  const int error = errno;
  removeFile(staged.temp);
  errno = error;
  if (!refusedByNature(error)) return fileError("write", staged.file->path);
  return writeInPlace(*staged.file, staged.target.path);
}

// Gives back the room reserved in the files not written after all: a cut
// to the size each still has drops the blocks reserved past its end.
void giveBackRoom(std::span<Staged> staged) {
  for (Staged& one : staged) {
    if (one.reserved.get() >= 0) cutTo(one.reserved.get(), regularFileSize(one.reserved.get()));
  }
}

// Writes the files that cannot be replaced, in place. The regular files
// among them are opened and their room reserved before the first byte of
// any is written, so that a disk too full for one leaves all of them as
// they were; pipes and devices are opened in their turn, as a reader of
// one may wait for another to end.
Result<void> writeFilesInPlace(std::span<Staged> staged) {
  for (Staged& one : staged) {
    if (!one.target.inPlace || !one.target.existing) continue;
    Result<UniqueFd> fd = openReserved(*one.file, one.target.path);
    if (!fd) {
      giveBackRoom(staged);
      return fd.error();
    }
    one.reserved = std::move(*fd);
  }
  for (Staged& one : staged) {
    if (!one.target.inPlace) continue;
    if (one.reserved.get() < 0) {
      Result<UniqueFd> fd = openReserved(*one.file, one.target.path);
      if (!fd) return fd.error();
      one.reserved = std::move(*fd);
    }
    if (auto written = writeOver(std::move(one.reserved), *one.file); !written) return written;
  }
  return {};
}

// writeFiles up to the renames, with the files they replace held by
// `replaced`, so that no rename waits while one is freed.
Result<void> writeAndReplace(std::span<const OutputFile> files, DeferredFree& replaced) {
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
  if (auto written = writeFilesInPlace(staged); !written) return written;
  for (Staged& one : staged) {
    if (one.unnamed < 0) continue;
    if (auto named = nameTemporary(one, temps); !named) return named;
  }
  temps.release();
  Result<void> placed;
  for (const Staged& one : staged) {
    if (one.target.inPlace) continue;
    if (one.target.existing) replaced.hold(one.target.path);
    if (auto put = replaceWithTemporary(one); !put && placed) placed = put;
  }
  return placed;
}

}  // namespace

Result<void> writeFiles(std::span<const OutputFile> files) {
  DeferredFree replaced;  // frees the files replaced as it goes, before this returns
  return writeAndReplace(files, replaced);
}

Result<void> writeFiles(std::span<const OutputFile> files, DeferredFree& replaced) {
  Result<void> placed = writeAndReplace(files, replaced);
  replaced.startFreeing();
  return placed;
}

}  // namespace plugseal::platform
