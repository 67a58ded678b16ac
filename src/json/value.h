#ifndef JSON_VALUE_H_
#define JSON_VALUE_H_

// JSON values built in code, for the one JSON writer of the program
// (json/writer.h): the pack summary, crxverify's report. What the reader
// (json/reader.h) reads, a manifest, stays in its text as a JsonDocument
// (json/document.h), which the writer writes as it would write the value of
// the same content.
//
// Written here rather than taken from a library because none of the C++ JSON
// libraries we measured both replaces invalid UTF-8 and lone surrogates with
// U+FFFD, limits depth, lets the last duplicate name win, rejects 1e400 and a
// byte-order mark, and writes numbers and escapes in the forms the writer
// does.

#include <functional>
#include <map>
#include <string>
#include <variant>
#include <vector>

namespace plugseal::json {

// One JSON value: null, boolean, number, string, array or object. A tree of
// values owns its children. Copying is not offered (a copy of a deep tree
// would recurse); values move. Destroying a value of any depth runs in
// constant stack space.
class JsonValue {
 public:
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  using Array = std::vector<JsonValue>;
  // Members by name in ascending unsigned byte order, which is the order the
  // writer needs; names are unique.
  using Object = std::map<std::string, JsonValue, std::less<>>;

  // null.
  JsonValue();
  static JsonValue boolean(bool value);
  static JsonValue number(double value);
  // `text` as UTF-8: each byte that is not part of a valid sequence becomes
  // U+FFFD, so that strings and names always hold valid UTF-8 and names
  // sort as they are written.
  static JsonValue string(std::string text);
  static JsonValue array();   // empty
  static JsonValue object();  // empty

  JsonValue(JsonValue&& other) noexcept;             // leaves `other` null
  JsonValue& operator=(JsonValue&& other) noexcept;  // leaves `other` null
  JsonValue(const JsonValue&) = delete;
  JsonValue& operator=(const JsonValue&) = delete;
  ~JsonValue();

  Kind kind() const;

  // The content of each kind; nullptr when the value is of another kind.
  const bool* asBool() const;
  const double* asNumber() const;
  const std::string* asString() const;
  const Array* asArray() const;
  const Object* asObject() const;

  // Appends `element` to an array. Has no effect on other kinds.
  void append(JsonValue element);

  // Sets member `name` of an object to `value`, replacing any value it had.
  // `name` is made valid UTF-8 as by string(). Has no effect on other kinds.
  void set(std::string name, JsonValue value);

 private:
  using Content = std::variant<std::monostate, bool, double, std::string, Array, Object>;

  explicit JsonValue(Content content);

  // Moves every child into `pending` and leaves this value without any.
  void moveChildrenInto(std::vector<JsonValue>& pending);

  Content content_;
};

}  // namespace plugseal::json

#endif  // JSON_VALUE_H_
