/*
 * Uses each half of a byte as an index from 0 to 15, so 0xA3 gives alphabet[10], then alphabet[3].
 */
#include "crxverify/nibble_text.h"

namespace crxverify {

std::string nibbleText(std::span<const uint8_t> bytes, std::string_view alphabet) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text += alphabet[b >> 4];
    text += alphabet[b & 0x0F];
  }
  return text;
}

}  // namespace crxverify
