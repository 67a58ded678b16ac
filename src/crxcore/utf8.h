#ifndef CRXCORE_UTF8_H_
#define CRXCORE_UTF8_H_

// Well-formed UTF-8 (RFC 3629: no overlong forms, no surrogates, nothing
// above U+10FFFF), for the JSON reader and writer and the zip name flag.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace crxcore {

inline constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// The length of the well-formed sequence at the start of `bytes`, or 0 when
// its first byte does not begin one. REQUIRES: !bytes.empty().
size_t utf8SequenceLength(std::string_view bytes);

// The code point at the start of `text` and its length in bytes; nullopt
// when `text` is empty or does not start with a well-formed sequence.
struct CodePoint {
  char32_t value = 0;
  size_t length = 0;
};
std::optional<CodePoint> decodeUtf8(std::string_view text);

// Appends the UTF-8 form of `c`. REQUIRES: c is a code point, not a surrogate.
void appendUtf8(std::string& out, char32_t c);

// `text` with every byte that is not part of a well-formed sequence
// replaced by U+FFFD.
std::string toValidUtf8(std::string text);

}  // namespace crxcore

#endif  // CRXCORE_UTF8_H_
