#include "crxverify/archive_scan.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "crxcore/threads.h"
#include "crxverify/byte_stream.h"
#include "crxverify/directory_check.h"
#include "crxverify/entry_check.h"
#include "crxverify/inflate_pool.h"
#include "crxverify/zip_structure.h"

namespace crxverify {
namespace {

namespace format = crxcore::zip;
using crxcore::ByteView;
using format::CentralEntry;

constexpr uint64_t kMiB = uint64_t{1} << 20;
// What the held central directory and the entries in flight may take
// between them; with the reads the stream holds (ByteStream::kReadsHeld of
// ByteStream::kReadBytes), the whole process stays under 64 MiB.
constexpr uint64_t kMemoryBudget = 36 * kMiB;
constexpr uint64_t kMaxDirectoryBytes = 24 * kMiB;
constexpr uint64_t kMinJobBudget = 8 * kMiB;
// Data and contents of an entry checked in one call at most; bigger ones
// are inflated in a stream.
constexpr uint64_t kMaxWholeBytes = 32 * kMiB;
// Small entries go to the workers in batches: waking a thread for each of
// many small files costs more than inflating them.
constexpr uint64_t kBatchBytes = kMiB;
constexpr size_t kBatchEntries = 256;
// What an entry in flight costs beyond its bytes (its check, its consumer),
// counted in the budget so that many tiny entries cannot pile up.
constexpr uint64_t kEntryCost = 4 << 10;
constexpr uint64_t kFourGiB = uint64_t{1} << 32;

// The end of the archive as read once: the end records, and the bytes from
// the central directory (or the last kEndRecordsReach bytes, if they begin
// earlier) to the end, which the forward pass takes from here.
struct HeldEnd {
  std::vector<uint8_t> bytes;
  uint64_t from = 0;  // where `bytes` begin in the archive
  zip::ArchiveEnd end;
  std::optional<Failure> broken;
};

Result<HeldEnd> readHeldEnd(PackageSource& source, uint64_t begin, uint64_t size) {
  HeldEnd held;
  held.from = size - std::min(size, zip::kEndRecordsReach);
  held.bytes.resize(static_cast<size_t>(size - held.from));
  if (auto read = source.read(begin + held.from, held.bytes); !read) return read.error();
  Result<zip::ArchiveEnd> end = zip::readArchiveEnd(held.bytes, size);
  if (!end) {
    held.broken = end.error();
    return held;
  }
  if (end->directorySize > kMaxDirectoryBytes) {
    held.broken = zip::badArchive("中央目录太大（" + std::to_string(end->directorySize) +
                                  " 字节，上限 24 MiB）");
    return held;
  }
  held.end = *end;
  if (end->directoryOffset < held.from) {
    std::vector<uint8_t> bytes(static_cast<size_t>(size - end->directoryOffset));
    const auto before = static_cast<size_t>(held.from - end->directoryOffset);
    if (auto read = source.read(begin + end->directoryOffset, std::span(bytes).first(before));
        !read) {
      return read.error();
    }
    std::ranges::copy(held.bytes, bytes.begin() + static_cast<ptrdiff_t>(before));
    held.bytes = std::move(bytes);
    held.from = end->directoryOffset;
  }
  return held;
}

// What the entries' checks found, from whichever thread: the first in
// archive order of each kind.
class Findings {
 public:
  void noteBroken(size_t index, const Failure& failure) {
    const std::lock_guard lock(mutex_);
    if (!broken_ || index < broken_->first) broken_.emplace(index, failure);
    brokenAt_ = std::min<size_t>(brokenAt_, index);
  }
  void noteCheck(size_t index, const EntryCheck& check) {
    if (check.broken()) noteBroken(index, *check.broken());
    if (!check.consumerFailure()) return;
    const std::lock_guard lock(mutex_);
    if (!consumer_ || index < consumer_->first) consumer_.emplace(index, *check.consumerFailure());
    consumerFailed_ = true;
  }
  // The index of the first entry known to break a rule, so far.
  size_t brokenAt() const { return brokenAt_; }
  bool consumerFailed() const { return consumerFailed_; }

