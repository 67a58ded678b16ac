#include "pack/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>

#include "pack/huge_pages.h"
#include "pack/zip_records.h"

namespace plugseal {
namespace {

constexpr int kCompressionLevel = 5;

// Entries whose compression bound reaches this are compressed straight
// into a buffer of their own, which later becomes a piece of the archive;
// smaller ones go through the thread's reused scratch buffer.
constexpr size_t kOwnBufferBytes = size_t{1} << 20;

// Compressed data of at least this size stays in its own buffer as a piece
// of the archive; smaller data is copied in beside its records.
constexpr uint64_t kOwnPieceBytes = uint64_t{256} << 10;

struct Entry {
  std::string name;
  uint16_t flags = 0;
  Bytes contents;  // freed once compressed
  std::unique_ptr<uint8_t[]> compressed;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t compressedSize = 0;

  bool ownPiece() const { return compressedSize >= kOwnPieceBytes; }
};

struct CompressorDeleter {
  void operator()(libdeflate_compressor* compressor) const {
    libdeflate_free_compressor(compressor);
  }
};
using Compressor = std::unique_ptr<libdeflate_compressor, CompressorDeleter>;

// clear() would keep the capacity; the point is to give the memory back.
void release(Bytes& bytes) { Bytes().swap(bytes); }

Result<void> checkNameLengths(const std::vector<Entry>& entries) {
  for (const Entry& entry : entries) {
    if (entry.name.size() > crxcore::zip::kMaxNameLength) {
      return Failure("文件名过长（" + std::to_string(entry.name.size()) +
                     " 字节，最多 65535）: " + entry.name);
    }
  }
  return {};
}

// Fills in the entry's CRC, sizes and compressed data, and frees its
// contents. `scratch` is the thread's buffer for small entries, reused
// from entry to entry.
void compressEntry(Entry& entry, libdeflate_compressor* compressor, Bytes& scratch) {
  const Bytes& in = entry.contents;
  entry.size = in.size();
  entry.crc = libdeflate_crc32(0, in.data(), in.size());
  const size_t bound = libdeflate_deflate_compress_bound(compressor, in.size());
  // With room for the bound the compressor never gives up (returns 0).
  if (bound >= kOwnBufferBytes) {
    entry.compressed = allocateBuffer(bound);
    entry.compressedSize = libdeflate_deflate_compress(compressor, in.data(), in.size(),
                                                       entry.compressed.get(), bound);
  } else {
    if (scratch.size() < bound) scratch.resize(bound);
    const size_t length =
        libdeflate_deflate_compress(compressor, in.data(), in.size(), scratch.data(), bound);
    entry.compressed = std::make_unique_for_overwrite<uint8_t[]>(length);
    std::copy_n(scratch.data(), length, entry.compressed.get());
    entry.compressedSize = length;
  }
  release(entry.contents);
}

CentralEntry centralEntryOf(const Entry& entry, uint64_t localHeaderOffset) {
  return {.name = entry.name,
          .flags = entry.flags,
          .crc = entry.crc,
          .compressedSize = entry.compressedSize,
          .size = entry.size,
          .localHeaderOffset = localHeaderOffset};
}

// Where each local header starts, the records that follow the entries, and
// the size of each glue piece (the bytes between two own pieces), all known
// before a byte is written so that every piece is allocated once.
struct Layout {
  std::vector<uint64_t> localHeaderOffsets;
  std::vector<uint64_t> glueSizes;
  DirectoryEnd end;
};

Layout layOut(const std::vector<Entry>& entries) {
  Layout layout;
  layout.localHeaderOffsets.reserve(entries.size());
  uint64_t offset = 0;
  uint64_t glue = 0;
  for (const Entry& entry : entries) {
    layout.localHeaderOffsets.push_back(offset);
    const uint64_t header = localHeaderSize(entry.name);
    const uint64_t descriptor = dataDescriptorSize(entry.compressedSize, entry.size);
    offset += header + entry.compressedSize + descriptor;
    glue += header;
    if (entry.ownPiece()) {
      layout.glueSizes.push_back(glue);
      glue = 0;
    } else {
      glue += entry.compressedSize;
    }
    glue += descriptor;
  }
  DirectoryEnd& end = layout.end;
  end.entryCount = entries.size();
  end.directoryOffset = offset;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CentralEntry central = centralEntryOf(entries[i], layout.localHeaderOffsets[i]);
    end.directorySize += centralHeaderSize(central);
    end.anyZip64Extra = end.anyZip64Extra || needsZip64Extra(central);
  }
  layout.glueSizes.push_back(glue + end.directorySize + directoryEndSize(end));
  return layout;
}

// A glue buffer with room for the next planned size.
Bytes nextGlue(const Layout& layout, size_t& index) {
  Bytes glue;
  reserveBuffer(glue, layout.glueSizes[index++]);
  return glue;
}

// What waits to be compressed, shared by the adding thread and the workers.
class WorkQueue {
 public:
  // Queues `entries` and empties the list.
  void push(std::vector<Entry*>& entries) {
    if (entries.empty()) return;
    {
      const std::lock_guard lock(mutex_);
      for (Entry* entry : entries) {
        pending_.push_back(entry);
        pendingBytes_ += entry->contents.size();
      }
    }
    entries.clear();
    wake_.notify_all();
  }

