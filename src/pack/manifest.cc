#include "pack/manifest.h"

#include "pack/json_reader.h"
#include "pack/json_writer.h"

namespace plugseal {

std::optional<std::string> manifestWithKey(std::string_view manifest, std::string_view keyText) {
  std::optional<JsonValue> root = parseJson(manifest);
  // A manifest that is only `null` reads, but holds no object to put the key
  // into; it counts as a non-object like any other.
  if (!root || root->kind() != JsonValue::Kind::kObject) return std::nullopt;
  root->set("key", JsonValue::string(std::string(keyText)));
  return writeJson(*root);
}

std::string injectKey(std::string_view manifest, std::string_view keyText) {
  return manifestWithKey(manifest, keyText).value_or(std::string(manifest));
}

std::optional<std::string> manifestVersion(std::string_view manifest) {
  const std::optional<JsonValue> root = parseJson(manifest);
  const JsonValue::Object* object = root ? root->asObject() : nullptr;
  if (object == nullptr) return std::nullopt;
  const auto member = object->find("version");
  if (member == object->end() || member->second.asString() == nullptr) return std::nullopt;
  return *member->second.asString();
}

}  // namespace plugseal