  ScanOutcome outcome() {
    const std::lock_guard lock(mutex_);
    ScanOutcome outcome;
    if (broken_) outcome.broken = broken_->second;
    if (consumer_) outcome.consumerFailure = consumer_->second;
    return outcome;
  }

 private:
  std::mutex mutex_;
  std::optional<std::pair<size_t, Failure>> broken_;
  std::optional<std::pair<size_t, Failure>> consumer_;
  std::atomic<size_t> brokenAt_ = std::numeric_limits<size_t>::max();
  std::atomic<bool> consumerFailed_ = false;
};

// Inflaters kept from one batch to the next, so that the workers reuse
// their decompressors and output buffers rather than make them afresh (and
// fault their pages in again) for each batch. A buffer bigger than
// kKeptRoom is let go with its batch, to keep what is idle small.
class SpareInflaters {
 public:
  std::unique_ptr<WholeInflater> take() {
    {
      const std::lock_guard lock(mutex_);
      if (!spare_.empty()) {
        std::unique_ptr<WholeInflater> inflater = std::move(spare_.back());
        spare_.pop_back();
        return inflater;
      }
    }
    return std::make_unique<WholeInflater>();
  }
  void giveBack(std::unique_ptr<WholeInflater> inflater) {
    inflater->shrinkTo(kKeptRoom);
    const std::lock_guard lock(mutex_);
    spare_.push_back(std::move(inflater));
  }

 private:
  static constexpr size_t kKeptRoom = size_t{2} << 20;
  std::mutex mutex_;
  std::vector<std::unique_ptr<WholeInflater>> spare_;
};

// An entry whose whole data is in memory, waiting to be checked at once.
struct WholeEntry {
  size_t index = 0;
  std::unique_ptr<EntryCheck> check;
  ByteStream::Held data;
};

// The local header, data and data descriptor of each entry in turn, in
// step with the central directory.
class EntryPass {
 public:
  EntryPass(ByteStream& stream, uint64_t begin, ByteView directory, const zip::ArchiveEnd& end,
            uint64_t heldBytes, const ScanOptions& options)
      : stream_(stream),
        begin_(begin),
        directory_(directory),
        end_(end),
        directoryStart_(begin + end.directoryOffset),
        visitor_(options.visitor),
        jobBudget_(std::max(kMinJobBudget, kMemoryBudget - std::min(kMemoryBudget, heldBytes))),
        wholeLimit_(std::min(kMaxWholeBytes, jobBudget_ / 2)),
        pool_(options.threads != 0 ? options.threads : crxcore::coreCount(), jobBudget_) {}

  Result<ScanOutcome> run() {
    size_t at = 0;
    bool stopped = false;
    for (size_t index = 0; index < end_.entryCount && !stopped; ++index) {
      // An earlier entry broke a rule: what follows cannot change the outcome.
      if (findings_.brokenAt() < index) break;
      size_t length = 0;
      const std::optional<CentralEntry> entry =
          zip::readCentralEntry(directory_.subspan(at), length);
      at += length;
      const Result<bool> passed = passEntry(index, *entry);
      if (!passed) return passed.error();
      stopped = !*passed;
    }
    if (!stopped && findings_.brokenAt() > end_.entryCount &&
        stream_.position() != directoryStart_) {
      findings_.noteBroken(
          end_.entryCount,
          zip::badArchive("最后一项与中央目录之间有 " +
                          std::to_string(directoryStart_ - stream_.position()) + " 个多余的字节"));
    }
    flushBatch();
    pool_.wait();
    if (auto finished = stream_.finish(); !finished) return finished.error();
    return findings_.outcome();
  }

 private:
  // Notes that entry `index` broke a rule; false, so that the pass stops.
  bool broken(size_t index, const Failure& failure) {
    findings_.noteBroken(index, failure);
    return false;
  }

  // True when the next `n` bytes lie before the central directory.
  bool fitsBeforeDirectory(uint64_t n) const {
    return stream_.position() <= directoryStart_ && n <= directoryStart_ - stream_.position();
  }

