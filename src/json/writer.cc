#include "json/writer.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <utility>
#include <vector>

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

// Where the writers' text goes: a std::string, or one of these two, which
// take the same calls.
class CountingOut {
 public:
  CountingOut& operator+=(char) {
    ++length_;
    return *this;
  }
  CountingOut& operator+=(std::string_view text) {
    length_ += text.size();
    return *this;
  }
  void append(size_t count, char) { length_ += count; }
  size_t length() const { return length_; }

 private:
  size_t length_ = 0;
};

// Writes into room counted beforehand, so it never runs out.
class RoomOut {
 public:
  explicit RoomOut(std::span<uint8_t> room) : next_(room.data()) {}
  RoomOut& operator+=(char c) {
    *next_++ = static_cast<uint8_t>(c);
    return *this;
  }
  RoomOut& operator+=(std::string_view text) {
    next_ = std::copy(text.begin(), text.end(), next_);
    return *this;
  }
  void append(size_t count, char c) { next_ = std::fill_n(next_, count, static_cast<uint8_t>(c)); }

 private:
  uint8_t* next_;
};

template <typename Out>
void writeNumber(Out& out, double value) {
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
    out += std::string_view(std::to_string(std::abs(exponent)));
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

template <typename Out>
void writeString(Out& out, std::string_view text) {
  out += '"';
  for (size_t pos = 0; pos < text.size();) {
    const unsigned char c = text[pos];
    if (c < 0x80) {
      if (const std::string_view escape = asciiEscape(c); !escape.empty()) {
        out += escape;
      } else if (c < 0x20) {
        (out += "\\u00") += std::string_view(crxcore::toHex(crxcore::ByteView(&c, 1)));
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

// The members a writer sets in an object: names made valid UTF-8 as
// JsonValue::set makes them, in order, the last of two of one name standing.
struct Settings {
  explicit Settings(std::span<const StringMember> set) {
    for (const StringMember& member : set) {
      std::string name = crxcore::toValidUtf8(std::string(member.name));
      std::erase_if(members, [&](const Setting& s) { return s.name == name; });
      members.push_back({std::move(name), member.text, member.omitted});
    }
    std::ranges::sort(members, {}, &Setting::name);
  }

  struct Setting {
    std::string name;
    std::string_view text;  // written as a string, which makes it valid UTF-8
    bool omitted = false;   // the member of this name is left out instead
  };
  std::vector<Setting> members;
};

// Writes a value of a document and what it holds with an explicit stack of
// open containers, so that no nesting depth costs the call stack anything.
// Strings and numbers are decoded from the text and written as the tree
// writer writes them, so that a document and the tree of the same content
// give the same text.
template <typename Out>
class NodeWriter {
 public:
  NodeWriter(Out& out, const Settings& settings) : out_(out), settings_(settings) {}

  void write(JsonNode root) {
    begin(root, settings_.members);
    while (!open_.empty()) continueInnermost();
  }

 private:
  using Setting = Settings::Setting;

  struct Open {
    bool isObject = false;
    bool first = true;
    JsonNode::ElementIterator nextElement = {};
    JsonNode::MemberIterator nextMember = {};
    JsonNode::MemberIterator endMember = {};
    std::span<const Setting> set = {};  // still to be set, in order
  };

  // Writes a scalar whole, or the opening bracket of a container.
  void begin(JsonNode value, std::span<const Setting> set = {}) {
    switch (value.kind()) {
      case JsonValue::Kind::kNull:
        out_ += "null";
        return;
      case JsonValue::Kind::kBool:
        out_ += *value.boolean() ? "true" : "false";
        return;
      case JsonValue::Kind::kNumber:
        writeNumber(out_, value);
        return;
      case JsonValue::Kind::kString:
        writeString(out_, value.stringIn(string_));
        return;
      case JsonValue::Kind::kArray:
        out_ += '[';
        open_.push_back({.isObject = false, .nextElement = value.elements().begin()});
        return;
      case JsonValue::Kind::kObject: {
        out_ += '{';
        const JsonNode::Members members = value.members();
        open_.push_back({.isObject = true,
                         .nextMember = members.begin(),
                         .endMember = members.end(),
                         .set = set});
        return;
      }
    }
  }

  // An integer of up to 15 digits is exactly a double, which the tree
  // writer writes in those digits: it is copied, not converted twice.
  static void writeNumber(Out& out, JsonNode number) {
    const std::string_view raw = number.raw();
    const std::string_view digits = raw.substr(raw.starts_with('-') ? 1 : 0);
    constexpr size_t kExactDigits = 15;
    const bool plainInteger =
        !digits.empty() && digits.size() <= kExactDigits && (digits == "0" || digits[0] != '0') &&
        std::ranges::all_of(digits, [](char c) { return c >= '0' && c <= '9'; });
    if (plainInteger) {
      out += raw;
    } else {
      json::writeNumber(out, *number.number());
    }
  }

  // Writes the next element or member of the innermost container, or closes it.
  void continueInnermost() {
    Open& innermost = open_.back();
    if (innermost.isObject) skipOmitted(innermost);
    const bool more = innermost.isObject
                          ? innermost.nextMember != innermost.endMember || !innermost.set.empty()
                          : innermost.nextElement != JsonNode::ElementIterator();
    if (!more) {
      out_ += innermost.isObject ? '}' : ']';
      open_.pop_back();
      return;
    }
    if (!innermost.first) out_ += ',';
    innermost.first = false;
    if (!innermost.isObject) {
      const JsonNode element = *innermost.nextElement;
      ++innermost.nextElement;
      begin(element);  // may move `innermost`
      return;
    }
    continueObject(innermost);
  }

  // Passes over the settings that leave a member out, up to the next member
  // to write, and over that member when one of them names it, so that
  // nothing of it (not even its comma) is written.
  void skipOmitted(Open& object) {
    while (!object.set.empty() && object.set.front().omitted) {
      if (object.nextMember != object.endMember) {
        const std::string_view name = (*object.nextMember).name.stringIn(name_);
        if (name < object.set.front().name) return;
        if (name == object.set.front().name) ++object.nextMember;
      }
      object.set = object.set.subspan(1);
    }
  }

  // The next member of an object, or the next one set in it when its name
  // comes first or is the same.
  void continueObject(Open& object) {
    const bool haveMember = object.nextMember != object.endMember;
    const std::string_view name = haveMember ? (*object.nextMember).name.stringIn(name_) : "";
    if (!object.set.empty() && (!haveMember || object.set.front().name <= name)) {
      if (haveMember && object.set.front().name == name) ++object.nextMember;
      writeString(out_, object.set.front().name);
      out_ += ':';
      writeString(out_, object.set.front().text);
      object.set = object.set.subspan(1);
      return;
    }
    const JsonNode value = (*object.nextMember).value;
    ++object.nextMember;
    writeString(out_, name);
    out_ += ':';
    begin(value);  // may move `object`
  }

  Out& out_;
  const Settings& settings_;
  std::vector<Open> open_;
  std::string name_;    // a member's name, decoded
  std::string string_;  // a string value, decoded
};

}  // namespace

std::string writeJson(const JsonValue& value) { return TreeWriter().write(value); }

std::string writeJson(JsonNode node, std::span<const StringMember> set) {
  std::string text;
  writeJsonInto(node, set, [&](size_t length) {
    text.resize(length);
    return std::span(reinterpret_cast<uint8_t*>(text.data()), length);
  });
  return text;
}

void writeJsonInto(JsonNode node, std::span<const StringMember> set,
                   const std::function<std::span<uint8_t>(size_t length)>& room) {
  const Settings settings(set);
  CountingOut counter;
  NodeWriter(counter, settings).write(node);
  RoomOut out(room(counter.length()));
  NodeWriter(out, settings).write(node);
}

}  // namespace plugseal::json
