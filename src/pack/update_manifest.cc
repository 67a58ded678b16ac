#include "pack/update_manifest.h"

#include <optional>

namespace plugseal {
namespace {

// `value` as the text of a single-quoted XML attribute, or nullopt when it
// holds a character XML 1.0 cannot carry.
std::optional<std::string> attribute(std::string_view value) {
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
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
        escaped += c;
    }
  }
  return escaped;
}

}  // namespace

Result<std::string> updateManifestXml(std::string_view extensionID, std::string_view codebase,
                                      std::string_view version) {
  const std::optional<std::string> url = attribute(codebase);
  if (!url) return Failure("更新清单里不能有控制字符: " + std::string(codebase));
  const std::optional<std::string> versionText = attribute(version);
  if (!versionText) return Failure("更新清单里不能有控制字符: " + std::string(version));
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

}  // namespace plugseal
