#include "zip/writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zip/deflate_chunks.h"
#include "zip/pipeline.h"
#include "zip/records.h"

namespace plugseal::zip {
namespace {

constexpr int kCompressionLevel = 5;

// Entries smaller than this are batched into jobs of about this size.
constexpr size_t kBatchBytes = size_t{256} << 10;

// The most input that may be held (queued, compressing, or compressed and
// waiting for the entries before it) before adding waits: enough for every
// worker to work on as much as the oldest job, which holds up the writing
// until it is done (the adding thread reads the next one meanwhile); at
// least 2 MiB (eight batches of small files), at most four parts. Holding
// no more keeps the memory that is touched, and so the fresh pages the
// kernel must fault in and zero, to a few megabytes for a tree of small
// files, which the walk reads faster than two cores compress them.
constexpr uint64_t kMinHeldBytes = uint64_t{2} << 20;
constexpr uint64_t kMaxHeldBytes = uint64_t{4} * kZipPartBytes;

// Free buffers kept for reuse: what the held parts and their output take.
constexpr size_t kPoolKeepBytes = size_t{12} * kZipPartBytes;

// The central directory goes to the sink in pieces of about this size, so
// that a tree of many files never holds all of it.
constexpr size_t kDirectoryPieceBytes = size_t{64} << 10;

struct EntryRecord {
  std::string name;
  uint16_t flags = 0;
  bool headerWritten = false;
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t compressedSize = 0;
  uint64_t offset = 0;      // of the local header
  uint64_t twinOffset = 0;  // of the local header in the archive's twin
};

// The entry that the archive's twin has with other contents.
struct TwinEntry {
  size_t entry = 0;  // its index
  uint32_t crc = 0;
  uint64_t size = 0;
  uint64_t compressedSize = 0;
};

// Which of the archive and its twin a write goes to.
enum class To { kBoth, kArchive, kTwin };

unsigned threadCount(unsigned requested) {
  return std::max(1u, requested != 0 ? requested : std::thread::hardware_concurrency());
}

}  // namespace

struct ZipBuilder::State {
  State(ArchiveSink& into, const ZipOptions& with) : sink(into), options(with) {}

  ArchiveSink& sink;
  ZipOptions options;
  BufferPool pool{kPoolKeepBytes};
  Compressor own;  // the adding thread's, for when no worker is left
  std::vector<EntryRecord> records;
  ZipJob batch;
  std::optional<TwinEntry> twin;
  std::optional<Buffer> heldPart;  // the newest part, sent once the next one comes
  bool inEntry = false;            // parts go to the newest entry
  std::optional<Failure> failure;
  bool stuck = false;  // a job waits and no thread has a compressor
  unsigned threads = 1;
  std::unique_ptr<CompressionPipeline> pipeline;

  Compressor newCompressor() const {
    return Compressor(options.newCompressor ? options.newCompressor()
                                            : libdeflate_alloc_compressor(kCompressionLevel));
  }

  void fail(Failure why) {
    if (!failure) failure = std::move(why);
  }

  // Records a new entry; false when it cannot be written.
  bool accept(std::string name) {
    if (failure || stuck) return false;
    if (name.size() > crxcore::zip::kMaxNameLength) {
      fail(Failure("文件名过长（" + std::to_string(name.size()) + " 字节，最多 65535）: " + name));
      return false;
    }
    // std::string compares as unsigned char: ascending byte order.
    if (!records.empty() && !(records.back().name < name)) {
      fail(Failure("条目顺序错误: " + name));
      return false;
    }
    const uint16_t flags = zipEntryFlags(name);
    records.push_back({.name = std::move(name), .flags = flags});
    return true;
  }

  // Writes `bytes` to the archive, its twin (when there is one) or both.
  void write(ByteView bytes, To to = To::kBoth) {
    if (failure) return;
    const uint64_t at = sink.size();
    if (to != To::kTwin) {
      if (auto written = sink.write(bytes); !written) return fail(written.error());
    }
    if (!options.twin || to == To::kArchive) return;
    auto written = to == To::kBoth ? options.twin->shared(bytes, at) : options.twin->own(bytes);
    if (!written) fail(written.error());
  }

  uint64_t twinSize() const { return options.twin ? options.twin->size() : 0; }

  // Writes a compressed job's pieces, each in its entry's place, and gives
  // its buffers back.
  void emit(ZipJob job) {
    uint64_t done = 0;
    Bytes glue;
    for (ZipPiece& piece : job.pieces) {
      const ByteView out = job.output.view().subspan(piece.outOffset, piece.outSize);
      if (piece.twin) {
        emitTwin(out, glue);
      } else {
        emitPiece(piece, out, glue);
        done += piece.input.size;
      }
      pool.give(std::move(piece.input));
    }
    pool.give(std::move(job.output));
    if (options.progress) options.progress->addDone(done);
  }

