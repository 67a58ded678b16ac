#ifndef CRXCORE_BYTES_H_
#define CRXCORE_BYTES_H_

// Byte coding shared by every writer and reader of the package and archive
// formats: fixed-width little-endian integers, Protocol Buffers varints and
// length-delimited fields, and views of bytes as text and back.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace crxcore {

using Bytes = std::vector<uint8_t>;
using ByteView = std::span<const uint8_t>;

void appendLe16(Bytes& out, uint16_t value);
void appendLe32(Bytes& out, uint32_t value);
void appendLe64(Bytes& out, uint64_t value);
void appendBytes(Bytes& out, ByteView data);

// The little-endian integer of `width` bytes (at most 8) at the front of
// `bytes`. REQUIRES: bytes.size() >= width.
uint64_t readLe(ByteView bytes, size_t width);
inline uint16_t readLe16(ByteView bytes) { return static_cast<uint16_t>(readLe(bytes, 2)); }
inline uint32_t readLe32(ByteView bytes) { return static_cast<uint32_t>(readLe(bytes, 4)); }
inline uint64_t readLe64(ByteView bytes) { return readLe(bytes, 8); }

// Base-128 varint, least significant group first: 0 -> 00, 300 -> AC 02.
void appendVarint(Bytes& out, uint64_t value);

// A varint at the start of some bytes. `count` is the number of bytes it
// took; 0 when no complete varint of at most 10 bytes stands there (the
// value is then 0). Bits beyond the 64th are dropped.
struct Varint {
  uint64_t value = 0;
  size_t count = 0;
};
Varint readVarint(ByteView bytes);

// One length-delimited Protocol Buffers field: varint(field * 8 + 2),
// varint(size), payload.
Bytes pbField(uint64_t field, ByteView payload);

inline std::string_view asText(ByteView bytes) {
  return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}
inline ByteView asBytes(std::string_view text) {
  return {reinterpret_cast<const uint8_t*>(text.data()), text.size()};
}

}  // namespace crxcore

#endif  // CRXCORE_BYTES_H_
