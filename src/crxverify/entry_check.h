#ifndef CRXVERIFY_ENTRY_CHECK_H_
#define CRXVERIFY_ENTRY_CHECK_H_

// One entry's contents, checked as its data comes: inflated (or, stored,
// taken as they are), counted and checksummed against what the central
// directory records, and handed to the entry's consumer, if any. An entry
// small enough is inflated in one call, from its whole data; a bigger one
// is inflated in a stream, piece by piece, with bounded memory.

#include <zlib.h>

#include <memory>
#include <optional>
#include <span>

#include "crxcore/bytes.h"
#include "crxcore/result.h"
#include "crxcore/zip_format.h"
#include "crxverify/archive_visitor.h"

struct libdeflate_decompressor;

namespace crxverify {

// What inflating entries whole takes, kept from one entry to the next by the
// thread that checks them: a decompressor, and room for the contents.
// Making them afresh for each of many small entries costs more than the
// inflating.
class WholeInflater {
 public:
  WholeInflater();
  WholeInflater(const WholeInflater&) = delete;
  WholeInflater& operator=(const WholeInflater&) = delete;
  ~WholeInflater();

  // Null when none could be made.
  libdeflate_decompressor* decompressor() const { return decompressor_; }
  // Room for `size` bytes, valid until the next call. Holds as much as the
  // largest size asked for so far.
  std::span<uint8_t> room(size_t size);
  // Lets the room go if it holds more than `limit` bytes.
  void shrinkTo(size_t limit);

 private:
  libdeflate_decompressor* decompressor_;
  std::unique_ptr<uint8_t[]> room_;
  size_t roomSize_ = 0;
};

class EntryCheck {
 public:
  EntryCheck(const crxcore::zip::CentralEntry& entry, std::unique_ptr<EntryConsumer> consumer);
  EntryCheck(const EntryCheck&) = delete;
  EntryCheck& operator=(const EntryCheck&) = delete;
  ~EntryCheck();

  // The entry's whole data, checked at once with `inflater`.
  void checkWhole(crxcore::ByteView data, WholeInflater& inflater);

  // The next piece of the entry's data; then end() after the last.
  void feed(crxcore::ByteView data);
  void end();

  // The first rule the entry broke, of the bad-format kind: "归档条目 "NAME"
  // 无法解压到记录的大小" or "... 的 CRC-32 不符".
  const std::optional<Failure>& broken() const { return broken_; }
  // The first failure of its consumer.
  const std::optional<Failure>& consumerFailure() const { return consumerFailure_; }

 private:
  void deliver(crxcore::ByteView contents);
  void inflatePiece(crxcore::ByteView data);
  void fail();
  void finish();

  crxcore::zip::CentralEntry entry_;
  std::unique_ptr<EntryConsumer> consumer_;
  std::optional<Failure> broken_;
  std::optional<Failure> consumerFailure_;
  uint64_t produced_ = 0;
  uint32_t crc_ = 0;
  std::unique_ptr<z_stream> inflater_;  // while a DEFLATE stream is inflated in pieces
  std::unique_ptr<uint8_t[]> window_;   // its output, piece by piece
  bool streamEnded_ = false;
};

}  // namespace crxverify

#endif  // CRXVERIFY_ENTRY_CHECK_H_
