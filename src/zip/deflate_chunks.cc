#include "zip/deflate_chunks.h"

#include <libdeflate.h>

#include <algorithm>
#include <array>
#include <memory>
#include <vector>

namespace plugseal::zip {
namespace {

// Reads a DEFLATE stream's bits, least significant first. Reading past the
// end yields zero bits and marks the reader as overrun.
class BitReader {
 public:
  explicit BitReader(ByteView in) : in_(in) {}

  uint32_t peek(unsigned n) {
    refill();
    return static_cast<uint32_t>(bits_ & ((uint64_t{1} << n) - 1));
  }
  void skip(unsigned n) {
    refill();
    if (n > count_) overrun_ = true;
    bits_ >>= n;
    count_ -= std::min(n, count_);
  }
  uint32_t take(unsigned n) {
    const uint32_t value = peek(n);
    skip(n);
    return value;
  }
  void alignToByte() { skip(count_ % 8); }
  void skipBytes(size_t n) {  // REQUIRES: byte-aligned
    const size_t fromBuffer = std::min<size_t>(n, count_ / 8);
    const auto bits = static_cast<unsigned>(fromBuffer * 8);
    bits_ = bits == 64 ? 0 : bits_ >> bits;
    count_ -= bits;
    if (n == fromBuffer) return;
    pos_ += n - fromBuffer;
    if (pos_ > in_.size()) overrun_ = true;
  }
  // Bits read so far, from the start of the stream.
  uint64_t position() const { return uint64_t{pos_} * 8 - count_; }
  bool overrun() const { return overrun_; }

 private:
  void refill() {
    while (count_ <= 56 && pos_ < in_.size()) {
      bits_ |= uint64_t{in_[pos_++]} << count_;
      count_ += 8;
    }
  }

  ByteView in_;
  size_t pos_ = 0;
  uint64_t bits_ = 0;
  unsigned count_ = 0;
  bool overrun_ = false;
};

constexpr unsigned kMaxCodeBits = 15;

// A canonical Huffman code. Codes of up to kFastBits bits are looked up in
// a table indexed by the next kFastBits bits of the stream (symbol << 4 |
// code length; 0 where no short code leads); longer, rarer ones are
// decoded bit by bit. A small table, since one is built for every block.
class HuffmanTable {
 public:
  // False for lengths that over-subscribe the code.
  bool build(std::span<const uint8_t> lengths) {
    count_.fill(0);
    for (const uint8_t length : lengths) ++count_[length];
    count_[0] = 0;
    int32_t left = 1;
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
      left = left * 2 - static_cast<int32_t>(count_[bits]);
      if (left < 0) return false;
    }
    std::array<uint16_t, kMaxCodeBits + 2> offsets{};  // where each length's symbols start
    for (unsigned bits = 1; bits <= kMaxCodeBits; ++bits) {
      offsets[bits + 1] = static_cast<uint16_t>(offsets[bits] + count_[bits]);
    }
    for (uint32_t symbol = 0; symbol < lengths.size(); ++symbol) {
      if (lengths[symbol] != 0) sorted_[offsets[lengths[symbol]]++] = static_cast<uint16_t>(symbol);
    }
    fast_.fill(0);
    uint32_t code = 0;
    for (unsigned bits = 1, at = 0; bits <= kFastBits; ++bits) {
      for (uint32_t i = 0; i < count_[bits]; ++i, ++code, ++at) {
        const uint32_t entry = uint32_t{sorted_[at]} << 4 | bits;
        for (uint32_t j = reverse(code, bits); j < fast_.size(); j += 1u << bits) fast_[j] = entry;
      }
      code <<= 1;
    }
    return true;
  }

