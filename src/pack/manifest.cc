#include "pack/manifest.h"

#include <algorithm>
#include <cstdint>

#include "json/reader.h"

namespace plugseal::pack {

using json::JsonNode;
using json::parseJson;
using json::StringMember;
using json::writeJson;

std::optional<std::string> manifestWithKey(std::string_view manifest, std::string_view keyText,
                                           std::string_view version) {
  const std::optional<json::JsonDocument> document = parseJson(manifest);
  // A manifest that is only `null` reads, but holds no object to put the key
  // into; it counts as a non-object like any other.
  if (!document || document->root().kind() != JsonNode::Kind::kObject) return std::nullopt;
  return writeJson(document->root(), manifestChanges(keyText, version));
}

std::vector<StringMember> manifestChanges(std::string_view keyText, std::string_view version) {
  std::vector<StringMember> changes;
  if (!version.empty()) changes.push_back({"version", version});
  changes.push_back({"key", keyText});
  return changes;
}

std::vector<StringMember> storeManifestChanges(std::string_view version) {
  std::vector<StringMember> changes;
  if (!version.empty()) changes.push_back({"version", version});
  changes.push_back({.name = "key", .text = {}, .omitted = true});
  return changes;
}

std::string injectKey(std::string_view manifest, std::string_view keyText) {
  std::optional<std::string> packed = manifestWithKey(manifest, keyText);
  return packed ? std::move(*packed) : std::string(manifest);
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
