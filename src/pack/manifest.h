#ifndef PACK_MANIFEST_H_
#define PACK_MANIFEST_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/writer.h"

namespace plugseal::pack {

// The plug-in's manifest: the file of this name at the top of the tree.
inline constexpr std::string_view kManifestName = "manifest.json";

// `manifest` with its top-level member "key" set to the string `keyText`,
// rewritten by writeJson without a final line feed. A manifest that does not
// read as a JSON object comes back byte for byte: the package then carries
// the manifest as the developer wrote it.
std::string injectKey(std::string_view manifest, std::string_view keyText);

// injectKey for a manifest that reads as a JSON object; nullopt otherwise,
// so that the caller can say that the key was not written. With `version`
// (unless empty) set as its "version" too, as -set-version asks.
std::optional<std::string> manifestWithKey(std::string_view manifest, std::string_view keyText,
                                           std::string_view version = {});

// True when `version` is in the browsers' version format: one to four
// integers from 0 to 65535 joined by ".", each without leading zeros (a
// lone 0 is fine), nothing else: "1", "1.0.12", "0.0.0.65535".
bool isExtensionVersion(std::string_view version);

// What pack sets in a manifest read as a JSON object, for json::writeJson:
// its member "version" set to the string `version` unless that is empty,
// then "key" set to `keyText`. The views are the arguments'.
std::vector<json::StringMember> manifestChanges(std::string_view keyText, std::string_view version);

// What pack changes in the manifest of the store zip (-zip-out), which stores
// refuse with a "key" member: "version" as manifestChanges sets it, and "key"
// left out, also where the source has one. The manifest is otherwise written
// as for the package.
std::vector<json::StringMember> storeManifestChanges(std::string_view version);

}  // namespace plugseal::pack

#endif  // PACK_MANIFEST_H_
