#include "plugseal/zip.h"

#include <libdeflate.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <numeric>
#include <span>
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

std::vector<Entry> sortedEntries(SourceFiles files) {
  std::vector<Entry> entries;
  entries.reserve(files.size());
  while (!files.empty()) {
    auto node = files.extract(files.begin());
    Entry& entry = entries.emplace_back();
    entry.name = std::move(node.key());
    entry.contents = std::move(node.mapped());
  }
  // std::string compares as unsigned char: ascending byte order.
  std::ranges::sort(entries, {}, &Entry::name);
  return entries;
}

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

// One worker: compresses entries, in `order`, until the shared counter runs
// past the end. Each entry is touched by exactly one worker.
void compressWorker(std::span<Entry> entries, std::span<const size_t> order,
                    std::atomic<size_t>& next, libdeflate_compressor* compressor) {
  Bytes scratch;
  for (;;) {
    // Relaxed is enough: the results are read only after the workers join.
    const size_t i = next.fetch_add(1, std::memory_order_relaxed);
    if (i >= order.size()) return;
    compressEntry(entries[order[i]], compressor, scratch);
  }
}

// Largest first, so that a big file picked up last cannot leave the other
// workers idle while one finishes it.
std::vector<size_t> compressionOrder(const std::vector<Entry>& entries) {
  std::vector<size_t> order(entries.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::ranges::stable_sort(order, std::greater{},
                           [&](size_t i) { return entries[i].contents.size(); });
  return order;
}

// At least one worker, and no more than there are entries.
unsigned workerCount(unsigned requested, size_t entryCount) {
  const unsigned wanted = requested != 0 ? requested : std::thread::hardware_concurrency();
  return static_cast<unsigned>(std::clamp<size_t>(entryCount, 1, std::max(wanted, 1u)));
}

Result<void> compressAll(std::vector<Entry>& entries, unsigned threads) {
  std::vector<Compressor> compressors(workerCount(threads, entries.size()));
  for (Compressor& compressor : compressors) {
    compressor.reset(libdeflate_alloc_compressor(kCompressionLevel));
    if (!compressor) return fail("无法分配 DEFLATE 压缩器");
  }
  const std::vector<size_t> order = compressionOrder(entries);
  std::atomic<size_t> next{0};
  {
    std::vector<std::jthread> helpers;
    for (size_t i = 1; i < compressors.size(); ++i) {
      helpers.emplace_back(compressWorker, std::span(entries), std::span(order), std::ref(next),
                           compressors[i].get());
    }
    compressWorker(entries, order, next, compressors[0].get());
  }  // the helpers join here, so every entry is compressed below
  return {};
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

}  // namespace

Result<std::vector<uint8_t>> buildZip(SourceFiles files, const ZipOptions& options) {
  std::vector<Entry> entries = sortedEntries(std::move(files));
  if (auto checked = checkNameLengths(entries); !checked) return std::unexpected(checked.error());
  for (Entry& entry : entries) entry.flags = zipEntryFlags(entry.name);
  if (auto compressed = compressAll(entries, options.threads); !compressed) {
    return std::unexpected(compressed.error());
  }
  return assemble(entries);
}

}  // namespace plugseal
