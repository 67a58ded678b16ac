/*
 * Answers questions about JSON values by reading their text again. A node holds just a document
 * pointer and the offset of its value's first byte; its methods choose by that byte and decode
 * through a Scanner. Arrays are walked by finding where one element ends and what follows its
 * comma, objects through a list of name offsets, and both lean on the document's tables, which are
 * searched by the offset where a container begins. Converting a node to a tree runs on these same
 * iterators. An offset that is not the first byte of a checked value breaks all of it.
 */
#include "json/document.h"

#include <algorithm>

#include "json/scanner.h"

namespace plugseal::json {

// The reader checked every value, so that reading one again here cannot
// fail: the scanner's results are taken without looking.

namespace {

// The test is looser than a number's grammar, which is enough in checked text: there a number is
// followed by whitespace, a comma, a closing bracket or the end.
bool isNumberCharacter(char c) {
  return (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '.' || c == 'e' || c == 'E';
}

}  // namespace

JsonNode::Kind JsonNode::kind() const {
  switch (document_->text()[at_]) {
    case 'n':
      return Kind::kNull;
    case 't':
    case 'f':
      return Kind::kBool;
    case '"':
      return Kind::kString;
    case '[':
      return Kind::kArray;
    case '{':
      return Kind::kObject;
    default:
      return Kind::kNumber;
  }
}

std::optional<bool> JsonNode::boolean() const {
  if (kind() != Kind::kBool) return std::nullopt;
  return document_->text()[at_] == 't';
}

std::optional<double> JsonNode::number() const {
  if (kind() != Kind::kNumber) return std::nullopt;
  return Scanner(document_->text(), at_).readNumber();
}

std::string_view JsonNode::raw() const {
  return document_->text().substr(at_, document_->endOf(at_) - at_);
}

std::string_view JsonNode::stringIn(std::string& scratch) const {
  return document_->stringAt(at_, scratch);
}

std::optional<std::string> JsonNode::string() const {
  if (kind() != Kind::kString) return std::nullopt;
  std::string text;
  Scanner(document_->text(), at_).readString(&text);
  return text;
}

JsonNode::Elements JsonNode::elements() const {
  if (kind() != Kind::kArray) return {document_, JsonDocument::kNone};
  // Skipping blanks first lets [ ] count as empty; in [ 1] the scanner stops at offset 2, which
  // becomes the first element.
  Scanner scanner(document_->text(), at_ + 1);
  scanner.skipWhitespace();
  const bool empty = scanner.next(']');
  return {document_, empty ? JsonDocument::kNone : static_cast<uint32_t>(scanner.pos())};
}

JsonNode::ElementIterator JsonNode::Elements::begin() const { return {document, first}; }
JsonNode::ElementIterator JsonNode::Elements::end() const {
  return {document, JsonDocument::kNone};
}

JsonNode::ElementIterator& JsonNode::ElementIterator::operator++() {
  at_ = document_->nextAfter(document_->endOf(at_));
  return *this;
}

JsonNode::Members JsonNode::members() const {
  if (kind() != Kind::kObject) return {document_, nullptr, nullptr};
  const auto [first, last] = document_->memberOrder(at_);
  return {document_, first, last};
}

JsonNode::MemberIterator JsonNode::Members::begin() const { return {document, first}; }
JsonNode::MemberIterator JsonNode::Members::end() const { return {document, last}; }

JsonMember JsonNode::MemberIterator::operator*() const {
  return {JsonNode(document_, *name_), JsonNode(document_, document_->valueOfMember(*name_))};
}

std::optional<JsonNode> JsonNode::member(std::string_view name) const {
  const Members all = members();
  std::string scratch;
  // string_view compares its characters as unsigned bytes, the order in which the names are kept.
  // Each comparison may overwrite scratch, so a view into it must not be held for longer.
  const uint32_t* found =
      std::lower_bound(all.first, all.last, name, [&](uint32_t at, std::string_view wanted) {
        return document_->stringAt(at, scratch) < wanted;
      });
  // The search gives the first name not less than the wanted one, which may be a different name.
  // For a value that is no object both bounds are null, and the first test prevents the
  // dereference.
  if (found == all.last || document_->stringAt(*found, scratch) != name) return std::nullopt;
  return JsonNode(document_, document_->valueOfMember(*found));
}

// Builds the tree with an explicit stack of the arrays and objects being
// filled, so that no nesting depth costs the call stack anything.
JsonValue JsonNode::toValue() const {
  // An array leaves member and end equal, and an object leaves element at its default end, so the
  // choice of the next child needs no look at the kind.
  struct Open {
    JsonValue container;
    ElementIterator element = {};
    MemberIterator member = {};
    MemberIterator end = {};
    std::string name = {};  // of the member being read
  };
  std::vector<Open> open;
  std::optional<JsonNode> next = *this;
  std::optional<JsonValue> done;  // complete, to be placed in the innermost open container
  for (;;) {
    if (next) {
      const JsonNode node = *next;
      next.reset();
      if (node.kind() == Kind::kArray) {
        open.push_back({.container = JsonValue::array(), .element = node.elements().begin()});
      } else if (node.kind() == Kind::kObject) {
        const Members members = node.members();
        open.push_back(
            {.container = JsonValue::object(), .member = members.begin(), .end = members.end()});
      } else {
        done = node.scalarValue();
      }
    }
    if (done) {
      if (open.empty()) return std::move(*done);
      Open& innermost = open.back();
      if (innermost.container.kind() == Kind::kArray) {
        innermost.container.append(std::move(*done));
      } else {
        innermost.container.set(std::move(innermost.name), std::move(*done));
      }
      done.reset();
    }
    // A container was just opened or just received a value, so the stack is not empty here.
    Open& innermost = open.back();
    if (innermost.element != ElementIterator()) {
      next = *innermost.element;
      // Stepping on before the child is read lets the walk continue with its sibling once the
      // child is complete.
      ++innermost.element;
    } else if (innermost.member != innermost.end) {
      const JsonMember member = *innermost.member;
      ++innermost.member;
      innermost.name = *member.name.string();
      next = member.value;
    } else {
      done = std::move(innermost.container);
      open.pop_back();
    }
  }
}

JsonValue JsonNode::scalarValue() const {
  switch (kind()) {
    case Kind::kBool:
      return JsonValue::boolean(*boolean());
    case Kind::kNumber:
      return JsonValue::number(*number());
    case Kind::kString:
      return JsonValue::string(*string());
    default:
      return JsonValue();
  }
}

std::string_view JsonDocument::stringAt(uint32_t at, std::string& scratch) const {
  // Most strings are plain ASCII without escapes: the text holds them as
  // they are.
  for (size_t i = at + 1; i < text_.size(); ++i) {
    const unsigned char byte = text_[i];
    if (byte == '"') return text_.substr(at + 1, i - at - 1);
    // An escape needs decoding, and a byte from 0x80 up may be invalid UTF-8 that has to read as
    // U+FFFD, so both go to the scanner, starting again at the opening quote.
    if (byte == '\\' || byte >= 0x80) break;
  }
  scratch.clear();
  Scanner(text_, at).readString(&scratch);
  return scratch;
}

uint32_t JsonDocument::closeOf(uint32_t at) const {
  Scanner scanner(text_, at + 1);
  scanner.skipWhitespace();
  // Empty containers have no table entry, so they must be answered here; the searches below would
  // land on another container's entry or past the end.
  if (scanner.next(text_[at] == '[' ? ']' : '}')) return static_cast<uint32_t>(scanner.pos());
  if (text_[at] == '[') {
    return std::ranges::lower_bound(arrays_, at, std::less<>(), &Container::begin)->close;
  }
  return std::ranges::lower_bound(objects_, at, std::less<>(), &Object::begin)->close;
}

// A number ends at the first character that cannot be part of one, a word
// after its letters: what was checked needs no converting to be passed over.
uint32_t JsonDocument::endOf(uint32_t at) const {
  switch (text_[at]) {
    case '[':
    case '{':
      return closeOf(at) + 1;
    case '"': {
      Scanner scanner(text_, at);
      scanner.readString(nullptr);
      return static_cast<uint32_t>(scanner.pos());
    }
    case 't':
    case 'n':
      return at + 4;
    case 'f':
      return at + 5;
    default: {
      uint32_t end = at;
      while (end < text_.size() && isNumberCharacter(text_[end])) ++end;
      return end;
    }
  }
}

uint32_t JsonDocument::nextAfter(uint32_t end) const {
  Scanner scanner(text_, end);
  scanner.skipWhitespace();
  // In [1 , 2] the first element ends at offset 2, the comma stands at 3 and the result is 5.
  // Without a comma, what follows is the closing bracket.
  if (!scanner.consume(',')) return kNone;
  scanner.skipWhitespace();
  return static_cast<uint32_t>(scanner.pos());
}

uint32_t JsonDocument::valueOfMember(uint32_t nameAt) const {
  Scanner scanner(text_, nameAt);
  scanner.readString(nullptr);
  scanner.skipWhitespace();
  scanner.consume(':');
  scanner.skipWhitespace();
  return static_cast<uint32_t>(scanner.pos());
}

std::pair<const uint32_t*, const uint32_t*> JsonDocument::memberOrder(uint32_t at) const {
  Scanner scanner(text_, at + 1);
  scanner.skipWhitespace();
  if (scanner.next('}')) return {nullptr, nullptr};
  const auto object = std::ranges::lower_bound(objects_, at, std::less<>(), &Object::begin);
  // The count comes before the names: {"b":1,"a":2} as the only object is kept as 2, 7, 1, and the
  // returned range covers 7 and 1.
  const uint32_t* count = order_.data() + object->order;
  return {count + 1, count + 1 + *count};
}

}  // namespace plugseal::json
