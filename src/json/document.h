#ifndef JSON_DOCUMENT_H_
#define JSON_DOCUMENT_H_

// A JSON text as the reader (json/reader.h) read it: the text itself, which
// the caller keeps, and beside it only what cannot be found again quickly
// by reading the text, which is little. Strings and numbers stay where
// they are in the text and are decoded when asked for; an array is read
// again element by element; for each array and object that is not empty,
// where it ends; and for each object its members in the order of their
// names, each name once. A manifest of many megabytes so costs a small
// fraction of its own size on top, where a tree of values would cost many
// times its size.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/value.h"

namespace plugseal::json {

class JsonDocument;
struct JsonMember;

// One value of a document: where it stands in the text. Cheap to copy, and
// valid as long as the document it came from stays where it is.
class JsonNode {
 public:
  using Kind = JsonValue::Kind;

  Kind kind() const;

  // The content of each kind; nullopt when the value is of another kind.
  std::optional<bool> boolean() const;
  std::optional<double> number() const;
  // The text, decoded as the reader promises: valid UTF-8.
  std::optional<std::string> string() const;
  // The same without a copy where the document's text holds it as it is,
  // else decoded into `scratch`. REQUIRES: kind() == Kind::kString.
  std::string_view stringIn(std::string& scratch) const;

  // The elements of an array, in order; none for other kinds.
  class ElementIterator;
  struct Elements {
    ElementIterator begin() const;
    ElementIterator end() const;
    const JsonDocument* document;
    uint32_t first;  // where the first element stands; kNone when there is none
  };
  Elements elements() const;

  // The members of an object in ascending unsigned byte order of their
  // names, each name once with the value read last; none for other kinds.
  class MemberIterator;
  struct Members {
    MemberIterator begin() const;
    MemberIterator end() const;
    const JsonDocument* document;
    const uint32_t* first;  // into the document's name order
    const uint32_t* last;
  };
  Members members() const;

  // The member of an object named `name`: nullopt when there is none, or
  // the value is no object.
  std::optional<JsonNode> member(std::string_view name) const;

  // Where the value stands in the document's text, and the text it stands
  // in there.
  uint32_t at() const { return at_; }
  std::string_view raw() const;

  // The value as a tree of its own, for a caller that changes it: as big as
  // a tree always is, so not for a big document.
  JsonValue toValue() const;

 private:
  friend class JsonDocument;
  JsonNode(const JsonDocument* document, uint32_t at) : document_(document), at_(at) {}

  // toValue of a null, boolean, number or string.
  JsonValue scalarValue() const;

  const JsonDocument* document_;
  uint32_t at_;
};

// A member of an object: its name, a string, and its value.
struct JsonMember {
  JsonNode name;
  JsonNode value;
};

class JsonNode::ElementIterator {
 public:
  ElementIterator() = default;  // past the last element
  JsonNode operator*() const { return JsonNode(document_, at_); }
  ElementIterator& operator++();
  bool operator==(const ElementIterator& other) const { return at_ == other.at_; }

 private:
  friend struct JsonNode::Elements;
  ElementIterator(const JsonDocument* document, uint32_t at) : document_(document), at_(at) {}

  const JsonDocument* document_ = nullptr;
  uint32_t at_ = UINT32_MAX;  // JsonDocument::kNone past the last element
};

class JsonNode::MemberIterator {
 public:
  MemberIterator() = default;
  JsonMember operator*() const;
  MemberIterator& operator++() {
    ++name_;
    return *this;
  }
  bool operator==(const MemberIterator& other) const { return name_ == other.name_; }

 private:
  friend struct JsonNode::Members;
  MemberIterator(const JsonDocument* document, const uint32_t* name)
      : document_(document), name_(name) {}

  const JsonDocument* document_ = nullptr;
  const uint32_t* name_ = nullptr;  // into the document's name order
};

class JsonDocument {
 public:
  // Where nothing stands, for an offset.
  static constexpr uint32_t kNone = UINT32_MAX;
  // The longest text a document can describe: its offsets are 32 bits.
  static constexpr size_t kMaxTextBytes = UINT32_MAX - 1;

  JsonDocument(JsonDocument&&) = default;
  JsonDocument& operator=(JsonDocument&&) = default;
  JsonDocument(const JsonDocument&) = delete;
  JsonDocument& operator=(const JsonDocument&) = delete;

  // The value the text holds.
  JsonNode root() const { return JsonNode(this, rootAt_); }

  // The text, which the caller keeps alive while the document is used.
  std::string_view text() const { return text_; }

 private:
  friend class DocumentBuilder;
  friend class JsonNode;
  friend class JsonNode::ElementIterator;
  friend class JsonNode::MemberIterator;

  // The decoded text of the string that begins at `at` (its opening
  // quote): a view into the text where it holds the string as it is, else
  // into `scratch`, which is overwritten.
  std::string_view stringAt(uint32_t at, std::string& scratch) const;

  // Where the value that begins at `at` ends: one past its last byte.
  uint32_t endOf(uint32_t at) const;

  // Where the value after the one that ends at `end` begins, inside a
  // container: kNone when the container closes there.
  uint32_t nextAfter(uint32_t end) const;

  // Where the value of the member whose name begins at `nameAt` begins.
  uint32_t valueOfMember(uint32_t nameAt) const;

  // The member names of the object that begins at `at`, in order.
  std::pair<const uint32_t*, const uint32_t*> memberOrder(uint32_t at) const;

  // An array or object that is not empty: where it begins and where its
  // closing bracket stands, and for an object where its names begin in
  // order_.
  struct Container {
    uint32_t begin;
    uint32_t close;
  };
  struct Object {
    uint32_t begin;
    uint32_t close;
    uint32_t order;
  };

  explicit JsonDocument(std::string_view text) : text_(text) {}

  // Where the closing bracket of the container that begins at `at` stands.
  uint32_t closeOf(uint32_t at) const;

  std::string_view text_;
  uint32_t rootAt_ = 0;
  std::vector<Container> arrays_;  // in the order they begin
  std::vector<Object> objects_;    // in the order they begin
  // For each object, in the order they end: the number of its distinct
  // names, then where each begins, in ascending byte order of the names.
  std::vector<uint32_t> order_;
};

}  // namespace plugseal::json

#endif  // JSON_DOCUMENT_H_
