/*
 * Stores an archive written in order, first in memory blocks and, once its size passes a limit, in
 * a hidden file. Bytes are hashed as they enter write(), before it is decided where they go. The
 * move to a file is tried once; if no directory takes one, the archive stays in memory whatever
 * its size. close() must come before the archive is read through pieces(), file() or parts(),
 * since it writes out the last gathered bytes or builds the views of the blocks.
 */
#include "zip/archive_sink.h"

#include <algorithm>
#include <cerrno>

#include "platform/background_flush.h"
#include "platform/huge_pages.h"

namespace plugseal::zip {

using platform::allocateBuffer;
using platform::BackgroundFlush;
using platform::createHiddenFile;
using platform::FileRange;
using platform::startWriteBack;
using platform::UniqueFd;
using platform::writeFully;

namespace {

// Memory grows by blocks of this size; once the archive is in a file, one
// block gathers small writes before they go to it.
constexpr size_t kBlockBytes = size_t{4} << 20;

// A file written early is flushed to disk in the background each time it
// has grown by this much.
constexpr uint64_t kFlushEveryBytes = uint64_t{16} << 20;

}  // namespace

struct ArchiveSink::State {
  SinkOptions options;
  std::optional<crxcore::Sha256> hash;
  std::function<Buffer(size_t)> blockSource;
  std::vector<Buffer> blocks;  // each filled to its size
  uint64_t size = 0;
  // Declared before `flusher`, so it is destroyed after it and the descriptor outlasts the
  // background flushes.
  std::optional<UniqueFd> file;
  uint64_t fileSize = 0;                     // archive bytes written to the file so far
  std::unique_ptr<BackgroundFlush> flusher;  // when written early; stops before `file` closes
  uint64_t unflushed = 0;                    // bytes written since the last flush asked
  bool noFile = false;                       // no directory took one: the archive stays in memory
  std::vector<ByteView> pieces;

  Buffer newBlock() const {
    // The source may return more than was asked for, so the code below goes by a block's capacity,
    // not by kBlockBytes.
    if (blockSource) return blockSource(kBlockBytes);
    return {allocateBuffer(kBlockBytes), kBlockBytes, 0};
  }

  void append(ByteView bytes) {
    while (!bytes.empty()) {
      if (blocks.empty() || blocks.back().size == blocks.back().capacity) {
        blocks.push_back(newBlock());
      }
      Buffer& block = blocks.back();
      const size_t n = std::min(bytes.size(), block.capacity - block.size);
      std::copy_n(bytes.data(), n, block.data.get() + block.size);
      block.size += n;
      bytes = bytes.subspan(n);
    }
  }

  // Moves what memory holds to a new file, keeping one block to gather
  // later writes in.
  Result<void> spill() {
    for (const std::string& dir : options.spillDirs) {
      file = createHiddenFile(dir);
      if (file) break;
    }
    if (!file) {
      // Not an error: write() goes on in memory, and the flag keeps it from trying the directories
      // again on each call.
      noFile = true;
      return {};
    }
    if (options.writeBackEarly) flusher = std::make_unique<BackgroundFlush>(file->get());
    // Zeros hold the place of the head, so archive byte 0 lands at offset headRoom. They bypass
    // writeToDisk because `fileSize` counts archive bytes only.
    const Bytes room(options.headRoom, 0);
    if (auto written = writeFully(file->get(), room, options.outputPath); !written) return written;
    for (const Buffer& block : blocks) {
      if (auto written = writeToDisk(block.view()); !written) return written;
    }
    blocks.resize(std::min<size_t>(blocks.size(), 1));
    // These bytes are in the file now; without the reset the next flush would write them again.
    if (!blocks.empty()) blocks.front().size = 0;
    return {};
  }

  Result<void> writeToDisk(ByteView bytes) {
    if (auto written = writeFully(file->get(), bytes, options.outputPath); !written) return written;
    // Uses `fileSize` before it grows: with 4096 bytes of head room and 1000 bytes written, the
    // new range starts at 5096.
    if (options.writeBackEarly)
      startWriteBack(file->get(), options.headRoom + fileSize, bytes.size());
    fileSize += bytes.size();
    unflushed += bytes.size();
    if (flusher && unflushed >= kFlushEveryBytes) {
      flusher->request();
      unflushed = 0;
    }
    return {};
  }

