/*
 * Keeps a twin in one of two forms, fixed at construction. With a sink, writes pass straight
 * through to it; without one, they become an ordered list of ranges into the archive or own_.
 * output() turns either form into a file's parts.
 */
#include "zip/twin_sink.h"

namespace plugseal::zip {

using platform::FileAccess;
using platform::OutputFile;

void TwinSink::extend(bool own, uint64_t from, uint64_t to) {
  if (from == to) return;
  // Shared writes of 600 bytes at 0 and 400 at 600 become one segment, 0 to 1000; one at 1100
  // would start another.
  if (!segments_.empty() && segments_.back().own == own && segments_.back().to == from) {
    segments_.back().to = to;
    return;
  }
  segments_.push_back({own, from, to});
}

Result<void> TwinSink::shared(ByteView bytes, uint64_t archiveOffset) {
  size_ += bytes.size();
  if (sink_) return sink_->write(bytes);
  extend(false, archiveOffset, archiveOffset + bytes.size());
  return {};
}

Result<void> TwinSink::own(ByteView bytes) {
  size_ += bytes.size();
  if (sink_) return sink_->write(bytes);
  // Segments hold offsets, not views, because the insert may move own_'s memory.
  const uint64_t from = own_.size();
  own_.insert(own_.end(), bytes.begin(), bytes.end());
  extend(true, from, own_.size());
  return {};
}

void TwinSink::takeBlocksFrom(std::function<Buffer(size_t)> source) {
  if (sink_) sink_->takeBlocksFrom(std::move(source));
}

Result<void> TwinSink::close() {
  if (sink_) return sink_->close();
  return {};
}

OutputFile TwinSink::output(std::string path, const ArchiveSink& archive) const {
  OutputFile file{std::move(path), {}, {}, FileAccess::kAnyoneReads};
  if (sink_) {
    // A file that holds the twin alone, from its first byte, becomes the
    // output with no copy.
    file.tail = sink_->file();
    file.tailInPlace = file.tail.fd >= 0 && file.tail.offset == 0;
    const std::span<const ByteView> pieces = sink_->pieces();
    file.parts.assign(pieces.begin(), pieces.end());
    return file;
  }
  for (const Segment& segment : segments_) {
    if (segment.own) {
      // This view borrows own_, so the twin must outlive the returned file, with no further own()
      // calls.
      file.parts.emplace_back(ByteView(own_).subspan(segment.from, segment.to - segment.from));
      continue;
    }
    // One range can yield several parts when it spans blocks of an archive in memory.
    const std::vector<platform::OutputPart> shared = archive.parts(segment.from, segment.to);
    file.parts.insert(file.parts.end(), shared.begin(), shared.end());
  }
  return file;
}

}  // namespace plugseal::zip
