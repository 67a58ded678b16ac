// The JSON reader and writer, and injectKey, on arbitrary text.
//
// The writer is the reader's oracle: whatever reads must write, read back
// and write again to the same text, and that text must be compact, valid
// UTF-8 with every character that the writer escapes escaped. The reader
// must refuse a byte-order mark and anything behind a value, and read the
// same with whitespace around. A value read writes as the same value made a
// tree of its own does. injectKey of an object gives that object with "key"
// set, written; of anything else the input unchanged. readJson fails
// exactly where parseJson does, with a message that says where.

#include <string>

#include "fuzz/fuzz_support.h"
#include "json/document.h"
#include "json/reader.h"
#include "json/value.h"
#include "json/writer.h"
#include "pack/manifest.h"

namespace {

using fuzz::check;
using plugseal::json::JsonDocument;
using plugseal::json::JsonNode;
using plugseal::json::JsonValue;
using plugseal::json::writeJson;

// Base64 letters and "=": the only characters a key text holds.
constexpr std::string_view kKeyText = "MFkwEwYHKoZIzj0CAQYIKoZIzj0DAQcDQgAE+/09az==";

// The length of the UTF-8 sequence at the start of `text`, or 0 when it is
// not well formed (RFC 3629), decided by the code point it encodes.
size_t validSequence(std::string_view text) {
  const auto lead = static_cast<unsigned char>(text[0]);
  if (lead < 0x80) return 1;
  const size_t length = lead >= 0xF8   ? 0
                        : lead >= 0xF0 ? 4
                        : lead >= 0xE0 ? 3
                        : lead >= 0xC0 ? 2
                                       : 0;
  if (length == 0 || length > text.size()) return 0;
  char32_t c = lead & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if ((byte & 0xC0) != 0x80) return 0;
    c = c << 6 | (byte & 0x3F);
  }
  const char32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < smallest[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return 0;
  return length;
}

// What the writer promises of every text: valid UTF-8, no byte below 0x20
// (control characters are escaped, and no whitespace stands between tokens),
// none of < > & and no raw U+2028 or U+2029.
void checkWritten(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const size_t length = validSequence(text.substr(pos));
    check(length > 0, "written text is valid UTF-8");
    const std::string_view sequence = text.substr(pos, length);
    check(static_cast<unsigned char>(sequence[0]) >= 0x20, "no raw control character");
    check(sequence != "<" && sequence != ">" && sequence != "&", "< > & are escaped");
    check(sequence != "\u2028" && sequence != "\u2029", "line separators are escaped");
    pos += length;
  }
}

// Writes `value`, reads the text back and writes it again: the two texts
// must be equal, and the text must keep the writer's promises.
std::string checkRoundTrip(JsonNode value) {
  const std::string written = writeJson(value);
  checkWritten(written);
  const std::optional<JsonDocument> reread = plugseal::json::parseJson(written);
  check(reread.has_value(), "written text reads back");
  check(writeJson(reread->root()) == written, "write, read, write gives the same text");
  check(writeJson(value.toValue()) == written, "the value as a tree writes the same text");
  return written;
}

// The reader's edges: a byte-order mark is no whitespace, whitespace around
// a value changes nothing, and nothing may follow a complete value.
void checkReaderEdges(std::string_view text, const std::optional<std::string>& written) {
  const std::string copy(text);
  check(!plugseal::json::parseJson("\xEF\xBB\xBF" + copy), "a byte-order mark in front fails");
  if (!written) return;
  const std::string spacedText = " \t\r\n" + copy + "\n\r\t ";
  const std::optional<JsonDocument> spaced = plugseal::json::parseJson(spacedText);
  check(spaced && writeJson(spaced->root()) == *written,
        "whitespace around a value changes nothing");
  check(!plugseal::json::parseJson(copy + "x"), "nothing may follow a value");
}

void checkInjectKey(std::string_view text, const std::optional<JsonDocument>& read) {
  const std::string injected = plugseal::pack::injectKey(text, kKeyText);
  if (!read || read->root().kind() != JsonNode::Kind::kObject) {
    check(injected == text, "a non-object manifest comes back byte for byte");
    return;
  }
  const std::optional<JsonDocument> result = plugseal::json::parseJson(injected);
  check(result && result->root().kind() == JsonNode::Kind::kObject, "the result is an object");
  const std::optional<JsonNode> key = result->root().member("key");
  check(key && key->string() == kKeyText, "the result holds the key text under \"key\"");
  JsonValue tree = read->root().toValue();
  tree.set("key", JsonValue::string(std::string(kKeyText)));
  check(injected == writeJson(tree), "nothing but \"key\" changes");
  check(checkRoundTrip(result->root()) == injected, "the result is written text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::optional<JsonDocument> read = plugseal::json::parseJson(text);
  const auto told = plugseal::json::readJson(text);
  check(told.has_value() == read.has_value(), "readJson and parseJson agree");
  check(told || told.error().message().starts_with("第 "), "a failure says where");
  std::optional<std::string> written;
  if (read) written = checkRoundTrip(read->root());
  checkReaderEdges(text, written);
  checkInjectKey(text, read);
  return 0;
}
