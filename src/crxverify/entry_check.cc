/*
 * Inflates one archive entry, or passes it through if stored, and holds the result to the recorded
 * size and CRC-32. Data comes in one call to checkWhole, or through feed calls closed by end. Both
 * ways push contents through deliver, which counts, checksums and hands them on, and finish then
 * compares the totals. The first broken rule stays in broken_ and ends the work, whereas a
 * consumer's failure only ends the handing over, so the entry is still checked.
 */
#include "crxverify/entry_check.h"

#include <libdeflate.h>

#include "crxverify/zip_structure.h"

namespace crxverify {
namespace {

namespace format = crxcore::zip;
using crxcore::ByteView;

// What one step of a streamed inflation gives at most.
constexpr size_t kWindowBytes = size_t{256} << 10;

}  // namespace

WholeInflater::WholeInflater() : decompressor_(libdeflate_alloc_decompressor()) {}

WholeInflater::~WholeInflater() { libdeflate_free_decompressor(decompressor_); }

void WholeInflater::shrinkTo(size_t limit) {
  if (roomSize_ <= limit) return;
  room_.reset();
  roomSize_ = 0;
}

std::span<uint8_t> WholeInflater::room(size_t size) {
  // A size of 0 still gets one byte, so the pointer is never null; `!room_` covers a first call
  // with 0, where 0 > 0 is false.
  if (size > roomSize_ || !room_) {
    room_ = std::make_unique_for_overwrite<uint8_t[]>(size == 0 ? 1 : size);
    roomSize_ = size;
  }
  return {room_.get(), size};
}

EntryCheck::EntryCheck(const format::CentralEntry& entry, std::unique_ptr<EntryConsumer> consumer)
    : entry_(entry), consumer_(std::move(consumer)) {}

EntryCheck::~EntryCheck() {
  if (inflater_) inflateEnd(inflater_.get());
}

void EntryCheck::fail() {
  if (!broken_) broken_ = zip::badEntry(entry_.name, "无法解压到记录的大小");
}

void EntryCheck::deliver(ByteView contents) {
  // Subtracting cannot wrap, since produced_ never passes entry_.size. With a size of 10 and 8
  // produced, a piece of 3 is refused (3 > 2) before the consumer sees it.
  if (contents.size() > entry_.size - produced_) return fail();
  produced_ += contents.size();
  crc_ = libdeflate_crc32(crc_, contents.data(), contents.size());
  if (!consumer_ || consumerFailure_) return;
  if (auto taken = consumer_->take(contents); !taken) consumerFailure_ = taken.error();
}

void EntryCheck::finish() {
  if (broken_) return;
  // Too much was refused in deliver(), so this catches contents that ended early.
  if (produced_ != entry_.size) return fail();
  if (crc_ != entry_.crc) {
    broken_ = zip::badEntry(entry_.name, "的 CRC-32 不符");
    return;
  }
  if (!consumer_ || consumerFailure_) return;
  if (auto finished = consumer_->finish(); !finished) consumerFailure_ = finished.error();
}

void EntryCheck::checkWhole(ByteView data, WholeInflater& inflater) {
  if (entry_.method == format::kStored) {
    deliver(data);
    return finish();
  }
  const std::span<uint8_t> contents = inflater.room(static_cast<size_t>(entry_.size));
  size_t consumed = 0;
  size_t produced = 0;
  // Because `produced` is asked for, libdeflate reports short output as success; finish() catches
  // it by the count. Input left over behind the stream's end fails here.
  if (inflater.decompressor() == nullptr ||
      libdeflate_deflate_decompress_ex(inflater.decompressor(), data.data(), data.size(),
                                       contents.data(), contents.size(), &consumed,
                                       &produced) != LIBDEFLATE_SUCCESS ||
      consumed != data.size()) {
    return fail();
  }
  deliver(contents.first(produced));
  finish();
}

void EntryCheck::inflatePiece(ByteView data) {
  if (streamEnded_) return fail();  // data behind the end of the stream
  if (!inflater_) {
    inflater_ = std::make_unique<z_stream>();
    window_ = std::make_unique_for_overwrite<uint8_t[]>(kWindowBytes);
    // Negative window bits mean raw DEFLATE, without a zlib header. On failure the stream is
    // dropped, so that the destructor does not end one that was never set up.
    if (inflateInit2(inflater_.get(), -MAX_WBITS) != Z_OK) {
      inflater_.reset();
      return fail();
    }
  }
  z_stream& stream = *inflater_;
  stream.next_in = const_cast<Bytef*>(data.data());  // zlib's input is not const, but unchanged
  stream.avail_in = static_cast<uInt>(data.size());
  // Until the piece is used up and the last step left room in the window,
  // which means that nothing is pending.
  do {
    stream.next_out = window_.get();
    stream.avail_out = static_cast<uInt>(kWindowBytes);
    const int status = inflate(&stream, Z_NO_FLUSH);
    if (status != Z_OK && status != Z_STREAM_END && status != Z_BUF_ERROR) return fail();
    deliver({window_.get(), kWindowBytes - stream.avail_out});
    if (status == Z_STREAM_END) {
      streamEnded_ = true;
      if (stream.avail_in > 0) fail();
      return;
    }
    if (status == Z_BUF_ERROR) return;  // no progress without more data
  } while (!broken_ && (stream.avail_in > 0 || stream.avail_out == 0));
}

void EntryCheck::feed(ByteView data) {
  if (broken_ || data.empty()) return;
  if (entry_.method == format::kStored) return deliver(data);
  // zlib takes at most 4 GiB at a time.
  constexpr size_t kMaxStep = size_t{1} << 30;
  // A piece of 2.5 GiB goes in steps of 1, 1 and 0.5 GiB.
  for (size_t at = 0; at < data.size() && !broken_; at += kMaxStep) {
    inflatePiece(data.subspan(at, std::min(kMaxStep, data.size() - at)));
  }
}

void EntryCheck::end() {
  // A stream that never reached its final block fails even if size and CRC-32 match, and so does a
  // DEFLATE entry that got no data.
  if (entry_.method == format::kDeflate && !streamEnded_) fail();
  finish();
}

}  // namespace crxverify