  // The next entry to compress, or nullptr when there is none. With `wait`,
  // blocks until there is one or the queue is closed.
  Entry* take(bool wait) {
    std::unique_lock lock(mutex_);
    if (wait) wake_.wait(lock, [&] { return closed_ || !pending_.empty(); });
    if (pending_.empty()) return nullptr;
    Entry* entry = pending_.front();
    pending_.pop_front();
    pendingBytes_ -= entry->contents.size();
    ++inFlight_;
    lock.unlock();
    taken_.notify_all();
    return entry;
  }

  // Blocks while more than `limit` bytes wait to be taken and a worker is
  // there to take them. False when none is left: the caller must compress
  // what waits itself.
  bool waitWhilePendingAbove(size_t limit) {
    std::unique_lock lock(mutex_);
    taken_.wait(lock, [&] { return closed_ || pendingBytes_ <= limit || workers_ == 0; });
    return closed_ || pendingBytes_ <= limit;
  }

  // Worker threads count themselves in before they start and out when they
  // leave, so that nobody waits on workers that are gone.
  void workerJoining() {
    const std::lock_guard lock(mutex_);
    ++workers_;
  }
  void workerLeft() {
    {
      const std::lock_guard lock(mutex_);
      --workers_;
    }
    taken_.notify_all();
    idle_.notify_all();
  }

  void done() {
    {
      const std::lock_guard lock(mutex_);
      --inFlight_;
    }
    idle_.notify_all();
  }

  size_t pendingBytes() {
    const std::lock_guard lock(mutex_);
    return pendingBytes_;
  }

  // Wakes every waiting worker; with `drop`, what is still pending is left
  // undone.
  void close(bool drop) {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      if (drop) pending_.clear();
    }
    wake_.notify_all();
    taken_.notify_all();
  }

  // Waits until every entry is compressed, or no worker is left to do it.
  // True when nothing is left pending.
  bool waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return (pending_.empty() || workers_ == 0) && inFlight_ == 0; });
    return pending_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::condition_variable taken_;
  std::deque<Entry*> pending_;
  size_t pendingBytes_ = 0;
  size_t inFlight_ = 0;
  size_t workers_ = 0;
  bool closed_ = false;
};

Compressor newCompressor(const ZipOptions& options) {
  return Compressor(options.newCompressor ? options.newCompressor()
                                          : libdeflate_alloc_compressor(kCompressionLevel));
}

// A thread's own compressor and output buffer.
struct Compression {
  Compressor compressor;
  Bytes scratch;

  // Compresses the next pending entry; false when there was none.
  bool compressNext(WorkQueue& queue, bool wait) {
    Entry* entry = queue.take(wait);
    if (entry == nullptr) return false;
    compressEntry(*entry, compressor.get(), scratch);
    queue.done();
    return true;
  }
};

// The most that may wait to be compressed before add() holds the caller
// back. With workers the adding thread only reads and queues (had it
// compressed too, a big entry it took could leave the workers idle with
// nothing read); without workers it compresses what waits itself.
constexpr size_t kMaxPendingBytes = size_t{32} << 20;

unsigned threadCount(unsigned requested) {
  return std::max(1u, requested != 0 ? requested : std::thread::hardware_concurrency());
}

}  // namespace

ZipArchive::ZipArchive(Bytes whole) { append(std::move(whole)); }

void ZipArchive::append(Bytes glue) {
  if (glue.empty()) return;
  size_ += glue.size();
  glue_.push_back(std::move(glue));
  pieces_.emplace_back(glue_.back());
}

void ZipArchive::append(std::unique_ptr<uint8_t[]> block, size_t size) {
  size_ += size;
  blocks_.push_back(std::move(block));
  pieces_.emplace_back(blocks_.back().get(), size);
}

Bytes ZipArchive::flatten() const {
  Bytes whole;
  reserveBuffer(whole, size_);
  for (ByteView piece : pieces_) whole.insert(whole.end(), piece.begin(), piece.end());
  return whole;
}

// Small entries are queued in batches of about this many bytes: waking a
// worker for each of 70,000 small files cost more than compressing them.
constexpr size_t kBatchBytes = size_t{256} << 10;