  // The next symbol, or -1 where no code leads.
  int decode(BitReader& reader) const {
    const uint32_t entry = fast_[reader.peek(kFastBits)];
    if (entry != 0) {
      reader.skip(entry & 15);
      return static_cast<int>(entry >> 4);
    }
    // Canonical codes of each length follow those of the length before.
    const uint32_t bits = reader.peek(kMaxCodeBits);
    int32_t code = 0;
    int32_t first = 0;
    int32_t index = 0;
    for (unsigned length = 1; length <= kMaxCodeBits; ++length) {
      code |= static_cast<int32_t>((bits >> (length - 1)) & 1);
      const auto count = static_cast<int32_t>(count_[length]);
      if (code - first < count) {
        reader.skip(length);
        return sorted_[static_cast<size_t>(index + code - first)];
      }
      index += count;
      first = (first + count) << 1;
      code <<= 1;
    }
    return -1;
  }

 private:
  static constexpr unsigned kFastBits = 10;

  static uint32_t reverse(uint32_t code, unsigned length) {
    uint32_t reversed = 0;
    for (unsigned i = 0; i < length; ++i, code >>= 1) reversed = reversed << 1 | (code & 1);
    return reversed;
  }

  std::array<uint32_t, size_t{1} << kFastBits> fast_{};
  std::array<uint16_t, kMaxCodeBits + 1> count_{};
  std::array<uint16_t, 288> sorted_{};  // symbols in code order
};

// Extra bits after length symbols 257 to 285 and distance symbols 0 to 29.
unsigned lengthExtraBits(int symbol) {
  if (symbol < 265 || symbol == 285) return 0;
  return static_cast<unsigned>(symbol - 261) / 4;
}
unsigned distanceExtraBits(int symbol) {
  return symbol < 4 ? 0 : static_cast<unsigned>(symbol) / 2 - 1;
}

// Walks the blocks of a stream without producing its output.
class BlockWalker {
 public:
  explicit BlockWalker(ByteView in) : reader_(in) {}

  // The bit positions where the final block starts and where the stream
  // ends; nullopt for a stream that cannot be read.
  std::optional<std::pair<uint64_t, uint64_t>> finalBlock() {
    for (;;) {
      const uint64_t start = reader_.position();
      const bool final = reader_.take(1) == 1;
      const bool read = readBlockBody(reader_.take(2));
      if (!read || reader_.overrun()) return std::nullopt;
      if (final) return std::pair{start, reader_.position()};
    }
  }

 private:
  bool readBlockBody(uint32_t type) {
    switch (type) {
      case 0:
        return skipStored();
      case 1:
        return useFixedCodes() && skipSymbols();
      case 2:
        return readDynamicCodes() && skipSymbols();
      default:
        return false;
    }
  }

  bool skipStored() {
    reader_.alignToByte();
    const uint32_t length = reader_.take(16);
    if ((reader_.take(16) ^ 0xFFFF) != length) return false;
    reader_.skipBytes(length);
    return true;
  }

  bool useFixedCodes() {
    std::array<uint8_t, 288> literals{};
    std::fill_n(literals.begin(), 144, 8);
    std::fill_n(literals.begin() + 144, 112, 9);
    std::fill_n(literals.begin() + 256, 24, 7);
    std::fill_n(literals.begin() + 280, 8, 8);
    std::array<uint8_t, 32> distances{};
    distances.fill(5);
    return literals_.build(literals) && distances_.build(distances);
  }

  bool readDynamicCodes() {
    const uint32_t literalCount = reader_.take(5) + 257;
    const uint32_t distanceCount = reader_.take(5) + 1;
    const uint32_t lengthCodeCount = reader_.take(4) + 4;
    static constexpr std::array<uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
    std::array<uint8_t, 19> lengthCodes{};
    for (uint32_t i = 0; i < lengthCodeCount; ++i) lengthCodes[kOrder[i]] = reader_.take(3);
    HuffmanTable& lengthTable = distances_;  // free until the distance code is read
    if (!lengthTable.build(lengthCodes)) return false;
    std::vector<uint8_t> lengths;
    lengths.reserve(literalCount + distanceCount);
    while (lengths.size() < literalCount + distanceCount) {
      const int symbol = lengthTable.decode(reader_);
      if (symbol < 0 || reader_.overrun()) return false;
      if (symbol < 16) {
        lengths.push_back(static_cast<uint8_t>(symbol));
        continue;
      }
      if (symbol == 16 && lengths.empty()) return false;
      const uint8_t repeated = symbol == 16 ? lengths.back() : 0;
      const uint32_t times = symbol == 16   ? 3 + reader_.take(2)
                             : symbol == 17 ? 3 + reader_.take(3)
                                            : 11 + reader_.take(7);
      lengths.insert(lengths.end(), times, repeated);
    }
    if (lengths.size() != literalCount + distanceCount) return false;
    const std::span<const uint8_t> all(lengths);
    return literals_.build(all.first(literalCount)) && distances_.build(all.subspan(literalCount));
  }