  Result<std::optional<zip::LocalHeader>> readLocalHeader() {
    const Result<ByteView> fixed = stream_.take(format::kLocalHeaderFixedSize);
    if (!fixed) return fixed.error();
    const std::optional<size_t> length = zip::localHeaderLength(*fixed);
    if (!length) return std::optional<zip::LocalHeader>();
    header_.assign(fixed->begin(), fixed->end());
    const size_t rest = *length - format::kLocalHeaderFixedSize;
    if (!fitsBeforeDirectory(rest)) return std::optional<zip::LocalHeader>();
    const Result<ByteView> more = stream_.take(rest);
    if (!more) return more.error();
    header_.insert(header_.end(), more->begin(), more->end());
    return zip::readLocalHeader(header_);
  }

  static bool agrees(const zip::LocalHeader& local, const CentralEntry& entry) {
    const bool same = local.crc == entry.crc && local.compressedSize == entry.compressedSize &&
                      local.size == entry.size;
    const bool deferred = (entry.flags & format::kDataDescriptorFlag) != 0 && local.crc == 0 &&
                          local.compressedSize == 0 && local.size == 0;
    return local.name == entry.name && local.flags == entry.flags && local.method == entry.method &&
           (same || deferred);
  }

  // The entry's records, checked, and its data handed to a check; false
  // when it broke a rule.
  Result<bool> passEntry(size_t index, const CentralEntry& entry) {
    const uint64_t at = stream_.position() - begin_;
    if (entry.localHeaderOffset != at) {
      return broken(index, zip::badEntry(entry.name, "的本地文件头应在偏移 " + std::to_string(at) +
                                                         " 处，中央目录记的却是 " +
                                                         std::to_string(entry.localHeaderOffset)));
    }
    if (!fitsBeforeDirectory(format::kLocalHeaderFixedSize)) {
      return broken(index, zip::badEntry(entry.name, "缺少本地文件头"));
    }
    const Result<std::optional<zip::LocalHeader>> local = readLocalHeader();
    if (!local) return local.error();
    if (!*local) return broken(index, zip::badEntry(entry.name, "缺少本地文件头"));
    if (!agrees(**local, entry)) {
      return broken(index, zip::badEntry(entry.name, "的本地文件头与中央目录不符"));
    }
    if (!fitsBeforeDirectory(entry.compressedSize)) {
      return broken(index, zip::badEntry(entry.name, "的数据越过了中央目录"));
    }
    if (auto handed = handOn(index, entry); !handed) return handed.error();
    if ((entry.flags & format::kDataDescriptorFlag) == 0) return true;
    return checkDescriptor(index, entry, (*local)->zip64);
  }

  // The data descriptor behind the entry's data: its signature and, 4 or 8
  // bytes wide, the CRC-32 and sizes of the central directory.
  Result<bool> checkDescriptor(size_t index, const CentralEntry& entry, bool zip64) {
    const bool wide = zip64 || entry.compressedSize >= kFourGiB || entry.size >= kFourGiB;
    const size_t width = wide ? 8 : 4;
    if (!fitsBeforeDirectory(8 + 2 * width)) {
      return broken(index, zip::badEntry(entry.name, "的数据描述符不符"));
    }
    const Result<ByteView> descriptor = stream_.take(8 + 2 * width);
    if (!descriptor) return descriptor.error();
    const bool matches = crxcore::readLe32(*descriptor) == format::kDataDescriptorSignature &&
                         crxcore::readLe32(descriptor->subspan(4)) == entry.crc &&
                         crxcore::readLe(descriptor->subspan(8), width) == entry.compressedSize &&
                         crxcore::readLe(descriptor->subspan(8 + width), width) == entry.size;
    if (!matches) return broken(index, zip::badEntry(entry.name, "的数据描述符不符"));
    return true;
  }

