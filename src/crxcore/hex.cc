/*
 * Turns bytes into text and back, one character for each half byte. Both encoders share one loop
 * and differ only in their alphabet; the decoder rejects the whole input at the first bad
 * character.
 */
#include "crxcore/hex.h"

namespace crxcore {
namespace {

// `alphabet` must have 16 characters, as a half indexes it unchecked. 0xA5 gives "a5" in
// hexadecimal and "kf" in ID letters.
std::string nibbleText(ByteView bytes, std::string_view alphabet) {
  std::string text;
  text.reserve(bytes.size() * 2);
  for (const uint8_t b : bytes) {
    text += alphabet[b >> 4];
    text += alphabet[b & 0x0F];
  }
  return text;
}

}  // namespace

std::optional<uint8_t> hexDigitValue(char c) {
  if (c >= '0' && c <= '9') return static_cast<uint8_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<uint8_t>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<uint8_t>(c - 'A' + 10);
  return std::nullopt;
}

std::string toHex(ByteView bytes) { return nibbleText(bytes, "0123456789abcdef"); }

std::string deriveID(ByteView bytes) { return nibbleText(bytes, "abcdefghijklmnop"); }

std::optional<Bytes> fromHex(std::string_view hex) {
  // An odd count would leave the last digit without a partner.
  if (hex.size() % 2 != 0) return std::nullopt;
  Bytes bytes;
  bytes.reserve(hex.size() / 2);
  for (size_t i = 0; i < hex.size(); i += 2) {
    const std::optional<uint8_t> high = hexDigitValue(hex[i]);
    const std::optional<uint8_t> low = hexDigitValue(hex[i + 1]);
    if (!high || !low) return std::nullopt;
    bytes.push_back(static_cast<uint8_t>(*high << 4 | *low));
  }
  return bytes;
}

}  // namespace crxcore
