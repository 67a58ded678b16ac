/*
 * Encodes and decodes the byte forms the package formats share. Writers append to the caller's
 * buffer, readers only look at a view, and pbField builds a tagged field from the varint and byte
 * writers.
 */
#include "crxcore/bytes.h"

namespace crxcore {
namespace {

void appendLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void appendLe16(Bytes& out, uint16_t value) { appendLe(out, value, 2); }
void appendLe32(Bytes& out, uint32_t value) { appendLe(out, value, 4); }
void appendLe64(Bytes& out, uint64_t value) { appendLe(out, value, 8); }

void appendBytes(Bytes& out, ByteView data) { out.insert(out.end(), data.begin(), data.end()); }

uint64_t readLe(ByteView bytes, size_t width) {
  uint64_t value = 0;
  for (size_t i = 0; i < width; ++i) value |= uint64_t{bytes[i]} << (8 * i);
  return value;
}

void appendVarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits and the OR marks that more follow: 300 gives AC, then 2
    // remains.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

Varint readVarint(ByteView bytes) {
  uint64_t value = 0;
  unsigned shift = 0;
  // Shifts run 0, 7, ... 63, so at most ten bytes are read, and the tenth contributes only bit 63.
  for (size_t k = 0; k < bytes.size() && shift < 64; ++k, shift += 7) {
    const uint8_t c = bytes[k];
    value |= static_cast<uint64_t>(c & 0x7F) << shift;
    if (c < 0x80) return {value, k + 1};
  }
  return {};
}

Bytes pbField(uint64_t field, ByteView payload) {
  Bytes out;
  out.reserve(payload.size() + 12);
  appendVarint(out, field * 8 + 2);
  appendVarint(out, payload.size());
  appendBytes(out, payload);
  return out;
}

}  // namespace crxcore
