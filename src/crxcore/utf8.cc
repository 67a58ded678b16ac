/*
 * Checks, decodes, writes and repairs UTF-8. The sequence check holds the rules of
 * well-formedness; decoding and repair both call it first, so they agree on what is valid. The
 * encoder does no checking and relies on its caller for a valid code point.
 */
#include "crxcore/utf8.h"

namespace crxcore {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

}  // namespace

size_t utf8SequenceLength(std::string_view bytes) {
  // Reads past the end give 0, which is not a continuation byte, so a truncated sequence fails the
  // ordinary range checks below.
  const auto byteAt = [&](size_t i) -> unsigned char { return i < bytes.size() ? bytes[i] : 0; };
  const unsigned char lead = byteAt(0);
  if (lead < 0x80) return 1;
  size_t length = 0;
  unsigned char secondMin = 0x80;
  unsigned char secondMax = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) secondMin = 0xA0;  // no overlong forms
    if (lead == 0xED) secondMax = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;  // no overlong forms
    if (lead == 0xF4) secondMax = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  // Only the second byte has a range that depends on the lead: E0 80 AF fails here because E0
  // needs at least A0.
  if (byteAt(1) < secondMin || byteAt(1) > secondMax) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(byteAt(i))) return 0;
  }
  return length;
}

std::optional<CodePoint> decodeUtf8(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const size_t length = utf8SequenceLength(text);
  if (length == 0) return std::nullopt;
  // Indexed by sequence length, this masks off the lead byte's length marker. For E4 B8 AD, E4
  // leaves 4, B8 makes it 0x138 and AD makes it 0x4E2D.
  static constexpr unsigned char kLeadBits[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
  char32_t value = static_cast<unsigned char>(text[0]) & kLeadBits[length];
  for (size_t i = 1; i < length; ++i)
    value = value << 6 | (static_cast<unsigned char>(text[i]) & 0x3F);
  return CodePoint{value, length};
}

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

std::string toValidUtf8(std::string text) {
  std::string valid;
  size_t copied = 0;  // the bytes before this are in `valid` already
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = utf8SequenceLength(std::string_view(text).substr(pos));
    if (length > 0) {
      pos += length;
      continue;
    }
    valid.append(text, copied, pos - copied);
    valid += kReplacementCharacter;
    copied = ++pos;
  }
  // Each bad byte sets `copied` to at least 1, so 0 means none was found and the input is returned
  // without building a second string.
  if (copied == 0) return text;
  valid.append(text, copied);
  return valid;
}

}  // namespace crxcore
