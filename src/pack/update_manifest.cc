/*
 * Writes the text of an update manifest and checks the values that go into it. xmlTextProblem
 * decides what XML can hold, both for codebaseProblem and for the escaping in attribute().
 * updateManifestXml does not repeat the URL check, so a caller that needs a real URL must ask
 * codebaseProblem first.
 */
#include "pack/update_manifest.h"

#include <cstdio>

#include "crxcore/utf8.h"
#include "json/writer.h"
#include "pack/manifest.h"

namespace plugseal::pack {

using json::JsonValue;
using json::writeJson;

namespace {

// The Char production of XML 1.0: what a document may hold.
bool isXmlCharacter(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) ||
         (c >= 0xE000 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0x10FFFF);
}

// At least four digits, so 0x1 gives U+0001. The largest code point, 10FFFF, takes six and a
// closing zero, which fits the eight bytes.
std::string codeText(char32_t c) {
  char digits[8];
  std::snprintf(digits, sizeof digits, "%04X", static_cast<unsigned>(c));
  return "U+" + std::string(digits);
}

// What keeps `text` out of an XML 1.0 document, or nullopt.
std::optional<std::string> xmlTextProblem(std::string_view text) {
  for (size_t at = 0; at < text.size();) {
    const std::optional<crxcore::CodePoint> c = crxcore::decodeUtf8(text.substr(at));
    if (!c) return "不是有效的 UTF-8";
    if (!isXmlCharacter(c->value)) return "含有 XML 不能容纳的字符 " + codeText(c->value);
    at += c->length;
  }
  return std::nullopt;
}

bool startsWithIgnoringCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const char c = text[i];
    if ((c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c) != prefix[i]) return false;
  }
  return true;
}

// An http or https URL with a host, and nothing in it that a URL must
// have encoded: a blank or a control character.
bool isAbsoluteHttpUrl(std::string_view url) {
  for (const char c : url) {
    // Without the cast, the bytes of 例子 would be negative where char is signed, and be refused as
    // control characters.
    if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
  }
  // Stays empty when neither scheme matches, so the host below is empty too and the URL is
  // refused.
  std::string_view rest;
  for (const std::string_view scheme : {"http://", "https://"}) {
    if (startsWithIgnoringCase(url, scheme)) rest = url.substr(scheme.size());
  }
  const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
  const size_t at = authority.rfind('@');
  const std::string_view host = at == std::string_view::npos ? authority : authority.substr(at + 1);
  return !host.empty() && host.front() != ':';
}

// `value` as the text of a single-quoted XML attribute, or what keeps it
// out of XML.
Result<std::string> attribute(std::string_view value) {
  if (const std::optional<std::string> problem = xmlTextProblem(value)) {
    return Failure("更新清单里的值" + *problem + ": " + std::string(value));
  }
  std::string escaped;
  for (const char c : value) {
    switch (c) {
      case '&':
        escaped += "&amp;";
        break;
      case '<':
        escaped += "&lt;";
        break;
      case '>':
        escaped += "&gt;";
        break;
      case '\'':
        escaped += "&apos;";
        break;
      case '"':
        escaped += "&quot;";
        break;
      // A parser turns a literal tab or line break in an attribute into a space; a character
      // reference keeps it.
      case '\t':
        escaped += "&#9;";
        break;
      case '\n':
        escaped += "&#10;";
        break;
      case '\r':
        escaped += "&#13;";
        break;
      default:
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

Result<std::string> updateManifestXml(std::string_view extensionID, std::string_view codebase,
                                      std::string_view version) {
  const Result<std::string> url = attribute(codebase);
  if (!url) return url.error();
  const Result<std::string> versionText = attribute(version);
  if (!versionText) return versionText.error();
  return "<?xml version='1.0' encoding='UTF-8'?>\n"
         "<gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>\n"
         "  <app appid='" +
         std::string(extensionID) +
         "'>\n"
         "    <updatecheck codebase='" +
         *url + "' version='" + *versionText +
         "' />\n"
         "  </app>\n"
         "</gupdate>\n";
}

std::optional<std::string> codebaseProblem(std::string_view codebase) {
  // Asked first, so that U+0001 is reported by its code. A tab, which XML can hold, passes here
  // and is refused by the URL check.
  if (std::optional<std::string> problem = xmlTextProblem(codebase)) return problem;
  if (!isAbsoluteHttpUrl(codebase)) return "必须是以 http:// 或 https:// 开头的完整网址";
  return std::nullopt;
}

Result<std::string> announcedVersion(const std::string& path,
                                     const std::optional<std::string>& notJson,
                                     const std::optional<std::string>& version) {
  constexpr std::string_view kCannot = "，无法写出更新清单";
  // Comes before the version check: JSON that cannot be read gives no version either, and the
  // parse error is the more useful reason.
  if (notJson)
    return Failure(path + " 不能按 JSON 读取（" + *notJson + "）" + std::string(kCannot));
  if (!version) return Failure(path + " 里没有字符串 \"version\"" + std::string(kCannot));
  if (!isExtensionVersion(*version)) {
    // Written as a JSON string, a line feed in the version shows as \n instead of breaking the
    // message.
    return Failure(path + " 的 \"version\" 是 " + writeJson(JsonValue::string(*version)) +
                   "，不是浏览器接受的版本号（一到四个以 . 分隔的 0 到 65535 的整数，不带前导零）" +
                   std::string(kCannot));
  }
  return *version;
}

}  // namespace plugseal::pack
