#include "pack/json_reader.h"

#include <charconv>
#include <cstdint>
#include <system_error>
#include <utility>

#include "crxcore/utf8.h"

namespace plugseal {
namespace {

using crxcore::appendUtf8;
using crxcore::kReplacementCharacter;
using crxcore::utf8SequenceLength;

constexpr size_t kMaxDepth = 10'000;

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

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

// The tokens of the text; the nesting is left to TreeReader.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool atEnd() const { return pos_ == text_.size(); }
  bool next(char c) const { return !atEnd() && text_[pos_] == c; }

  // Consumes `c` when it comes next.
  bool consume(char c) {
    if (!next(c)) return false;
    ++pos_;
    return true;
  }

  void skipWhitespace() {
    while (next(' ') || next('\t') || next('\n') || next('\r')) ++pos_;
  }

  // A string, number, true, false or null.
  std::optional<JsonValue> readScalar() {
    if (next('"')) {
      std::optional<std::string> text = readString();
      if (!text) return std::nullopt;
      return JsonValue::string(std::move(*text));
    }
    if (readWord("true")) return JsonValue::boolean(true);
    if (readWord("false")) return JsonValue::boolean(false);
    if (readWord("null")) return JsonValue();
    std::optional<double> number = readNumber();
    if (!number) return std::nullopt;
    return JsonValue::number(*number);
  }

  // A quoted string, decoded.
  std::optional<std::string> readString() {
    if (!consume('"')) return std::nullopt;
    std::string out;
    while (!atEnd()) {
      const unsigned char byte = text_[pos_];
      if (byte == '"') {
        ++pos_;
        return out;
      }
      if (byte < 0x20) return std::nullopt;
      if (byte == '\\') {
        if (!readEscape(out)) return std::nullopt;
      } else {
        copyUtf8(out);
      }
    }
    return std::nullopt;
  }

 private:
  bool readWord(std::string_view word) {
    if (!text_.substr(pos_).starts_with(word)) return false;
    pos_ += word.size();
    return true;
  }

  // Copies one UTF-8 sequence, or writes U+FFFD for one byte that does not
  // begin a valid one.
  void copyUtf8(std::string& out) {
    const size_t length = utf8SequenceLength(text_.substr(pos_));
    if (length == 0) {
      out += kReplacementCharacter;
      ++pos_;
      return;
    }
    out += text_.substr(pos_, length);
    pos_ += length;
  }

  bool readEscape(std::string& out) {
    ++pos_;  // the backslash
    if (atEnd()) return false;
    const char kind = text_[pos_++];
    switch (kind) {
      case '"':
      case '\\':
      case '/':
        out += kind;
        return true;
      case 'b':
        out += '\b';
        return true;
      case 'f':
        out += '\f';
        return true;
      case 'n':
        out += '\n';
        return true;
      case 'r':
        out += '\r';
        return true;
      case 't':
        out += '\t';
        return true;
      case 'u':
        return readUnicodeEscape(out);
      default:
        return false;
    }
  }

  // After "\u": one character, or a surrogate pair written as two escapes.
  bool readUnicodeEscape(std::string& out) {
    const std::optional<char32_t> unit = readHex4();
    if (!unit) return false;
    if (isHighSurrogate(*unit) && text_.substr(pos_).starts_with("\\u")) {
      Scanner ahead = *this;
      ahead.pos_ += 2;
      const std::optional<char32_t> low = ahead.readHex4();
      if (low && isLowSurrogate(*low)) {
        appendUtf8(out, 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00));
        *this = ahead;
        return true;
      }
      // Not a pair: the escape that follows is read on its own.
    }
    if (isHighSurrogate(*unit) || isLowSurrogate(*unit)) {
      out += kReplacementCharacter;
    } else {
      appendUtf8(out, *unit);
    }
    return true;
  }

  std::optional<char32_t> readHex4() {
    if (text_.size() - pos_ < 4) return std::nullopt;
    char32_t unit = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = text_[pos_++];
      int digit = 0;
      if (c >= '0' && c <= '9') {
        digit = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        digit = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        digit = c - 'A' + 10;
      } else {
        return std::nullopt;
      }
      unit = unit * 16 + static_cast<char32_t>(digit);
    }
    return unit;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::optional<double> readNumber() {
    NumberText number;
    const size_t start = pos_;
    consume('-');
    const size_t integerStart = pos_;
    if (!consume('0') && skipDigits() == 0) return std::nullopt;
    number.integer = text_.substr(integerStart, pos_ - integerStart);
    if (consume('.')) {
      const size_t fractionStart = pos_;
      if (skipDigits() == 0) return std::nullopt;
      number.fraction = text_.substr(fractionStart, pos_ - fractionStart);
    }
    if (consume('e') || consume('E')) {
      const bool negative = consume('-');
      if (!negative) consume('+');
      const std::optional<int64_t> exponent = readExponent();
      if (!exponent) return std::nullopt;
      number.exponent = negative ? -*exponent : *exponent;
    }
    number.all = text_.substr(start, pos_ - start);
    return toDouble(number);
  }

