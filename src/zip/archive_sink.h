#ifndef ZIP_ARCHIVE_SINK_H_
#define ZIP_ARCHIVE_SINK_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "crxcore/result.h"
#include "crxcore/sha256.h"
#include "platform/file_io.h"
#include "zip/buffer_pool.h"

namespace plugseal::zip {

struct SinkOptions {
  // The archive is held in memory up to this size; past it, it moves to a
  // file without a name in the first of `spillDirs` that takes one.
  uint64_t memoryLimit = uint64_t{128} << 20;
  std::vector<std::string> spillDirs;  // none: always in memory
  // Room left free at the start of that file, for the head of the package
  // that the file may become (PackageFile).
  uint64_t headRoom = 0;
  // Set when the file is to be kept: the system starts writing it to disk
  // as it grows, so that little is left to flush at the end.
  bool writeBackEarly = false;
  // The file the archive is for, named in messages about writes.
  std::string outputPath;
};

// Where an archive goes as it is made, in order: each byte is hashed on
// its way in (when a hash is given), so the archive is never read back to
// be signed, and memory stays bounded however big the archive grows.
class ArchiveSink {
 public:
  // `hash` has been fed whatever goes before the archive.
  explicit ArchiveSink(SinkOptions options, std::optional<crxcore::Sha256> hash = std::nullopt);
  ArchiveSink(ArchiveSink&&) noexcept;
  ArchiveSink& operator=(ArchiveSink&&) noexcept;
  ~ArchiveSink();

  // Appends `bytes`. Fails as "write OUT: reason" when the file that the
  // archive moved to cannot be written.
  Result<void> write(ByteView bytes);
  uint64_t size() const;

  // Where the memory for the archive comes from: buffers of at least the
  // size asked for, such as those a ZipBuilder's pool no longer needs, whose
  // pages are there already. Empty: fresh memory.
  void takeBlocksFrom(std::function<Buffer(size_t)> source);

  // Ends the archive: what is buffered reaches the file. Call once, last.
  Result<void> close();

  // The hash of everything fed to it. REQUIRES: a hash was given; once.
  crxcore::Sha256Digest digest();

  // After close(): the archive held in memory as pieces, empty when it is
  // in a file; and where it stands in that file, whose fd is -1 when there
  // is none.
  std::span<const ByteView> pieces() const;
  platform::FileRange file() const;

  // After close(): the archive's bytes from `from` up to `to`, by
  // reference, as parts of a file to write: views of the memory that holds
  // them, or the range of the file they are in. REQUIRES: from <= to <= size().
  std::vector<platform::OutputPart> parts(uint64_t from, uint64_t to) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace plugseal::zip

#endif  // ZIP_ARCHIVE_SINK_H_
