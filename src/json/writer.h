#ifndef JSON_WRITER_H_
#define JSON_WRITER_H_

#include <string>

#include "json/value.h"

namespace plugseal::json {

// Writes `value` as compact JSON: members in ascending unsigned byte order of
// their names, numbers in their shortest exact form (1, 1e+21, 1.5e-7, -0),
// `"` `\` and control characters escaped, and also < > & U+2028 U+2029, so
// the text can be embedded in HTML or script. A number that is not finite is
// written as null.
std::string writeJson(const JsonValue& value);

}  // namespace plugseal::json

#endif  // JSON_WRITER_H_