  // One piece of the archive's entries, with the entry's local header
  // before the first and its data descriptor after the last. The entry that
  // the twin has with other contents goes to the archive alone.
  void emitPiece(const ZipPiece& piece, ByteView out, Bytes& glue) {
    EntryRecord& entry = records[piece.entry];
    const To to = twin && twin->entry == piece.entry ? To::kArchive : To::kBoth;
    if (!entry.headerWritten) {
      entry.headerWritten = true;
      entry.offset = sink.size();
      entry.twinOffset = twinSize();
      appendLocalHeader(glue, entry.name, entry.flags);
      write(glue, to);
      glue.clear();
    }
    write(out, to);
    entry.compressedSize += piece.outSize;
    if (piece.last) {
      appendDataDescriptor(glue, entry.crc, entry.compressedSize, entry.size);
      write(glue, to);
      glue.clear();
    }
  }

  // The twin's own entry, whole from its one piece, right after the
  // archive's entry of that name.
  void emitTwin(ByteView out, Bytes& glue) {
    EntryRecord& entry = records[twin->entry];
    entry.twinOffset = twinSize();
    twin->compressedSize = out.size();
    appendLocalHeader(glue, entry.name, entry.flags);
    write(glue, To::kTwin);
    glue.clear();
    write(out, To::kTwin);
    appendDataDescriptor(glue, twin->crc, twin->compressedSize, twin->size);
    write(glue, To::kTwin);
    glue.clear();
  }

  // Writes what is ready; with `wait`, waits for (or does) what is next.
  bool emitNext(bool wait) {
    std::optional<ZipJob> job = pipeline->next(wait, own.get(), stuck);
    if (!job) return false;
    emit(std::move(*job));
    return true;
  }

  void submit(std::vector<ZipPiece> pieces) {
    ZipJob job;
    size_t bound = 0;
    for (const ZipPiece& piece : pieces) {
      bound += chunkBound(piece.input.size);
      job.inputBytes += piece.input.size;
    }
    job.pieces = std::move(pieces);
    job.output = pool.take(bound);
    pipeline->submit(std::move(job));
    while (emitNext(false)) {
    }
    while (!stuck && holdsTooMuch() && emitNext(true)) {
    }
  }

  bool holdsTooMuch() const {
    const CompressionPipeline::Held held = pipeline->held();
    return held.bytes >
           std::clamp<uint64_t>(threads * held.oldestJobBytes, kMinHeldBytes, kMaxHeldBytes);
  }

  void submitBatch() {
    if (batch.pieces.empty()) return;
    batch.inputBytes = 0;
    submit(std::exchange(batch.pieces, {}));
  }

  // The archive's central directory and end records; the twin's, which
  // differ where an entry has other contents there, after them.
  void writeDirectories() {
    writeDirectory(sink.size(), twin ? To::kArchive : To::kBoth, [](const EntryRecord& entry) {
      return CentralEntry{.name = entry.name,
                          .flags = entry.flags,
                          .crc = entry.crc,
                          .compressedSize = entry.compressedSize,
                          .size = entry.size,
                          .localHeaderOffset = entry.offset};
    });
    if (!twin || !options.twin) return;
    const EntryRecord* other = &records[twin->entry];
    writeDirectory(twinSize(), To::kTwin, [&](const EntryRecord& entry) {
      const bool changed = &entry == other;
      return CentralEntry{.name = entry.name,
                          .flags = entry.flags,
                          .crc = changed ? twin->crc : entry.crc,
                          .compressedSize = changed ? twin->compressedSize : entry.compressedSize,
                          .size = changed ? twin->size : entry.size,
                          .localHeaderOffset = entry.twinOffset};
    });
  }

  // A central directory at `offset` with an entry per record as `central`
  // gives it, and its end records.
  void writeDirectory(uint64_t offset, To to,
                      const std::function<CentralEntry(const EntryRecord&)>& central) {
    crxcore::zip::DirectoryEnd end;
    end.entryCount = records.size();
    end.directoryOffset = offset;
    Bytes directory;
    for (const EntryRecord& entry : records) {
      const CentralEntry header = central(entry);
      appendCentralHeader(directory, header);
      end.anyZip64Extra = end.anyZip64Extra || needsZip64Extra(header);
      end.directorySize += centralHeaderSize(header);
      if (directory.size() >= kDirectoryPieceBytes) {
        write(directory, to);
        directory.clear();
      }
    }
    appendDirectoryEnd(directory, end);
    write(directory, to);
  }

