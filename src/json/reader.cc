#include "json/reader.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "crxcore/utf8.h"
#include "json/scanner.h"

namespace plugseal::json {

using crxcore::utf8SequenceLength;

namespace {

constexpr size_t kMaxDepth = 10'000;
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

}  // namespace

// Reads the text once, front to back, with an explicit stack of open arrays
// and objects, so that no nesting depth costs the call stack anything; it
// notes where each container that is not empty begins and ends and, as
// each object closes, the order of its names.
class DocumentBuilder {
 public:
  explicit DocumentBuilder(std::string_view text) : scanner_(text), document_(text) {}

  const std::optional<Problem>& problem() const { return scanner_.problem(); }

  // The document, or nullopt with problem() telling why.
  std::optional<JsonDocument> read() {
    if (scanner_.text().size() > JsonDocument::kMaxTextBytes) {
      return scanner_.fail(Problem::What::kTooLong, JsonDocument::kMaxTextBytes);
    }
    if (scanner_.text().starts_with(kByteOrderMark)) return scanner_.unexpected();
    scanner_.skipWhitespace();
    document_.rootAt_ = here();
    for (;;) {
      scanner_.skipWhitespace();
      const std::optional<bool> complete = readValueStart();
      if (!complete) return std::nullopt;
      if (!*complete) continue;  // a container opened; its first value comes next
      switch (finishValue()) {
        case Next::kFailed:
          return std::nullopt;
        case Next::kValue:
          continue;
        case Next::kDone:
          return std::move(document_);
      }
    }
  }

 private:
  enum class Next { kFailed, kValue, kDone };

  struct Open {
    bool isObject;
    size_t entry;       // in the document's arrays_ or objects_
    size_t namesBegin;  // for an object: where its names begin in names_
  };

  uint32_t here() const { return static_cast<uint32_t>(scanner_.pos()); }

  // True after a complete value (scalar or empty container), false when a
  // container was opened that is not empty, nullopt when the text failed.
  std::optional<bool> readValueStart() {
    const bool isObject = scanner_.next('{');
    if (!isObject && !scanner_.next('[')) {
      if (!scanner_.skipScalar()) return std::nullopt;
      return true;
    }
    if (open_.size() == kMaxDepth) return scanner_.fail(Problem::What::kTooDeep, scanner_.pos());
    const uint32_t begin = here();
    scanner_.consume(isObject ? '{' : '[');
    scanner_.skipWhitespace();
    if (scanner_.consume(isObject ? '}' : ']')) return true;
    if (isObject) {
      open_.push_back({true, document_.objects_.size(), names_.size()});
      document_.objects_.push_back({begin, 0, 0});
      if (!readMemberName()) return std::nullopt;
    } else {
      open_.push_back({false, document_.arrays_.size(), 0});
      document_.arrays_.push_back({begin, 0});
    }
    return false;
  }

  // After a complete value: closes every container that ends after it.
  Next finishValue() {
    for (;;) {
      scanner_.skipWhitespace();
      if (open_.empty()) {
        if (!scanner_.atEnd()) return scanner_.unexpected(), Next::kFailed;
        return Next::kDone;
      }
      const Open innermost = open_.back();
      if (scanner_.consume(',')) {
        return !innermost.isObject || readMemberName() ? Next::kValue : Next::kFailed;
      }
      const uint32_t close = here();
      if (!scanner_.consume(innermost.isObject ? '}' : ']')) {
        return scanner_.unexpected(), Next::kFailed;
      }
      if (innermost.isObject) {
        document_.objects_[innermost.entry].close = close;
        document_.objects_[innermost.entry].order = static_cast<uint32_t>(document_.order_.size());
        orderNames(innermost.namesBegin);
      } else {
        document_.arrays_[innermost.entry].close = close;
      }
      open_.pop_back();
    }
  }

  // `"name" :` of the innermost open object.
  bool readMemberName() {
    scanner_.skipWhitespace();
    const uint32_t name = here();
    if (!scanner_.readString(nullptr)) return false;
    names_.push_back(name);
    scanner_.skipWhitespace();
    return scanner_.consume(':') || (scanner_.unexpected(), false);
  }

  // Moves the names of the object that just closed, names_ from `begin`
  // on, into the document's order: sorted, and of names read twice or more
  // only the last.
  void orderNames(size_t begin) {
    const auto names = std::span(names_).subspan(begin);
    std::ranges::stable_sort(names, [this](uint32_t a, uint32_t b) {
      return document_.stringAt(a, scratchA_) < document_.stringAt(b, scratchB_);
    });
    const size_t countAt = document_.order_.size();
    document_.order_.push_back(0);
    for (size_t i = 0; i < names.size(); ++i) {
      const bool replaced = i + 1 < names.size() && document_.stringAt(names[i], scratchA_) ==
                                                        document_.stringAt(names[i + 1], scratchB_);
      if (!replaced) document_.order_.push_back(names[i]);
    }
    document_.order_[countAt] = static_cast<uint32_t>(document_.order_.size() - countAt - 1);
    names_.resize(begin);
  }

  Scanner scanner_;
  JsonDocument document_;
  std::vector<Open> open_;
  std::vector<uint32_t> names_;  // where each name of the open objects begins
  std::string scratchA_;         // names that the text does not hold as they are
  std::string scratchB_;
};

namespace {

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
  } else if (problem.what == What::kTooLong) {
    what = "文本超过 4 GiB";
  } else if (problem.what == What::kNumberTooLarge) {
    const size_t length = rest.find_first_not_of("+-.0123456789eE");
    what = "超出范围的数字 " + std::string(rest.substr(0, std::min<size_t>(length, 40)));
  } else {
    what = foundAt(text, problem.at);
  }
  return placeOf(text, problem.at) + ": " + what;
}

}  // namespace

Result<JsonDocument> readJson(std::string_view text) {
  DocumentBuilder builder(text);
  std::optional<JsonDocument> document = builder.read();
  if (document) return std::move(*document);
  return Failure(describe(text, builder.problem().value_or(Problem{})));
}

std::optional<JsonDocument> parseJson(std::string_view text) {
  return DocumentBuilder(text).read();
}

}  // namespace plugseal::json
