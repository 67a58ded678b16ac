#ifndef JSON_WRITER_H_
#define JSON_WRITER_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "json/document.h"
#include "json/value.h"

namespace plugseal::json {

// Writes `value` as compact JSON: members in ascending unsigned byte order of
// their names, numbers in their shortest exact form (1, 1e+21, 1.5e-7, -0),
// `"` `\` and control characters escaped, and also < > & U+2028 U+2029, so
// the text can be embedded in HTML or script. A number that is not finite is
// written as null.
std::string writeJson(const JsonValue& value);

// A member that writeJson sets in the object of a document, as
// JsonValue::set(name, JsonValue::string(text)) would: added, or in place of
// the member of that name. An `omitted` one leaves the member of that name
// out instead, when there is one: the object is written as if it had none.
struct StringMember {
  std::string_view name;
  std::string_view text;
  bool omitted = false;
};

// Writes a value of a document as writeJson writes the JsonValue of the same
// content, with each of `set` set in it (or left out of it) when it is an
// object, the last of two of one name standing.
std::string writeJson(JsonNode node, std::span<const StringMember> set = {});

// The same text, written into the room that `room` gives for its exact
// length: the text is counted first, then written, so that a big text goes
// straight into a buffer of the caller's without a growing copy.
void writeJsonInto(JsonNode node, std::span<const StringMember> set,
                   const std::function<std::span<uint8_t>(size_t length)>& room);

}  // namespace plugseal::json

#endif  // JSON_WRITER_H_
