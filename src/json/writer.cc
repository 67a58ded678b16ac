#include "json/writer.h"

#include <charconv>
#include <cmath>
#include <utility>

#include "crxcore/hex.h"
#include "crxcore/utf8.h"

namespace plugseal::json {
namespace {

using crxcore::kReplacementCharacter;
using crxcore::utf8SequenceLength;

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
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = text[pos];
    if (c < 0x80) {
      if (const std::string_view escape = asciiEscape(c); !escape.empty()) {
        out += escape;
      } else if (c < 0x20) {
        (out += "\\u00") += crxcore::toHex(crxcore::ByteView(&c, 1));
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

std::string writeJson(const JsonValue& value) { return TreeWriter().write(value); }

}  // namespace plugseal::json
