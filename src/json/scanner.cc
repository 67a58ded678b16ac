#include "json/scanner.h"

#include <algorithm>
#include <charconv>
#include <system_error>

#include "crxcore/hex.h"
#include "crxcore/utf8.h"

namespace plugseal::json {
namespace {

using crxcore::appendUtf8;
using crxcore::kReplacementCharacter;
using crxcore::utf8SequenceLength;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The pieces of a number that matched the grammar, for telling an underflow
// from an overflow.
struct NumberText {
  std::string_view all;
  std::string_view integer;
  std::string_view fraction;
  int64_t exponent = 0;  // saturated far beyond any double's range
};

// The power of ten of the leading nonzero digit (saturated), or nullopt when
// every digit is zero.
std::optional<int64_t> leadingPowerOfTen(const NumberText& number) {
  if (number.integer != "0") {
    return number.exponent + static_cast<int64_t>(number.integer.size()) - 1;
  }
  const size_t firstNonZero = number.fraction.find_first_not_of('0');
  if (firstNonZero == std::string_view::npos) return std::nullopt;
  return number.exponent - static_cast<int64_t>(firstNonZero) - 1;
}

// The nearest double. std::from_chars reports an underflow as out of range
// just like an overflow; only the overflow is an error, the underflow is the
// zero of the number's sign.
std::optional<double> toDouble(const NumberText& number) {
  double value = 0;
  const char* const end = number.all.data() + number.all.size();
  const auto [stop, error] = std::from_chars(number.all.data(), end, value);
  if (error == std::errc() && stop == end) return value;
  if (error != std::errc::result_out_of_range) return std::nullopt;
  const std::optional<int64_t> power = leadingPowerOfTen(number);
  if (power && *power >= 0) return std::nullopt;
  return number.all.front() == '-' ? -0.0 : 0.0;
}

}  // namespace

bool Scanner::skipScalar() {
  if (next('"')) return readString(nullptr);
  if (readWord("true") || readWord("false") || readWord("null")) return true;
  return skipNumber();
}

bool Scanner::readString(std::string* out) {
  if (!consume('"')) return unexpected(), false;
  while (!atEnd()) {
    const unsigned char byte = text_[pos_];
    if (byte == '"') {
      ++pos_;
      return true;
    }
    if (byte < 0x20) return fail(Problem::What::kControl, pos_), false;
    if (byte == '\\') {
      if (!readEscape(out)) return false;
    } else {
      copyUtf8(out);
    }
  }
  return unexpected(), false;
}

bool Scanner::readWord(std::string_view word) {
  if (!text_.substr(pos_).starts_with(word)) return false;
  pos_ += word.size();
  return true;
}

// Copies one UTF-8 sequence, or writes U+FFFD for one byte that does not
// begin a valid one. A run of plain ASCII, the common case, is taken whole.
void Scanner::copyUtf8(std::string* out) {
  const size_t start = pos_;
  while (pos_ < text_.size()) {
    const unsigned char byte = text_[pos_];
    if (byte < 0x20 || byte >= 0x80 || byte == '"' || byte == '\\') break;
    ++pos_;
  }
  if (pos_ > start) {
    if (out != nullptr) out->append(text_.substr(start, pos_ - start));
    return;
  }
  const size_t length = utf8SequenceLength(text_.substr(pos_));
  if (length == 0) {
    if (out != nullptr) *out += kReplacementCharacter;
    ++pos_;
    return;
  }
  if (out != nullptr) out->append(text_.substr(pos_, length));
  pos_ += length;
}

bool Scanner::readEscape(std::string* out) {
  const size_t backslash = pos_++;
  if (atEnd()) return unexpected(), false;
  const char kind = text_[pos_++];
  char plain = 0;
  switch (kind) {
    case '"':
    case '\\':
    case '/':
      plain = kind;
      break;
    case 'b':
      plain = '\b';
      break;
    case 'f':
      plain = '\f';
      break;
    case 'n':
      plain = '\n';
      break;
    case 'r':
      plain = '\r';
      break;
    case 't':
      plain = '\t';
      break;
    case 'u':
      if (readUnicodeEscape(out)) return true;
      return fail(Problem::What::kBadEscape, backslash), false;
    default:
      return fail(Problem::What::kBadEscape, backslash), false;
  }
  if (out != nullptr) *out += plain;
  return true;
}

// After "\u": one character, or a surrogate pair written as two escapes.
bool Scanner::readUnicodeEscape(std::string* out) {
  const std::optional<char32_t> unit = readHex4();
  if (!unit) return false;
  std::string ignored;
  std::string& to = out != nullptr ? *out : ignored;
  if (isHighSurrogate(*unit) && text_.substr(pos_).starts_with("\\u")) {
    Scanner ahead = *this;
    ahead.pos_ += 2;
    const std::optional<char32_t> low = ahead.readHex4();
    if (low && isLowSurrogate(*low)) {
      appendUtf8(to, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
      *this = ahead;
      return true;
    }
    // Not a pair: the escape that follows is read on its own.
  }
  if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
    to += kReplacementCharacter;
  } else {
    appendUtf8(to, *unit);
  }
  return true;
}

std::optional<char32_t> Scanner::readHex4() {
  if (text_.size() - pos_ < 4) return std::nullopt;
  char32_t unit = 0;
  for (int i = 0; i < 4; ++i) {
    const std::optional<uint8_t> digit = crxcore::hexDigitValue(text_[pos_++]);
    if (!digit) return std::nullopt;
    unit = unit * 16 + static_cast<char32_t>(*digit);
  }
  return unit;
}

std::optional<double> Scanner::number(bool convert) {
  NumberText number;
  const size_t start = pos_;
  consume('-');
  const size_t integerStart = pos_;
  if (!consume('0') && skipDigits() == 0) return unexpected();
  number.integer = text_.substr(integerStart, pos_ - integerStart);
  if (consume('.')) {
    const size_t fractionStart = pos_;
    if (skipDigits() == 0) return unexpected();
    number.fraction = text_.substr(fractionStart, pos_ - fractionStart);
  }
  if (consume('e') || consume('E')) {
    const bool negative = consume('-');
    if (!negative) consume('+');
    const std::optional<int64_t> exponent = readExponent();
    if (!exponent) return unexpected();
    number.exponent = negative ? -*exponent : *exponent;
  }
  number.all = text_.substr(start, pos_ - start);
  // Without an exponent, fewer than 309 digits stay below a double's largest.
  constexpr size_t kMostDigitsInRange = 308;
  if (!convert && number.all.find_first_of("eE") == std::string_view::npos &&
      number.integer.size() <= kMostDigitsInRange) {
    return 0.0;
  }
  const std::optional<double> value = toDouble(number);
  if (!value) return fail(Problem::What::kNumberTooLarge, start);
  return value;
}

std::optional<int64_t> Scanner::readExponent() {
  constexpr int64_t kSaturation = int64_t{1} << 53;
  const size_t start = pos_;
  int64_t value = 0;
  for (; !atEnd() && isDigit(text_[pos_]); ++pos_) {
    value = std::min(kSaturation, value * 10 + (text_[pos_] - '0'));
  }
  if (pos_ == start) return std::nullopt;
  return value;
}

size_t Scanner::skipDigits() {
  const size_t start = pos_;
  while (!atEnd() && isDigit(text_[pos_])) ++pos_;
  return pos_ - start;
}

}  // namespace plugseal::json
