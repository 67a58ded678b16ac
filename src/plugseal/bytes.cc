/*
 * Appends integers, raw bytes and length-delimited fields to a growing byte vector.
 */
#include "plugseal/bytes.h"

#include "crxverify/nibble_text.h"

namespace plugseal {
namespace {

// Shifts by 8 * i, so `width` must not exceed 8.
void appendLe(Bytes& out, uint64_t value, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

}  // namespace

void appendLe16(Bytes& out, uint16_t value) { appendLe(out, value, 2); }
void appendLe32(Bytes& out, uint32_t value) { appendLe(out, value, 4); }
void appendLe64(Bytes& out, uint64_t value) { appendLe(out, value, 8); }

// `data` must not point into `out`, as the insert may reallocate.
void appendBytes(Bytes& out, std::span<const uint8_t> data) {
  out.insert(out.end(), data.begin(), data.end());
}

std::string toHex(std::span<const uint8_t> data) {
  return crxverify::nibbleText(data, "0123456789abcdef");
}

void appendVarint(Bytes& out, uint64_t value) {
  while (value >= 0x80) {
    // The cast keeps the low eight bits: 300 | 0x80 is 0x1AC, stored as AC, and 300 >> 7 leaves 2
    // for the last byte.
    out.push_back(static_cast<uint8_t>(value | 0x80));
    value >>= 7;
  }
  out.push_back(static_cast<uint8_t>(value));
}

Bytes encodeVarint(uint64_t value) {
  Bytes out;
  appendVarint(out, value);
  return out;
}

Bytes pbField(uint64_t field, std::span<const uint8_t> payload) {
  Bytes out;
  out.reserve(payload.size() + 12);
  // The low three bits of the tag hold wire type 2, length-delimited: field 2 gives 18, or 0x12.
  appendVarint(out, field * 8 + 2);
  appendVarint(out, payload.size());
  appendBytes(out, payload);
  return out;
}

}  // namespace plugseal
