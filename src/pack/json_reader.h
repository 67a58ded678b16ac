#ifndef PACK_JSON_READER_H_
#define PACK_JSON_READER_H_

#include <optional>
#include <string_view>

#include "pack/json_value.h"

namespace plugseal {

// Reads `text` as exactly one JSON value (RFC 8259, strictly) with optional
// space, tab, CR and LF around it. Fails (nullopt) on anything outside the
// grammar, a byte-order mark, nesting deeper than 10,000 arrays and objects
// together, and numbers too large for a double. Numbers become the nearest
// double (too small ones become zero of their sign); a duplicate member name
// replaces the earlier value; invalid UTF-8 bytes and escaped surrogates not
// in a pair become U+FFFD, so every string read is valid UTF-8.
std::optional<JsonValue> parseJson(std::string_view text);

}  // namespace plugseal

#endif  // PACK_JSON_READER_H_