struct ZipBuilder::State {
  std::deque<Entry> entries;  // a deque, so that queued pointers stay valid
  std::vector<Entry*> batch;  // added, not yet queued
  size_t batchBytes = 0;
  WorkQueue queue;
  ZipOptions options;  // a copy: the workers use it after the constructor returns
  Compression own;     // the adding thread's
  std::vector<std::jthread> workers;
};

namespace {

// Starts `body` on a new thread. std::jthread reports a refusal (a limit
// on processes, as containers set) only by throwing; it is caught here and
// becomes false, and the threads already running do the work.
template <typename Body>
bool tryStartThread(std::vector<std::jthread>& threads, Body body) {
  try {
    threads.emplace_back(std::move(body));
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace

ZipBuilder::ZipBuilder(const ZipOptions& options) : state_(std::make_unique<State>()) {
  State& state = *state_;
  state.options = options;
  state.own.compressor = newCompressor(options);
  const unsigned threads = threadCount(options.threads);
  for (unsigned i = 0; threads > 1 && i < threads; ++i) {
    state.queue.workerJoining();
    const bool started = tryStartThread(state.workers, [&state] {
      Compression compression{newCompressor(state.options), {}};
      // Without a compressor a worker leaves; the other threads do the work.
      while (compression.compressor && compression.compressNext(state.queue, true)) {
      }
      state.queue.workerLeft();
    });
    if (!started) {
      state.queue.workerLeft();
      break;
    }
  }
}

ZipBuilder::~ZipBuilder() {
  if (!state_) return;
  state_->queue.close(/*drop=*/true);
  state_->workers.clear();  // joins
}

void ZipBuilder::add(std::string name, Bytes contents) {
  Entry& entry = state_->entries.emplace_back();
  entry.name = std::move(name);
  entry.flags = zipEntryFlags(entry.name);
  entry.contents = std::move(contents);
  state_->batch.push_back(&entry);
  state_->batchBytes += entry.contents.size();
  if (state_->batchBytes < kBatchBytes) return;
  state_->batchBytes = 0;
  state_->queue.push(state_->batch);
  if (state_->queue.waitWhilePendingAbove(kMaxPendingBytes)) return;
  while (state_->queue.pendingBytes() > kMaxPendingBytes && state_->own.compressor &&
         state_->own.compressNext(state_->queue, false)) {
  }
}

Result<ZipArchive> ZipBuilder::finish() {
  State& state = *state_;
  state.queue.push(state.batch);
  state.queue.close(/*drop=*/false);
  while (state.own.compressor && state.own.compressNext(state.queue, false)) {
  }
  const bool allCompressed = state.queue.waitUntilIdle();
  state.workers.clear();  // joins
  if (!allCompressed) return Failure("无法分配 DEFLATE 压缩器");

  std::vector<Entry> entries(std::make_move_iterator(state.entries.begin()),
                             std::make_move_iterator(state.entries.end()));
  state.entries.clear();
  // std::string compares as unsigned char: ascending byte order.
  std::ranges::sort(entries, {}, &Entry::name);
  if (auto checked = checkNameLengths(entries); !checked) return checked.error();

  const Layout layout = layOut(entries);
  ZipArchive archive;
  size_t glueIndex = 0;
  Bytes glue = nextGlue(layout, glueIndex);
  for (Entry& entry : entries) {
    appendLocalHeader(glue, entry.name, entry.flags);
    if (entry.ownPiece()) {
      archive.append(std::exchange(glue, nextGlue(layout, glueIndex)));
      archive.append(std::move(entry.compressed), entry.compressedSize);
    } else {
      glue.insert(glue.end(), entry.compressed.get(),
                  entry.compressed.get() + entry.compressedSize);
      entry.compressed.reset();
    }
    appendDataDescriptor(glue, entry.crc, entry.compressedSize, entry.size);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    appendCentralHeader(glue, centralEntryOf(entries[i], layout.localHeaderOffsets[i]));
  }
  appendDirectoryEnd(glue, layout.end);
  archive.append(std::move(glue));
  return archive;
}

Result<Bytes> buildZip(ZipFiles files, const ZipOptions& options) {
  std::vector<ZipFiles::node_type> nodes;
  nodes.reserve(files.size());
  while (!files.empty()) nodes.push_back(files.extract(files.begin()));
  // Largest first, so that a big file taken last cannot leave the other
  // threads idle while one finishes it.
  std::ranges::stable_sort(nodes, std::greater{},
                           [](const ZipFiles::node_type& n) { return n.mapped().size(); });
  ZipBuilder builder(options);
  for (auto& node : nodes) builder.add(std::move(node.key()), std::move(node.mapped()));
  auto archive = builder.finish();
  if (!archive) return archive.error();
  return archive->flatten();
}

}  // namespace plugseal
