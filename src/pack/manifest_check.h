#ifndef PACK_MANIFEST_CHECK_H_
#define PACK_MANIFEST_CHECK_H_

// What a browser would refuse in a manifest, looked for before the package
// ships: the members every plug-in needs, and the files the manifest names.

#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "json/writer.h"
#include "pack/warning.h"

namespace plugseal::pack {

// Whether the package holds the file with this key (relative to the root,
// elements joined by "/").
using PackedFile = std::function<bool(std::string_view key)>;

// The warnings for `manifest` (a JSON object) as packed, with each of `set`
// set in it as json::writeJson sets them, each warning with `path` (where
// the manifest lies, as the walk formed it), in this order:
//   kNoName: no string "name";
//   kNoVersion, or kBadVersion with the value (a string quoted as JSON) when
//     it is not in the browsers' format (isExtensionVersion);
//   kNoManifestVersion, or kBadManifestVersion with the value when it is not
//     the number 2 or 3;
//   kMissingFile, once for each file that a member names and `packed` does
//     not hold, naming the first such member ("icons",
//     "background.service_worker", "content_scripts.js", ...) and the file as
//     written. Paths are relative to the root, a leading "/" allowed; pages
//     may carry "?query" and "#fragment"; web_accessible_resources entries
//     with a "*" are not looked up. "default_locale" names
//     "_locales/LOCALE/messages.json";
//   kMessageWithoutLocale, when there is no "default_locale", once for each
//     top-level member that holds a "__MSG_name__" text at any depth, with
//     the first such text.
// Looks at every value without recursion, so that a manifest nested as
// deep as the reader allows is checked in little stack space.
// REQUIRES: manifest.kind() == json::JsonNode::Kind::kObject.
std::vector<PackWarning> checkManifest(json::JsonNode manifest,
                                       std::span<const json::StringMember> set,
                                       const std::string& path, const PackedFile& packed);

}  // namespace plugseal::pack

#endif  // PACK_MANIFEST_CHECK_H_
