#ifndef JSON_READER_H_
#define JSON_READER_H_

#include <optional>
#include <string_view>

#include "crxcore/result.h"
#include "json/document.h"

namespace plugseal::json {

// Reads `text` as exactly one JSON value (RFC 8259, strictly) with optional
// space, tab, CR and LF around it. Fails (nullopt) on anything outside the
// grammar, a byte-order mark, nesting deeper than 10,000 arrays and objects
// together, numbers too large for a double, and a text longer than
// JsonDocument::kMaxTextBytes. Numbers are the nearest double (too small
// ones are zero of their sign); a duplicate member name replaces the
// earlier value; invalid UTF-8 bytes and escaped surrogates not in a pair
// are U+FFFD, so every string read is valid UTF-8. The document refers to
// `text`, which must outlive it.
std::optional<JsonDocument> parseJson(std::string_view text);

// The same, telling where and why a text fails: "第 L 行第 C 列: WHAT", where
// lines are counted by line feeds and columns by characters from 1, and
// WHAT is what stands there, such as "意外的 “,”", "意外的文本结尾",
// "UTF-8 字节顺序标记（BOM）", "字符串里未转义的控制字符 U+000A",
// "无效的转义 “\q”", "嵌套超过 10000 层", "超出范围的数字 1e400" or, at the
// first byte past the most a document holds, "文本超过 4 GiB".
Result<JsonDocument> readJson(std::string_view text);

}  // namespace plugseal::json

#endif  // JSON_READER_H_
