#include "plugseal/json.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <system_error>
#include <utility>

namespace plugseal {

namespace {

constexpr size_t kMaxDepth = 10'000;
constexpr std::string_view kReplacementCharacter = "\xEF\xBF\xBD";  // U+FFFD

// ---------------------------------------------------------------------------
// UTF-8

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// The length of the well-formed UTF-8 sequence (RFC 3629: no overlong
// forms, no surrogates, nothing above U+10FFFF) at the start of `bytes`, or
// 0 when its first byte does not begin one.
size_t utf8SequenceLength(std::string_view bytes) {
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
    if (lead == 0xE0) secondMin = 0xA0;
    if (lead == 0xED) secondMax = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) secondMin = 0x90;
    if (lead == 0xF4) secondMax = 0x8F;
  } else {
    return 0;
  }
  if (byteAt(1) < secondMin || byteAt(1) > secondMax) return 0;
  for (size_t i = 2; i < length; ++i) {
    if (!isContinuation(byteAt(i))) return 0;
  }
  return length;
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

bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// `text` with every byte that is not part of a valid UTF-8 sequence
// replaced by U+FFFD.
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
  if (copied == 0) return text;
  valid.append(text, copied);
  return valid;
}

}  // namespace

// ---------------------------------------------------------------------------
// JsonValue

JsonValue::JsonValue() = default;

JsonValue::JsonValue(Content content) : content_(std::move(content)) {}

JsonValue JsonValue::boolean(bool value) { return JsonValue(Content(value)); }
JsonValue JsonValue::number(double value) { return JsonValue(Content(value)); }
JsonValue JsonValue::string(std::string text) {
  return JsonValue(Content(toValidUtf8(std::move(text))));
}
JsonValue JsonValue::array() { return JsonValue(Content(Array())); }
JsonValue JsonValue::object() { return JsonValue(Content(Object())); }

JsonValue::JsonValue(JsonValue&& other) noexcept
    : content_(std::exchange(other.content_, std::monostate())) {}

// Detaching first keeps the move safe when `other` lives inside this value.
JsonValue& JsonValue::operator=(JsonValue&& other) noexcept {
  Content taken = std::exchange(other.content_, std::monostate());
  content_ = std::move(taken);
  return *this;
}

// The default destructor would recurse once per nesting level. Instead the
// whole tree is flattened into a work list, so every value is destroyed
// after its children have been taken away.
JsonValue::~JsonValue() {
  std::vector<JsonValue> pending;
  moveChildrenInto(pending);
  while (!pending.empty()) {
    JsonValue last = std::move(pending.back());
    pending.pop_back();
    last.moveChildrenInto(pending);
  }
}

void JsonValue::moveChildrenInto(std::vector<JsonValue>& pending) {
  if (Array* array = std::get_if<Array>(&content_)) {
    for (JsonValue& element : *array) pending.push_back(std::move(element));
    array->clear();
  } else if (Object* object = std::get_if<Object>(&content_)) {
    for (auto& [name, value] : *object) pending.push_back(std::move(value));
    object->clear();
  }
}

JsonValue::Kind JsonValue::kind() const {
  // The alternatives of Content are listed in the order of Kind.
  return static_cast<Kind>(content_.index());
}

const bool* JsonValue::asBool() const { return std::get_if<bool>(&content_); }
const double* JsonValue::asNumber() const { return std::get_if<double>(&content_); }
const std::string* JsonValue::asString() const { return std::get_if<std::string>(&content_); }
const JsonValue::Array* JsonValue::asArray() const { return std::get_if<Array>(&content_); }
const JsonValue::Object* JsonValue::asObject() const { return std::get_if<Object>(&content_); }

void JsonValue::append(JsonValue element) {
  if (Array* array = std::get_if<Array>(&content_)) array->push_back(std::move(element));
}

void JsonValue::set(std::string name, JsonValue value) {
  if (Object* object = std::get_if<Object>(&content_)) {
    object->insert_or_assign(toValidUtf8(std::move(name)), std::move(value));
  }
}

namespace {

// ---------------------------------------------------------------------------
// Numbers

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

// ---------------------------------------------------------------------------
// Reading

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

// ---------------------------------------------------------------------------
// Writing

// The shortest digits that read back as the same double, and the power of
// ten of the first digit: 1.5e-7 is {"15", -7}.
struct ShortestDigits {
  std::string digits;
  int exponent = 0;
};

// `magnitude` must be finite and above zero.
ShortestDigits shortestDigits(double magnitude) {
  // std::to_chars without a precision gives the shortest round-trip digits,
  // as "d.ddde+XX"; only the layout is ours.
  char buffer[32];
  const auto [end, error] =
      std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
  const std::string_view scientific(buffer, end - buffer);
  const size_t e = scientific.find('e');
  ShortestDigits result{std::string(scientific.substr(0, e))};
  if (result.digits.size() > 1) result.digits.erase(1, 1);  // the point
  const std::string_view exponent = scientific.substr(e + 1);
  const size_t skipPlus = exponent.front() == '+' ? 1 : 0;
  std::from_chars(exponent.data() + skipPlus, exponent.data() + exponent.size(), result.exponent);
  return result;
}

void writeNumber(std::string& out, double value) {
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  if (std::signbit(value)) out += '-';
  if (value == 0) {
    out += '0';
    return;
  }
  const auto [digits, exponent] = shortestDigits(std::abs(value));
  const std::string_view all = digits;
  const int count = static_cast<int>(digits.size());
  if (exponent < -6 || exponent >= 21) {
    out += all.substr(0, 1);
    if (count > 1) {
      out += '.';
      out += all.substr(1);
    }
    out += exponent < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(exponent));
  } else if (exponent < 0) {
    out += "0.";
    out.append(-exponent - 1, '0');
    out += all;
  } else if (exponent + 1 >= count) {
    out += all;
    out.append(exponent + 1 - count, '0');
  } else {
    out += all.substr(0, exponent + 1);
    out += '.';
    out += all.substr(exponent + 1);
  }
}