  // Reads symbols up to and including the end-of-block code.
  bool skipSymbols() {
    for (;;) {
      const int symbol = literals_.decode(reader_);
      if (symbol < 0 || symbol > 285 || reader_.overrun()) return false;
      if (symbol < 256) continue;
      if (symbol == 256) return true;
      reader_.skip(lengthExtraBits(symbol));
      const int distance = distances_.decode(reader_);
      if (distance < 0 || distance > 29) return false;
      reader_.skip(distanceExtraBits(distance));
    }
  }

  BitReader reader_;
  HuffmanTable literals_;
  HuffmanTable distances_;
};

constexpr size_t kStoredBlockMax = 65535;

// `in` as stored blocks, the last of them final when `last`.
size_t storeChunk(ByteView in, std::span<uint8_t> out, bool last) {
  size_t at = 0;
  size_t done = 0;
  do {
    const size_t length = std::min(kStoredBlockMax, in.size() - done);
    const bool final = last && done + length == in.size();
    out[at++] = final ? 1 : 0;
    out[at++] = static_cast<uint8_t>(length);
    out[at++] = static_cast<uint8_t>(length >> 8);
    out[at++] = static_cast<uint8_t>(~length);
    out[at++] = static_cast<uint8_t>(~length >> 8);
    std::copy_n(in.data() + done, length, out.data() + at);
    at += length;
    done += length;
  } while (done < in.size());
  return at;
}

}  // namespace

size_t chunkBound(size_t size) {
  // libdeflate's own bound is at most one 5-byte block header for every
  // 5,000 bytes, a byte and 8 bytes of slack; stored blocks need 5 bytes
  // for every 65,535. Then the 5 bytes that end a chunk.
  const size_t blocks = std::max<size_t>(1, (size + 4999) / 5000);
  return size + 5 * blocks + 1 + 8 + 5;
}

std::optional<size_t> continueStream(std::span<uint8_t> buffer, size_t size) {
  const auto positions = BlockWalker(buffer.first(size)).finalBlock();
  if (!positions || buffer.size() < size + 5) return std::nullopt;
  const auto [finalStart, end] = *positions;
  buffer[finalStart / 8] &= static_cast<uint8_t>(~(1u << (finalStart % 8)));
  // Keep the bits before `end`; zero the rest of that byte, which holds the
  // stored block's 3 header bits (all 0: not final, stored) where they fit.
  const size_t endByte = end / 8;
  buffer[endByte] &= static_cast<uint8_t>((1u << (end % 8)) - 1);
  const size_t aligned = (end + 3 + 7) / 8;
  std::fill(buffer.begin() + static_cast<ptrdiff_t>(endByte) + 1,
            buffer.begin() + static_cast<ptrdiff_t>(aligned), 0);
  const std::array<uint8_t, 4> emptyLength = {0x00, 0x00, 0xFF, 0xFF};
  std::ranges::copy(emptyLength, buffer.begin() + static_cast<ptrdiff_t>(aligned));
  return aligned + emptyLength.size();
}

size_t compressChunk(libdeflate_compressor* compressor, ByteView in, std::span<uint8_t> out,
                     bool last) {
  // Five bytes stay free for continueStream.
  const size_t length =
      libdeflate_deflate_compress(compressor, in.data(), in.size(), out.data(), out.size() - 5);
  if (length != 0 && last) return length;
  if (length != 0) {
    if (const auto continued = continueStream(out, length)) return *continued;
  }
  return storeChunk(in, out, last);
}

}  // namespace plugseal::zip
