#include "plugseal/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "plugseal/huge_pages.h"
#include "plugseal/zip_records.h"

namespace plugseal {
namespace {

constexpr int kCompressionLevel = 5;

struct Entry {
  std::string name;
  uint16_t flags = 0;
  Bytes contents;    // freed once compressed
  Bytes compressed;  // freed once copied into the archive
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t compressedSize = 0;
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
    if (entry.name.size() > kMaxZipNameLength) {
      return fail("文件名过长（" + std::to_string(entry.name.size()) +
                  " 字节，最多 65535）: " + entry.name);
    }
  }
  return {};
}

// `scratch` is the worker's output buffer, grown to the largest bound it
// has needed, so that each entry keeps only an exactly-sized copy.
void compressEntry(Entry& entry, libdeflate_compressor* compressor, Bytes& scratch) {
  const Bytes& in = entry.contents;
  entry.size = in.size();
  entry.crc = libdeflate_crc32(0, in.data(), in.size());
  const size_t bound = libdeflate_deflate_compress_bound(compressor, in.size());
  if (scratch.size() < bound) {
    reserveBuffer(scratch, bound);
    scratch.resize(bound);
  }
  // The output has room for the bound, so the compressor never gives up (returns 0).
  const size_t length =
      libdeflate_deflate_compress(compressor, in.data(), in.size(), scratch.data(), bound);
  reserveBuffer(entry.compressed, length);
  entry.compressed.assign(scratch.begin(), scratch.begin() + static_cast<ptrdiff_t>(length));
  entry.compressedSize = length;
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

// Where each local header starts, and the records that follow the entries,
// all known before a byte is written so that the archive is allocated once.
struct Layout {
  std::vector<uint64_t> localHeaderOffsets;
  DirectoryEnd end;
  uint64_t archiveSize = 0;
};

Layout layOut(const std::vector<Entry>& entries) {
  Layout layout;
  layout.localHeaderOffsets.reserve(entries.size());
  uint64_t offset = 0;
  for (const Entry& entry : entries) {
    layout.localHeaderOffsets.push_back(offset);
    offset += localHeaderSize(entry.name) + entry.compressedSize +
              dataDescriptorSize(entry.compressedSize, entry.size);
  }
  DirectoryEnd& end = layout.end;
  end.entryCount = entries.size();
  end.directoryOffset = offset;
  for (size_t i = 0; i < entries.size(); ++i) {
    const CentralEntry central = centralEntryOf(entries[i], layout.localHeaderOffsets[i]);
    end.directorySize += centralHeaderSize(central);
    end.anyZip64Extra = end.anyZip64Extra || needsZip64Extra(central);
  }
  layout.archiveSize = offset + end.directorySize + directoryEndSize(end);
  return layout;
}

Bytes assemble(std::vector<Entry>& entries) {
  const Layout layout = layOut(entries);
  Bytes archive;
  reserveBuffer(archive, layout.archiveSize);
  for (Entry& entry : entries) {
    appendLocalHeader(archive, entry.name, entry.flags);
    appendBytes(archive, entry.compressed);
    release(entry.compressed);
    appendDataDescriptor(archive, entry.crc, entry.compressedSize, entry.size);
  }
  for (size_t i = 0; i < entries.size(); ++i) {
    appendCentralHeader(archive, centralEntryOf(entries[i], layout.localHeaderOffsets[i]));
  }
  appendDirectoryEnd(archive, layout.end);
  return archive;
}

// What waits to be compressed, shared by the adding thread and the workers.
class WorkQueue {
 public:
  void push(Entry* entry) {
    {
      const std::lock_guard lock(mutex_);
      pending_.push_back(entry);
      pendingBytes_ += entry->contents.size();
    }
    wake_.notify_one();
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
    return entry;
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
  }

  void waitUntilIdle() {
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [&] { return pending_.empty() && inFlight_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable idle_;
  std::deque<Entry*> pending_;
  size_t pendingBytes_ = 0;
  size_t inFlight_ = 0;
  bool closed_ = false;
};

// A thread's own compressor and output buffer.
struct Compression {
  Compressor compressor{libdeflate_alloc_compressor(kCompressionLevel)};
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

// With workers, the adding thread only reads and queues: when it
// compressed too, a big entry it took could leave the workers idle with
// nothing read. Without workers it compresses whenever this much waits.
constexpr size_t kMaxPendingBytes = size_t{32} << 20;

unsigned threadCount(unsigned requested) {
  return std::max(1u, requested != 0 ? requested : std::thread::hardware_concurrency());
}

}  // namespace

struct ZipBuilder::State {
  std::deque<Entry> entries;  // a deque, so that queued pointers stay valid
  WorkQueue queue;
  Compression own;  // the adding thread's
  std::vector<std::jthread> workers;
};

ZipBuilder::ZipBuilder(const ZipOptions& options) : state_(std::make_unique<State>()) {
  const unsigned threads = threadCount(options.threads);
  for (unsigned i = 0; threads > 1 && i < threads; ++i) {
    state_->workers.emplace_back([state = state_.get()] {
      Compression compression;
      if (!compression.compressor) return;  // the other threads do the work
      while (compression.compressNext(state->queue, true)) {
      }
    });
  }
}

ZipBuilder::~ZipBuilder() {
  if (!state_) return;
  state_->queue.close(/*drop=*/true);
  state_->workers.clear();  // joins
}

void ZipBuilder::add(std::string name, std::vector<uint8_t> contents) {
  Entry& entry = state_->entries.emplace_back();
  entry.name = std::move(name);
  entry.flags = zipEntryFlags(entry.name);
  entry.contents = std::move(contents);
  state_->queue.push(&entry);
  while (state_->workers.empty() && state_->queue.pendingBytes() > kMaxPendingBytes &&
         state_->own.compressor && state_->own.compressNext(state_->queue, false)) {
  }
}

Result<std::vector<uint8_t>> ZipBuilder::finish() {
  State& state = *state_;
  state.queue.close(/*drop=*/false);
  if (!state.own.compressor) return fail("无法分配 DEFLATE 压缩器");
  while (state.own.compressNext(state.queue, false)) {
  }
  state.queue.waitUntilIdle();
  state.workers.clear();  // joins

  std::vector<Entry> entries(std::make_move_iterator(state.entries.begin()),
                             std::make_move_iterator(state.entries.end()));
  state.entries.clear();
  // std::string compares as unsigned char: ascending byte order.
  std::ranges::sort(entries, {}, &Entry::name);
  if (auto checked = checkNameLengths(entries); !checked) return std::unexpected(checked.error());
  return assemble(entries);
}

Result<std::vector<uint8_t>> buildZip(SourceFiles files, const ZipOptions& options) {
  std::vector<SourceFiles::node_type> nodes;
  nodes.reserve(files.size());
  while (!files.empty()) nodes.push_back(files.extract(files.begin()));
  // Largest first, so that a big file taken last cannot leave the other
  // threads idle while one finishes it.
  std::ranges::stable_sort(nodes, std::greater{},
                           [](const SourceFiles::node_type& n) { return n.mapped().size(); });
  ZipBuilder builder(options);
  for (auto& node : nodes) builder.add(std::move(node.key()), std::move(node.mapped()));
  return builder.finish();
}

}  // namespace plugseal
