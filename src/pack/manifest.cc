#include "pack/manifest.h"

#include <algorithm>
#include <cstdint>

#include "json/reader.h"
#include "json/writer.h"

namespace plugseal::pack {

using json::JsonValue;
using json::parseJson;
using json::writeJson;

std::optional<std::string> manifestWithKey(std::string_view manifest, std::string_view keyText,
                                           std::string_view version) {
  std::optional<JsonValue> root = parseJson(manifest);
  // A manifest that is only `null` reads, but holds no object to put the key
  // into; it counts as a non-object like any other.
  if (!root || root->kind() != JsonValue::Kind::kObject) return std::nullopt;
  return rewriteManifest(*root, keyText, version);
}

std::string rewriteManifest(JsonValue& manifest, std::string_view keyText,
                            std::string_view version) {
  if (!version.empty()) manifest.set("version", JsonValue::string(std::string(version)));
  manifest.set("key", JsonValue::string(std::string(keyText)));
  return writeJson(manifest);
}

std::string injectKey(std::string_view manifest, std::string_view keyText) {
  return manifestWithKey(manifest, keyText).value_or(std::string(manifest));
}

bool isExtensionVersion(std::string_view version) {
  constexpr size_t kMaxParts = 4;
  constexpr uint32_t kMaxPart = 65535;
  size_t parts = 0;
  for (size_t start = 0;; ++parts) {
    const size_t end = std::min(version.find('.', start), version.size());
    const std::string_view part = version.substr(start, end - start);
    if (parts == kMaxParts || part.empty() || part.size() > 5) return false;
    if (part.size() > 1 && part.front() == '0') return false;
    uint32_t value = 0;
    for (const char c : part) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<uint32_t>(c - '0');
    }
    if (value > kMaxPart) return false;
    if (end == version.size()) return true;
    start = end + 1;
  }
}

}  // namespace plugseal::pack