  // Records a new entry and queues its contents; false when it cannot be
  // written.
  bool addEntry(std::string name, Buffer contents) {
    if (!accept(std::move(name))) return false;
    EntryRecord& entry = records.back();
    entry.size = contents.size;
    entry.crc = libdeflate_crc32(0, contents.data.get(), contents.size);
    queue({.entry = records.size() - 1, .input = std::move(contents)});
    return true;
  }

  // Sends a whole entry's contents to be compressed: a big one alone, small
  // ones in batches.
  void queue(ZipPiece piece) {
    if (piece.input.size >= kBatchBytes) {
      submitBatch();
      std::vector<ZipPiece> pieces;
      pieces.push_back(std::move(piece));
      submit(std::move(pieces));
      return;
    }
    batch.inputBytes += piece.input.size;
    batch.pieces.push_back(std::move(piece));
    if (batch.inputBytes >= kBatchBytes) submitBatch();
  }
};

ZipBuilder::ZipBuilder(ArchiveSink& sink, const ZipOptions& options)
    : state_(std::make_unique<State>(sink, options)) {
  State& state = *state_;
  state.own = state.newCompressor();
  // The archive's memory comes from the buffers that written entries leave.
  sink.takeBlocksFrom([&state](size_t size) { return state.pool.take(size); });
  if (options.twin) {
    options.twin->takeBlocksFrom([&state](size_t size) { return state.pool.take(size); });
  }
  state.threads = threadCount(options.threads);
  state.pipeline = std::make_unique<CompressionPipeline>(
      state.threads > 1 ? state.threads : 0, [&state] { return state.newCompressor(); });
}

ZipBuilder::~ZipBuilder() {
  state_->sink.takeBlocksFrom({});
  if (state_->options.twin) state_->options.twin->takeBlocksFrom({});
}

Buffer ZipBuilder::buffer(size_t capacity) { return state_->pool.take(capacity); }

void ZipBuilder::add(std::string name, Buffer contents) {
  state_->addEntry(std::move(name), std::move(contents));
}

void ZipBuilder::addWithTwin(std::string name, Buffer contents, Buffer twinContents) {
  State& state = *state_;
  const bool other = state.options.twin && !state.twin;
  if (!state.addEntry(std::move(name), std::move(contents)) || !other) {
    state.pool.give(std::move(twinContents));
    return;
  }
  // Queued right behind the archive's contents, so that the twin's entry is
  // written where the archive's goes.
  const size_t entry = state.records.size() - 1;
  state.twin = TwinEntry{.entry = entry,
                         .crc = libdeflate_crc32(0, twinContents.data.get(), twinContents.size),
                         .size = twinContents.size};
  state.queue({.entry = entry, .input = std::move(twinContents), .twin = true});
}

void ZipBuilder::startEntry(std::string name) {
  State& state = *state_;
  state.inEntry = state.accept(std::move(name));
  if (state.inEntry) state.submitBatch();
}

void ZipBuilder::addPart(Buffer part) {
  State& state = *state_;
  if (!state.inEntry) return;
  EntryRecord& entry = state.records.back();
  entry.size += part.size;
  entry.crc = libdeflate_crc32(entry.crc, part.data.get(), part.size);
  if (state.heldPart) {
    std::vector<ZipPiece> pieces;
    pieces.push_back(
        {.entry = state.records.size() - 1, .input = std::move(*state.heldPart), .last = false});
    state.submit(std::move(pieces));
  }
  state.heldPart = std::move(part);
}

void ZipBuilder::endEntry() {
  State& state = *state_;
  if (!state.inEntry) return;
  state.inEntry = false;
  std::vector<ZipPiece> pieces;
  pieces.push_back({.entry = state.records.size() - 1,
                    .input = state.heldPart ? std::move(*state.heldPart) : state.pool.take(0)});
  state.heldPart.reset();
  state.submit(std::move(pieces));
}

Result<void> ZipBuilder::finish() {
  State& state = *state_;
  endEntry();
  state.submitBatch();
  state.pipeline->close();
  while (!state.stuck && state.emitNext(true)) {
  }
  if (state.stuck) return Failure("无法分配 DEFLATE 压缩器");
  if (state.failure) return *state.failure;
  state.writeDirectories();
  if (state.failure) return *state.failure;
  Result<void> closed = state.sink.close();
  if (!state.options.twin) return closed;
  Result<void> twinClosed = state.options.twin->close();
  return closed ? twinClosed : closed;
}

}  // namespace plugseal::zip