  // Stops the background flushes; "write OUT: reason" when one failed.
  Result<void> endFlushes() {
    if (!flusher) return {};
    const int error = flusher->finish();
    flusher.reset();
    if (error == 0) return {};
    // The flusher returns its error as a number, and errno passes it on to fileError.
    errno = error;
    return platform::fileError("write", options.outputPath);
  }

  Result<void> flushBlock() {
    if (blocks.empty() || blocks.front().size == 0) return {};
    const ByteView used = blocks.front().view();
    blocks.front().size = 0;
    return writeToDisk(used);
  }

  // Gathers small writes and sends large ones straight to disk. With a 4 MiB block holding 3 MiB,
  // a 2 MiB write flushes the block and is then gathered, while a 5 MiB write flushes it and goes
  // directly. Flushing first keeps the archive in order.
  Result<void> writeToFile(ByteView bytes) {
    if (blocks.empty()) blocks.push_back(newBlock());
    Buffer& block = blocks.front();
    if (block.size + bytes.size() > block.capacity) {
      if (auto flushed = flushBlock(); !flushed) return flushed;
    }
    if (bytes.size() >= block.capacity) return writeToDisk(bytes);
    std::copy_n(bytes.data(), bytes.size(), block.data.get() + block.size);
    block.size += bytes.size();
    return {};
  }
};

ArchiveSink::ArchiveSink(SinkOptions options, std::optional<crxcore::Sha256> hash)
    : state_(std::make_unique<State>()) {
  state_->options = std::move(options);
  state_->hash = std::move(hash);
}

ArchiveSink::ArchiveSink(ArchiveSink&&) noexcept = default;
ArchiveSink& ArchiveSink::operator=(ArchiveSink&&) noexcept = default;
ArchiveSink::~ArchiveSink() = default;

Result<void> ArchiveSink::write(ByteView bytes) {
  State& state = *state_;
  if (state.hash) state.hash->update(bytes);
  // Counted before the limit is tested, so the write that crosses it already goes to the file.
  // With a limit of 100 and 90 bytes held, a write of 20 moves the 90 and then follows them.
  state.size += bytes.size();
  if (!state.file && !state.noFile && state.size > state.options.memoryLimit) {
    if (auto spilled = state.spill(); !spilled) return spilled;
  }
  if (state.file) return state.writeToFile(bytes);
  state.append(bytes);
  return {};
}

uint64_t ArchiveSink::size() const { return state_->size; }

void ArchiveSink::takeBlocksFrom(std::function<Buffer(size_t)> source) {
  state_->blockSource = std::move(source);
}

Result<void> ArchiveSink::close() {
  State& state = *state_;
  if (state.file) {
    auto flushed = state.flushBlock();
    state.blocks.clear();
    // Runs even when the last flush failed, so the background work is stopped either way; the
    // write error is the one returned first.
    auto ended = state.endFlushes();
    if (!flushed) return flushed;
    return ended;
  }
  for (const Buffer& block : state.blocks) state.pieces.push_back(block.view());
  return {};
}

crxcore::Sha256Digest ArchiveSink::digest() { return state_->hash->finish(); }

std::span<const ByteView> ArchiveSink::pieces() const { return state_->pieces; }

FileRange ArchiveSink::file() const {
  if (!state_->file) return {};
  return {state_->file->get(), state_->size, state_->options.headRoom};
}

std::vector<platform::OutputPart> ArchiveSink::parts(uint64_t from, uint64_t to) const {
  std::vector<platform::OutputPart> parts;
  if (from == to) return parts;
  if (const FileRange range = file(); range.fd >= 0) {
    parts.emplace_back(FileRange{range.fd, to - from, range.offset + from});
    return parts;
  }
  uint64_t start = 0;  // of the piece, in the archive
  for (const ByteView piece : state_->pieces) {
    const uint64_t end = start + piece.size();
    // Takes the overlap of each piece with the range. For pieces of 4, 4 and 2 bytes, the range 3
    // to 9 gives the last byte of the first, the whole second and the first byte of the third.
    if (end > from && start < to) {
      const uint64_t first = std::max(from, start) - start;
      const uint64_t last = std::min(to, end) - start;
      parts.emplace_back(piece.subspan(first, last - first));
    }
    start = end;
  }
  return parts;
}

}  // namespace plugseal::zip