  // Reads the entry's data and has it checked, whole or in a stream.
  Result<void> handOn(size_t index, const CentralEntry& entry) {
    std::unique_ptr<EntryConsumer> consumer;
    if (visitor_ != nullptr && !findings_.consumerFailed()) {
      consumer = visitor_->consumerFor({index, entry.name, entry.size});
    }
    auto check = std::make_unique<EntryCheck>(entry, std::move(consumer));
    const uint64_t contents = entry.method == format::kStored ? 0 : entry.size;
    if (entry.compressedSize + contents <= wholeLimit_) {
      return handOnWhole(index, entry.compressedSize, entry.compressedSize + contents + kEntryCost,
                         std::move(check));
    }
    flushBatch();
    if (!pool_.hasWorkers()) {
      auto passed = stream_.pass(entry.compressedSize, [&](ByteView piece) {
        check->feed(piece);
        return Result<void>();
      });
      if (!passed) return passed;
      check->end();
      findings_.noteCheck(index, *check);
      return {};
    }
    auto queue = std::make_shared<PieceQueue>(pool_);
    pool_.run([this, index, queue, check = std::move(check)] {
      queue->drain([&](ByteView piece) { check->feed(piece); });
      check->end();
      findings_.noteCheck(index, *check);
    });
    auto passed = stream_.pass(entry.compressedSize, [&](ByteView piece) {
      queue->push(piece);
      return Result<void>();
    });
    queue->close();
    return passed;
  }

  Result<void> handOnWhole(size_t index, uint64_t dataSize, uint64_t held,
                           std::unique_ptr<EntryCheck> check) {
    if (batchBytes_ + held > kBatchBytes || batch_.size() == kBatchEntries) flushBatch();
    if (!pool_.tryHold(held)) {
      flushBatch();
      pool_.hold(held);
    }
    // The data as read, where it came in one read: a batch holds at most
    // a few reads, so that the stream can always read on.
    Result<ByteStream::Held> data = stream_.takeHeld(static_cast<size_t>(dataSize));
    if (!data) {
      pool_.release(held);
      return data.error();
    }
    batch_.push_back({index, std::move(check), std::move(*data)});
    batchBytes_ += held;
    return {};
  }

  void flushBatch() {
    if (batch_.empty()) return;
    // The batch's bytes are given back at once when it is done: one
    // wake-up of the reading thread for the batch, not one per entry.
    pool_.run([this, batch = std::move(batch_), held = batchBytes_]() mutable {
      {
        std::unique_ptr<WholeInflater> inflater = spareInflaters_.take();
        for (WholeEntry& whole : batch) {
          whole.check->checkWhole(whole.data.bytes, *inflater);
          findings_.noteCheck(whole.index, *whole.check);
        }
        batch.clear();
        spareInflaters_.giveBack(std::move(inflater));
      }
      pool_.release(held);
    });
    batch_.clear();
    batchBytes_ = 0;
  }

  ByteStream& stream_;
  const uint64_t begin_;
  const ByteView directory_;
  const zip::ArchiveEnd end_;
  const uint64_t directoryStart_;  // in the source
  EntryVisitor* const visitor_;
  const uint64_t jobBudget_;
  const uint64_t wholeLimit_;
  std::vector<uint8_t> header_;  // the local header being read
  std::vector<WholeEntry> batch_;
  uint64_t batchBytes_ = 0;
  Findings findings_;
  SpareInflaters spareInflaters_;
  InflatePool pool_;  // last, so that its jobs end before what they use goes
};

}  // namespace

Result<ScanOutcome> scanArchive(PackageSource& source, uint64_t begin, uint64_t end,
                                crxcore::Sha256& hash, const ScanOptions& options) {
  Result<HeldEnd> held = readHeldEnd(source, begin, end - begin);
  if (!held) return held.error();
  ByteStream stream(source, begin, end, hash, held->bytes, options.progress,
                    /*hashAside=*/options.threads != 1);
  const auto brokenOnly = [&](const Failure& failure) -> Result<ScanOutcome> {
    if (auto finished = stream.finish(); !finished) return finished.error();
    return ScanOutcome{failure, std::nullopt};
  };
  if (held->broken) return brokenOnly(*held->broken);
  const zip::ArchiveEnd& archiveEnd = held->end;
  const ByteView directory =
      ByteView(held->bytes)
          .subspan(static_cast<size_t>(archiveEnd.directoryOffset - held->from),
                   static_cast<size_t>(archiveEnd.directorySize));
  if (auto checked = zip::checkDirectory(directory, archiveEnd.entryCount); !checked) {
    return brokenOnly(checked.error());
  }
  EntryPass pass(stream, begin, directory, archiveEnd, held->bytes.size(), options);
  return pass.run();
}

}  // namespace crxverify