// The escape of an ASCII character, or empty when it is written as itself.
std::string_view asciiEscape(unsigned char c) {
  switch (c) {
    case '"':
      return "\\\"";
    case '\\':
      return "\\\\";
    case '\b':
      return "\\b";
    case '\t':
      return "\\t";
    case '\n':
      return "\\n";
    case '\f':
      return "\\f";
    case '\r':
      return "\\r";
    case '<':
      return "\\u003c";
    case '>':
      return "\\u003e";
    case '&':
      return "\\u0026";
    default:
      return {};
  }
}

void writeString(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = text[pos];
    if (c < 0x80) {
      if (const std::string_view escape = asciiEscape(c); !escape.empty()) {
        out += escape;
      } else if (c < 0x20) {
        ((out += "\\u00") += kHex[c >> 4]) += kHex[c & 0x0F];
      } else {
        out += static_cast<char>(c);
      }
      ++pos;
      continue;
    }
    const size_t length = utf8SequenceLength(text.substr(pos));
    const std::string_view sequence = text.substr(pos, length);
    if (length == 0) {
      out += kReplacementCharacter;
      ++pos;
    } else if (sequence == "\xE2\x80\xA8" || sequence == "\xE2\x80\xA9") {
      // Line and paragraph separators end a line in older script engines.
      out += sequence == "\xE2\x80\xA8" ? "\\u2028" : "\\u2029";
    } else {
      out += sequence;
    }
    pos += length;
  }
  out += '"';
}

// Writes arrays and objects with an explicit stack of open containers, so
// that no nesting depth costs the call stack anything.
class TreeWriter {
 public:
  std::string write(const JsonValue& root) {
    begin(root);
    while (!open_.empty()) continueInnermost();
    return std::move(out_);
  }

 private:
  struct Open {
    const JsonValue* container;
    size_t nextElement = 0;
    JsonValue::Object::const_iterator nextMember;
  };

  // Writes a scalar whole, or the opening bracket of a container.
  void begin(const JsonValue& value) {
    switch (value.kind()) {
      case JsonValue::Kind::kNull:
        out_ += "null";
        return;
      case JsonValue::Kind::kBool:
        out_ += *value.asBool() ? "true" : "false";
        return;
      case JsonValue::Kind::kNumber:
        writeNumber(out_, *value.asNumber());
        return;
      case JsonValue::Kind::kString:
        writeString(out_, *value.asString());
        return;
      case JsonValue::Kind::kArray:
        out_ += '[';
        open_.push_back({&value, 0, {}});
        return;
      case JsonValue::Kind::kObject:
        out_ += '{';
        open_.push_back({&value, 0, value.asObject()->begin()});
        return;
    }
  }

  // Writes the next element or member of the innermost container, or closes it.
  void continueInnermost() {
    Open& innermost = open_.back();
    if (const JsonValue::Array* array = innermost.container->asArray()) {
      if (innermost.nextElement == array->size()) return close(']');
      if (innermost.nextElement > 0) out_ += ',';
      begin((*array)[innermost.nextElement++]);  // may move `innermost`
      return;
    }
    const JsonValue::Object& object = *innermost.container->asObject();
    if (innermost.nextMember == object.end()) return close('}');
    if (innermost.nextMember != object.begin()) out_ += ',';
    const auto& [name, value] = *innermost.nextMember++;
    writeString(out_, name);
    out_ += ':';
    begin(value);  // may move `innermost`
  }

  void close(char bracket) {
    out_ += bracket;
    open_.pop_back();
  }

  std::string out_;
  std::vector<Open> open_;
};

}  // namespace

std::optional<JsonValue> parseJson(std::string_view text) { return TreeReader(text).read(); }

std::string writeJson(const JsonValue& value) { return TreeWriter().write(value); }

std::optional<std::string> manifestWithKey(std::string_view manifest, std::string_view keyText) {
  std::optional<JsonValue> root = parseJson(manifest);
  // A manifest that is only `null` reads, but holds no object to put the key
  // into; it counts as a non-object like any other.
  if (!root || root->kind() != JsonValue::Kind::kObject) return std::nullopt;
  root->set("key", JsonValue::string(std::string(keyText)));
  return writeJson(*root);
}

std::string injectKey(std::string_view manifest, std::string_view keyText) {
  return manifestWithKey(manifest, keyText).value_or(std::string(manifest));
}

}  // namespace plugseal
