#ifndef PLUGSEAL_JSON_H_
#define PLUGSEAL_JSON_H_

// The one JSON reader and writer of the program: the manifest is read and
// rewritten with them, and the pack summary is written with the writer.
//
// Written here rather than taken from a library because none of the C++ JSON
// libraries we measured both replaces invalid UTF-8 and lone surrogates with
// U+FFFD, limits depth, lets the last duplicate name win, rejects 1e400 and a
// byte-order mark, and writes numbers and escapes in the forms below.

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace plugseal {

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

// Reads `text` as exactly one JSON value (RFC 8259, strictly) with optional
// space, tab, CR and LF around it. Fails (nullopt) on anything outside the
// grammar, a byte-order mark, nesting deeper than 10,000 arrays and objects
// together, and numbers too large for a double. Numbers become the nearest
// double (too small ones become zero of their sign); a duplicate member name
// replaces the earlier value; invalid UTF-8 bytes and escaped surrogates not
// in a pair become U+FFFD, so every string read is valid UTF-8.
std::optional<JsonValue> parseJson(std::string_view text);

// Writes `value` as compact JSON: members in ascending unsigned byte order of
// their names, numbers in their shortest exact form (1, 1e+21, 1.5e-7, -0),
// `"` `\` and control characters escaped, and also < > & U+2028 U+2029, so
// the text can be embedded in HTML or script. A number that is not finite is
// written as null.
std::string writeJson(const JsonValue& value);

// `manifest` with its top-level member "key" set to the string `keyText`,
// rewritten by writeJson without a final line feed. A manifest that does not
// read as a JSON object comes back byte for byte: the package then carries
// the manifest as the developer wrote it.
std::string injectKey(std::string_view manifest, std::string_view keyText);

// injectKey for a manifest that reads as a JSON object; nullopt otherwise,
// so that the caller can say that the key was not written.
std::optional<std::string> manifestWithKey(std::string_view manifest, std::string_view keyText);

}  // namespace plugseal

#endif  // PLUGSEAL_JSON_H_
