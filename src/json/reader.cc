#include "json/reader.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <system_error>
#include <utility>

#include "crxcore/hex.h"
#include "crxcore/utf8.h"

namespace plugseal::json {
namespace {

using crxcore::appendUtf8;
using crxcore::kReplacementCharacter;
using crxcore::utf8SequenceLength;

constexpr size_t kMaxDepth = 10'000;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// Why reading stopped, and where.
struct Problem {
  enum class What {
    kUnexpected,     // the character at `at`, or the end of the text, has no place there
    kControl,        // a control character inside a string
    kBadEscape,      // a backslash not followed by one of the grammar's escapes
    kTooDeep,        // the container opened at `at` is one level too many
    kNumberTooLarge  // the number at `at` is beyond a double's range
  };
  What what = What::kUnexpected;
  size_t at = 0;
};

// The tokens of the text; the nesting is left to TreeReader. The first
// step that fails records its problem.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  std::string_view text() const { return text_; }
  size_t pos() const { return pos_; }

  // Records why reading stops at `at` (once; the first problem stands) and
  // gives nullopt, for returning straight away.
  std::nullopt_t fail(Problem::What what, size_t at) {
    if (!problem_) problem_ = Problem{what, at};
    return std::nullopt;
  }
  std::nullopt_t unexpected() { return fail(Problem::What::kUnexpected, pos_); }
  const std::optional<Problem>& problem() const { return problem_; }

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
    if (!consume('"')) return unexpected();
    std::string out;
    while (!atEnd()) {
      const unsigned char byte = text_[pos_];
      if (byte == '"') {
        ++pos_;
        return out;
      }
      if (byte < 0x20) return fail(Problem::What::kControl, pos_);
      if (byte == '\\') {
        if (!readEscape(out)) return std::nullopt;
      } else {
        copyUtf8(out);
      }
    }
    return unexpected();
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
    const size_t backslash = pos_++;
    if (atEnd()) return unexpected(), false;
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
        if (readUnicodeEscape(out)) return true;
        return fail(Problem::What::kBadEscape, backslash), false;
      default:
        return fail(Problem::What::kBadEscape, backslash), false;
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
      const std::optional<uint8_t> digit = crxcore::hexDigitValue(text_[pos_++]);
      if (!digit) return std::nullopt;
      unit = unit * 16 + static_cast<char32_t>(*digit);
    }
    return unit;
  }

  // -? (0 | [1-9][0-9]*) (. [0-9]+)? ([eE] [+-]? [0-9]+)?
  std::optional<double> readNumber() {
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
    const std::optional<double> value = toDouble(number);
    if (!value) return fail(Problem::What::kNumberTooLarge, start);
    return value;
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
  std::optional<Problem> problem_;
};

// Builds the tree with an explicit stack of open arrays and objects, so that
// no nesting depth costs the call stack anything.
class TreeReader {
 public:
  explicit TreeReader(std::string_view text) : scanner_(text) {}

  const std::optional<Problem>& problem() const { return scanner_.problem(); }

  // The value, or nullopt with problem() telling why.
  std::optional<JsonValue> read() {
    if (scanner_.text().starts_with(kByteOrderMark)) return scanner_.unexpected();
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
    if (open_.size() == kMaxDepth) return fail(Problem::What::kTooDeep);
    scanner_.consume(isObject ? '{' : '[');
    scanner_.skipWhitespace();
    if (scanner_.consume(isObject ? '}' : ']')) {
      return isObject ? JsonValue::object() : JsonValue::array();
    }
    open_.push_back({isObject ? JsonValue::object() : JsonValue::array(), {}});
    if (isObject && !readMemberName()) return fail(Problem::What::kUnexpected);
    return std::nullopt;
  }

  // Places a complete value into the innermost open container and closes
  // every container that ends after it.
  Next finishValue(JsonValue value) {
    for (;;) {
      if (open_.empty()) {
        scanner_.skipWhitespace();
        if (!scanner_.atEnd()) return scanner_.unexpected(), Next::kFailed;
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
      if (!scanner_.consume(isObject ? '}' : ']')) return scanner_.unexpected(), Next::kFailed;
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
    return scanner_.consume(':') || (scanner_.unexpected(), false);
  }

  std::nullopt_t fail(Problem::What what) {
    failed_ = true;
    return scanner_.fail(what, scanner_.pos());
  }

  Scanner scanner_;
  std::vector<Open> open_;
  bool failed_ = false;
  JsonValue result_;
};

// "第 L 行第 C 列": lines counted by line feeds, columns by characters,
// each byte that is not UTF-8 counting as one.
std::string placeOf(std::string_view text, size_t at) {
  size_t line = 1;
  size_t column = 1;
  for (size_t i = 0; i < at;) {
    if (text[i] == '\n') {
      ++line;
      column = 1;
      ++i;
      continue;
    }
    ++column;
    i += std::max<size_t>(1, utf8SequenceLength(text.substr(i)));
  }
  return "第 " + std::to_string(line) + " 行第 " + std::to_string(column) + " 列";
}

std::string codeText(char32_t c) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(c));
  return "U+" + std::string(digits);
}

// What stands at `at`: the character, the end of the text, a byte that is
// not UTF-8.
std::string foundAt(std::string_view text, size_t at) {
  if (at == text.size()) return "意外的文本结尾";
  const std::optional<crxcore::CodePoint> c = crxcore::decodeUtf8(text.substr(at));
  if (!c) {
    char byte[8];
    std::snprintf(byte, sizeof byte, "0x%02X", static_cast<unsigned char>(text[at]));
    return "无效的 UTF-8 字节 " + std::string(byte);
  }
  if (c->value < 0x20 || c->value == 0x7F) return "意外的控制字符 " + codeText(c->value);
  return "意外的 “" + std::string(text.substr(at, c->length)) + "”";
}

std::string describe(std::string_view text, const Problem& problem) {
  using What = Problem::What;
  const std::string_view rest = text.substr(problem.at);
  std::string what;
  if (problem.at == 0 && text.starts_with(kByteOrderMark)) {
    what = "UTF-8 字节顺序标记（BOM）";
  } else if (problem.what == What::kControl) {
    what = "字符串里未转义的控制字符 " + codeText(static_cast<unsigned char>(rest.front()));
  } else if (problem.what == What::kBadEscape) {
    const size_t shown = rest.starts_with("\\u") ? 6 : 2;  // "\u" with its four digits
    what = "无效的转义 “" + crxcore::toValidUtf8(std::string(rest.substr(0, shown))) + "”";
  } else if (problem.what == What::kTooDeep) {
    what = "嵌套超过 " + std::to_string(kMaxDepth) + " 层";
  } else if (problem.what == What::kNumberTooLarge) {
    const size_t length = rest.find_first_not_of("+-.0123456789eE");
    what = "超出范围的数字 " + std::string(rest.substr(0, std::min<size_t>(length, 40)));
  } else {
    what = foundAt(text, problem.at);
  }
  return placeOf(text, problem.at) + ": " + what;
}

}  // namespace

Result<JsonValue> readJson(std::string_view text) {
  TreeReader reader(text);
  std::optional<JsonValue> value = reader.read();
  if (value) return std::move(*value);
  return Failure(describe(text, reader.problem().value_or(Problem{})));
}

std::optional<JsonValue> parseJson(std::string_view text) { return TreeReader(text).read(); }

}  // namespace plugseal::json
