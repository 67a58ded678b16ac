#include "crxcore/der.h"

namespace crxcore {

std::optional<DerElement> DerReader::next() {
  // Tag, then the length: one byte below 0x80, or 0x81..0x84 and that many
  // big-endian bytes, without leading zeros and never below 0x80.
  if (rest_.size() < 2 || (rest_[0] & 0x1F) == 0x1F) return std::nullopt;
  const uint8_t tag = rest_[0];
  size_t length = rest_[1];
  size_t headerSize = 2;
  if (length >= 0x80) {
    const size_t count = length & 0x7F;
    if (count == 0 || count > 4 || rest_.size() < 2 + count || rest_[2] == 0) return std::nullopt;
    length = 0;
    for (size_t i = 0; i < count; ++i) length = length << 8 | rest_[2 + i];
    if (length < 0x80) return std::nullopt;
    headerSize += count;
  }
  if (length > rest_.size() - headerSize) return std::nullopt;
  const DerElement element{tag, rest_.subspan(headerSize, length)};
  rest_ = rest_.subspan(headerSize + length);
  return element;
}

std::optional<DerElement> DerReader::nextIf(uint8_t tag) {
  if (rest_.empty() || rest_[0] != tag) return std::nullopt;
  return next();
}

}  // namespace crxcore
