#ifndef PACK_RELEASE_MANIFEST_H_
#define PACK_RELEASE_MANIFEST_H_

// What an update is judged by against the release before it: the members of
// a manifest that decide whether a browser takes the update at all, and
// whether it keeps the plug-in enabled once it has.

#include <compare>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/document.h"
#include "pack/key_set.h"
#include "pack/warning.h"

namespace plugseal::pack {

struct ReleaseManifest {
  std::optional<std::string> version;          // its string "version"
  std::optional<std::string> manifestVersion;  // its number "manifest_version", as JSON writes it
  // The strings of "permissions" that are no host pattern: API permissions.
  KeySet apiPermissions;
  // The strings of "host_permissions", and the host patterns that a
  // manifest of version 2 lists in "permissions".
  KeySet hostPermissions;
};

// The release members of `manifest` (a JSON object), with `version` as its
// "version" unless that is empty (as -set-version packs it). Entries of the
// permission lists that are not strings, or are empty, are passed over.
ReleaseManifest releaseManifestOf(json::JsonNode manifest, std::string_view version = {});

// Whether a permission is a host pattern: "<all_urls>", or a match pattern
// such as "*://*/*" or "https://example.com/*".
bool isHostPattern(std::string_view permission);

// How two versions compare as browsers compare them: part by part as
// numbers, a missing part counting as 0 (so "1.0" and "1" are equal).
// REQUIRES: isExtensionVersion(a) && isExtensionVersion(b).
std::strong_ordering compareVersions(std::string_view a, std::string_view b);

// The permissions of `next` that `previous` did not have, in byte order,
// each once: an API permission that was not among the API permissions, a
// host pattern that was not among the host patterns, wherever each list
// had it (so a pattern that moves from "permissions" to "host_permissions"
// is not new).
std::vector<std::string> newPermissions(const ReleaseManifest& previous,
                                        const ReleaseManifest& next);

// The warnings for `next` as an update of `previous`, each with `path` (the
// previous release's package), in this order:
//   kVersionNotHigher, when both versions are in the browsers' format and
//     the new one (detail) is not higher than the previous one (previous);
//   kManifestVersionChanged, when both have a number "manifest_version" and
//     it changed from `previous` to `detail`;
//   kNewPermissions, with newPermissions joined by "、" as detail.
std::vector<PackWarning> updateWarnings(const ReleaseManifest& previous,
                                        const ReleaseManifest& next, const std::string& path);

}  // namespace plugseal::pack

#endif  // PACK_RELEASE_MANIFEST_H_
