#ifndef ZIP_TWIN_SINK_H_
#define ZIP_TWIN_SINK_H_

// An archive's twin: the same entries in the same order, each of them the
// same bytes but one, whose contents differ, and a central directory of its
// own that follows from it. The twin is made beside the archive, from the
// same compressed data: what it shares with the archive is never
// compressed twice.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "crxcore/result.h"
#include "platform/file_io.h"
#include "zip/archive_sink.h"
#include "zip/buffer_pool.h"

namespace plugseal::zip {

class TwinSink {
 public:
  // A twin that keeps what it shares with the archive as ranges of the
  // archive, and only its own bytes (one entry and a central directory) in
  // memory.
  TwinSink() = default;

  // A twin written whole into `sink` as the archive is made, such as a file
  // without a name beside its output, which then becomes the output.
  explicit TwinSink(ArchiveSink sink) : sink_(std::move(sink)) {}

  // `bytes`, just written to the archive at `archiveOffset`, are the
  // twin's next bytes too. Fails as the sink's write does.
  Result<void> shared(ByteView bytes, uint64_t archiveOffset);

  // `bytes` are the twin's next bytes, and not the archive's.
  Result<void> own(ByteView bytes);

  uint64_t size() const { return size_; }

  // Where a sink's memory comes from (ArchiveSink::takeBlocksFrom).
  void takeBlocksFrom(std::function<Buffer(size_t)> source);

  // Ends the twin. Call once, after the last write.
  Result<void> close();

  // After close(), and while `archive` is there as it was when closed: the
  // twin as writeFiles writes it to `path`: the sink's file, which becomes
  // the output where the file system allows; its memory; or the ranges of
  // `archive` it shares, by reference, with its own bytes between them.
  platform::OutputFile output(std::string path, const ArchiveSink& archive) const;

 private:
  // A run of the twin's bytes: a range of the archive, or of own_.
  struct Segment {
    bool own = false;
    uint64_t from = 0;
    uint64_t to = 0;
  };

  void extend(bool own, uint64_t from, uint64_t to);

  std::optional<ArchiveSink> sink_;
  std::vector<Segment> segments_;  // without a sink
  Bytes own_;                      // without a sink
  uint64_t size_ = 0;
};

}  // namespace plugseal::zip

#endif  // ZIP_TWIN_SINK_H_