  std::optional<int64_t> readExponent() {
    constexpr int64_t kSaturation = int64_t{1} << 53;
    const size_t start = pos_;
    int64_t value = 0;
    for (; !atEnd() && isDigit(text_[pos_]); ++pos_) {
      value = std::min(kSaturation, value * 10 + (text_[pos_] - '0'));
    }
    if (pos_ == start) return std::nullopt;
    return value;
  }

  size_t skipDigits() {
    const size_t start = pos_;
    while (!atEnd() && isDigit(text_[pos_])) ++pos_;
    return pos_ - start;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  std::string_view text_;
  size_t pos_ = 0;
};

// Builds the tree with an explicit stack of open arrays and objects, so that
// no nesting depth costs the call stack anything.
class TreeReader {
 public:
  explicit TreeReader(std::string_view text) : scanner_(text) {}

  std::optional<JsonValue> read() {
    for (;;) {
      scanner_.skipWhitespace();
      std::optional<JsonValue> value = readValueStart();
      if (failed_) return std::nullopt;
      if (!value) continue;  // a container opened; its first value comes next
      switch (finishValue(std::move(*value))) {
        case Next::kFailed:
          return std::nullopt;
        case Next::kValue:
          continue;
        case Next::kDone:
          return std::move(result_);
      }
    }
  }

 private:
  enum class Next { kFailed, kValue, kDone };

  struct Open {
    JsonValue container;
    std::string name;  // for an object: the name of the member being read
  };

  // A complete value (scalar or empty container), or nullopt when a
  // non-empty container was opened or the text failed (failed_ set).
  std::optional<JsonValue> readValueStart() {
    const bool isObject = scanner_.next('{');
    if (!isObject && !scanner_.next('[')) {
      std::optional<JsonValue> scalar = scanner_.readScalar();
      failed_ = !scalar;
      return scalar;
    }
    if (open_.size() == kMaxDepth) return fail();
    scanner_.consume(isObject ? '{' : '[');
    scanner_.skipWhitespace();
    if (scanner_.consume(isObject ? '}' : ']')) {
      return isObject ? JsonValue::object() : JsonValue::array();
    }
    open_.push_back({isObject ? JsonValue::object() : JsonValue::array(), {}});
    if (isObject && !readMemberName()) return fail();
    return std::nullopt;
  }

  // Places a complete value into the innermost open container and closes
  // every container that ends after it.
  Next finishValue(JsonValue value) {
    for (;;) {
      if (open_.empty()) {
        scanner_.skipWhitespace();
        if (!scanner_.atEnd()) return Next::kFailed;
        result_ = std::move(value);
        return Next::kDone;
      }
      Open& innermost = open_.back();
      const bool isObject = innermost.container.kind() == JsonValue::Kind::kObject;
      if (isObject) {
        innermost.container.set(std::move(innermost.name), std::move(value));
      } else {
        innermost.container.append(std::move(value));
      }
      scanner_.skipWhitespace();
      if (scanner_.consume(',')) {
        return !isObject || readMemberName() ? Next::kValue : Next::kFailed;
      }
      if (!scanner_.consume(isObject ? '}' : ']')) return Next::kFailed;
      value = std::move(innermost.container);
      open_.pop_back();
    }
  }

  // `"name" :` into the innermost open object.
  bool readMemberName() {
    scanner_.skipWhitespace();
    std::optional<std::string> name = scanner_.readString();
    if (!name) return false;
    open_.back().name = std::move(*name);
    scanner_.skipWhitespace();
    return scanner_.consume(':');
  }

  std::nullopt_t fail() {
    failed_ = true;
    return std::nullopt;
  }

  Scanner scanner_;
  std::vector<Open> open_;
  bool failed_ = false;
  JsonValue result_;
};

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) { return TreeReader(text).read(); }

}  // namespace plugseal
