/*
 * Round trips through chunked DEFLATE: contents are generated, compressed with libdeflate, made
 * into one stream and inflated again for comparison. compressInChunks joins chunks as a caller of
 * compressChunk would, and inflate also checks that the stream ends at its last byte. The later
 * tests call continueStream directly, on streams it can extend and on input it must refuse.
 */
#include "zip/deflate_chunks.h"

#include <gtest/gtest.h>
#include <libdeflate.h>

#include <memory>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace plugseal::zip {
namespace {

struct CompressorDeleter {
  void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
  void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// Contents that make libdeflate write each kind of block: fixed codes for a
// few bytes, dynamic codes for text, stored blocks for noise, and several
// blocks of mixed kinds in one chunk.
Bytes contentsOf(std::string_view kind, size_t size) {
  // Seeded with the size, so a failing case repeats with the same bytes.
  std::mt19937 random(size);
  Bytes bytes(size);
  for (size_t i = 0; i < size; ++i) {
    // Mixed contents switch every 50,000 bytes: 0 to 49,999 are text, 50,000 to 99,999 noise, then
    // text again.
    const bool noise = kind == "noise" || (kind == "mixed" && (i / 50'000) % 2 == 1);
    if (noise) {
      bytes[i] = static_cast<uint8_t>(random());
    } else if (kind == "zeros") {
      bytes[i] = 0;
    } else {
      // 7 and 22 share no factor, so the index visits all 22 characters before repeating (0, 7,
      // 14, 21, 6, ...); i / 1000 shifts the pattern every 1,000 bytes.
      bytes[i] = "let x = f(y); // note\n"[(i * 7 + i / 1000) % 22];
    }
  }
  return bytes;
}

// The chunks compressed apart and joined, as one stream.
Bytes compressInChunks(const Bytes& contents, size_t chunkSize) {
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(5));
  Bytes stream;
  size_t at = 0;
  // Runs once even for empty contents, which still need a last chunk to end the stream. 5 bytes in
  // chunks of 2 give lengths 2, 2 and 1. A chunkSize of 0 would never advance.
  do {
    const size_t length = std::min(chunkSize, contents.size() - at);
    const bool last = at + length == contents.size();
    Bytes out(chunkBound(length));
    out.resize(compressChunk(compressor.get(), ByteView(contents).subspan(at, length), out, last));
    stream.insert(stream.end(), out.begin(), out.end());
    at += length;
  } while (at < contents.size());
  return stream;
}

// Inflates `stream`, which must end exactly at its last byte.
Bytes inflate(const Bytes& stream, size_t size) {
  const std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> inflater(
      libdeflate_alloc_decompressor());
  // The spare byte lets a stream that yields one byte too many inflate and then fail the caller's
  // comparison.
  Bytes out(size + 1);
  size_t consumed = 0;
  size_t produced = 0;
  EXPECT_EQ(libdeflate_deflate_decompress_ex(inflater.get(), stream.data(), stream.size(),
                                             out.data(), out.size(), &consumed, &produced),
            LIBDEFLATE_SUCCESS);
  // A final mark left on an earlier chunk would stop the inflater there, with input left over.
  EXPECT_EQ(consumed, stream.size());
  out.resize(produced);
  return out;
}

TEST(DeflateChunks, JoinedChunksInflateToTheContents) {
  const struct {
    std::string_view kind;
    size_t size;
    size_t chunk;
  } cases[] = {
      {"text", 0, 1000},          {"text", 1, 1000},           {"text", 5, 2},
      {"text", 300'000, 65'536},  {"text", 1'000'000, 99'999}, {"noise", 200'000, 70'000},
      {"zeros", 500'000, 40'000}, {"mixed", 400'000, 130'000}, {"mixed", 400'000, 400'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.kind) + " " + std::to_string(c.size) + "/" +
                 std::to_string(c.chunk));
    const Bytes contents = contentsOf(c.kind, c.size);
    const Bytes stream = compressInChunks(contents, c.chunk);
    EXPECT_EQ(inflate(stream, contents.size()), contents);
  }
}

TEST(DeflateChunks, ContinuedStreamEndsOnAByteBoundary) {
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(5));
  // Noise makes stored blocks of at most 65,535 bytes: 200,000 bytes of it
  // make several, one behind the other.
  const std::pair<std::string_view, size_t> cases[] = {
      {"mixed", 0},       {"mixed", 1},       {"mixed", 17},     {"mixed", 4096},
      {"mixed", 100'000}, {"mixed", 400'000}, {"noise", 200'000}};
  for (const auto& [kind, size] : cases) {
    const Bytes contents = contentsOf(kind, size);
    Bytes stream(chunkBound(size));
    // Holds back the 5 bytes that continueStream may add.
    const size_t whole = libdeflate_deflate_compress(compressor.get(), contents.data(), size,
                                                     stream.data(), stream.size() - 5);
    const auto continued = continueStream(stream, whole);
    ASSERT_TRUE(continued.has_value()) << size;
    // The 3 header bits fit into the last byte when it has 3 unused bits, which adds 4 bytes;
    // otherwise they start a fifth.
    EXPECT_LE(*continued, whole + 5);
    stream.resize(*continued);
    EXPECT_EQ(Bytes(stream.end() - 4, stream.end()), (Bytes{0x00, 0x00, 0xFF, 0xFF}));
    // A final empty stored block behind it ends the stream.
    const Bytes end = {0x01, 0x00, 0x00, 0xFF, 0xFF};
    stream.insert(stream.end(), end.begin(), end.end());
    EXPECT_EQ(inflate(stream, size), contents) << size;
  }
}

TEST(DeflateChunks, StreamsThatCannotBeWalkedAreRefused) {
  const std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
      libdeflate_alloc_compressor(5));
  const Bytes contents = contentsOf("text", 50'000);
  Bytes stream(chunkBound(contents.size()));
  const size_t whole = libdeflate_deflate_compress(compressor.get(), contents.data(),
                                                   contents.size(), stream.data(), stream.size());
  ASSERT_GT(whole, 10u);
  // The buffer still holds the whole stream, so the refusal must come from respecting `size`.
  EXPECT_FALSE(continueStream(stream, whole / 2).has_value());  // cut short
  Bytes reserved(16, 0);
  reserved[0] = 0x07;  // block type 3
  EXPECT_FALSE(continueStream(reserved, 1).has_value());
  // A complete stream, but the span ends at `whole`, without the 5 bytes of room.
  Bytes noRoom(stream.begin(), stream.begin() + static_cast<ptrdiff_t>(whole));
  EXPECT_FALSE(continueStream(noRoom, whole).has_value());
}

}  // namespace
}  // namespace plugseal::zip
