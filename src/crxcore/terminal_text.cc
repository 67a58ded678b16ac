/*
 * Copies text to a new string in one pass, turning whatever a terminal might act on into visible
 * hex. The UTF-8 length check splits the input into sequences; the lead byte and the length then
 * choose between escaping one byte, escaping a whole C1 pair and copying the sequence.
 */
#include "crxcore/terminal_text.h"

#include "crxcore/utf8.h"

namespace crxcore {
namespace {

constexpr std::string_view kHexDigits = "0123456789abcdef";

// `prefix` and the two lowercase hex digits of `byte`.
void appendEscape(std::string& out, std::string_view prefix, unsigned char byte) {
  out += prefix;
  out += kHexDigits[byte >> 4];
  out += kHexDigits[byte & 0x0F];
}

bool isC0OrDelete(unsigned char byte) { return byte < 0x20 || byte == 0x7F; }

// U+0080 to U+009F are the two-byte sequences C2 80 to C2 9F.
bool isC1(std::string_view sequence) {
  return sequence.size() == 2 && static_cast<unsigned char>(sequence[0]) == 0xC2 &&
         static_cast<unsigned char>(sequence[1]) < 0xA0;
}

}  // namespace

std::string escapeForTerminal(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t pos = 0; pos < text.size();) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    const size_t length = utf8SequenceLength(text.substr(pos));
    const std::string_view sequence = text.substr(pos, length);
    // An ill-formed sequence costs one byte, and the scan resumes at the next: E4 B8 followed by
    // "a" gives "\xe4\xb8a".
    if (length == 0 || isC0OrDelete(lead)) {
      appendEscape(shown, "\\x", lead);
      ++pos;
    } else if (isC1(sequence)) {
      appendEscape(shown, "\\u00", static_cast<unsigned char>(sequence[1]));
      pos += length;
    } else {
      shown += sequence;
      pos += length;
    }
  }
  return shown;
}

}  // namespace crxcore
