/*
 * Boils a manifest down to the members an update is judged by and compares two such results.
 * releaseManifestOf gathers the permission strings into two key sets and seals both;
 * newPermissions then looks up what the next release asks for in the previous release's set of the
 * same kind. updateWarnings adds the version and manifest_version checks, and skips either of
 * those two when one side lacks a usable value. Nothing here keeps state between calls.
 */
#include "pack/release_manifest.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>

#include "json/writer.h"
#include "pack/manifest.h"

namespace plugseal::pack {

using json::JsonNode;

namespace {

using Kind = PackWarning::Kind;

// Calls `take` with each non-empty string of the array `list`, if it is one.
template <typename Take>
void forEachString(const std::optional<JsonNode>& list, Take take) {
  if (!list) return;
  // One buffer serves every element and the view passed on may lie in it, so `take` must not keep
  // that view past its call.
  std::string scratch;
  for (const JsonNode element : list->elements()) {
    if (element.kind() != JsonNode::Kind::kString) continue;
    const std::string_view text = element.stringIn(scratch);
    if (!text.empty()) take(text);
  }
}

// The four parts of a version, those it does not have as 0.
// REQUIRES: isExtensionVersion(version).
std::array<uint32_t, 4> partsOf(std::string_view version) {
  // Starts as all zeros, so "1.2" gives {1, 2, 0, 0}. The index and the digits go unchecked below:
  // only the REQUIRES keeps them in range.
  std::array<uint32_t, 4> parts{};
  size_t part = 0;
  for (const char c : version) {
    if (c == '.') {
      ++part;
    } else {
      parts[part] = parts[part] * 10 + static_cast<uint32_t>(c - '0');
    }
  }
  return parts;
}

std::string joined(const std::vector<std::string>& names, std::string_view between) {
  std::string text;
  for (const std::string& name : names) {
    // Goes by the text so far, not by position; names from newPermissions are never empty, so each
    // one after the first gets its separator.
    if (!text.empty()) text += between;
    text += name;
  }
  return text;
}

bool bothValidVersions(const ReleaseManifest& previous, const ReleaseManifest& next) {
  return previous.version && next.version && isExtensionVersion(*previous.version) &&
         isExtensionVersion(*next.version);
}

}  // namespace

bool isHostPattern(std::string_view permission) {
  return permission == "<all_urls>" || permission.find("://") != std::string_view::npos;
}

ReleaseManifest releaseManifestOf(JsonNode manifest, std::string_view version) {
  ReleaseManifest release;
  if (!version.empty()) {
    release.version.emplace(version);
  } else if (const std::optional<JsonNode> member = manifest.member("version")) {
    release.version = member->string();
  }
  if (const std::optional<JsonNode> member = manifest.member("manifest_version");
      member && member->kind() == JsonNode::Kind::kNumber) {
    // Kept as text: 3.0 is written as "3" and so equals a plain 3.
    release.manifestVersion = json::writeJson(*member);
  }
  forEachString(manifest.member("permissions"), [&](std::string_view permission) {
    (isHostPattern(permission) ? release.hostPermissions : release.apiPermissions).add(permission);
  });
  forEachString(manifest.member("host_permissions"),
                [&](std::string_view pattern) { release.hostPermissions.add(pattern); });
  // Comes after the last add and before newPermissions calls contains.
  release.apiPermissions.seal();
  release.hostPermissions.seal();
  return release;
}

std::strong_ordering compareVersions(std::string_view a, std::string_view b) {
  // The first unequal part decides: {1, 9, 9, 0} is below {1, 10, 0, 0} because 9 < 10.
  return partsOf(a) <=> partsOf(b);
}

std::vector<std::string> newPermissions(const ReleaseManifest& previous,
                                        const ReleaseManifest& next) {
  std::vector<std::string> added;
  for (const auto& [had, has] : {std::pair(&previous.apiPermissions, &next.apiPermissions),
                                 std::pair(&previous.hostPermissions, &next.hostPermissions)}) {
    for (size_t i = 0; i < has->size(); ++i) {
      if (!had->contains((*has)[i])) added.emplace_back((*has)[i]);
    }
  }
  // unique drops only neighbouring equals, so the sort has to come first.
  std::ranges::sort(added);
  // A string in both lists of `next` ("tabs" in "host_permissions", say)
  // is one permission to the user.
  added.erase(std::ranges::unique(added).begin(), added.end());
  return added;
}

std::vector<PackWarning> updateWarnings(const ReleaseManifest& previous,
                                        const ReleaseManifest& next, const std::string& path) {
  std::vector<PackWarning> warnings;
  // The format check runs first because it guards both dereferences and the REQUIRES of
  // compareVersions. Equal counts as not higher: "1.2.0" after "1.2" is warned about.
  if (bothValidVersions(previous, next) && compareVersions(*next.version, *previous.version) <= 0) {
    warnings.push_back({Kind::kVersionNotHigher, path, *next.version, {}, *previous.version});
  }
  if (previous.manifestVersion && next.manifestVersion &&
      *previous.manifestVersion != *next.manifestVersion) {
    warnings.push_back({Kind::kManifestVersionChanged,
                        path,
                        *next.manifestVersion,
                        {},
                        *previous.manifestVersion});
  }
  if (const std::vector<std::string> added = newPermissions(previous, next); !added.empty()) {
    warnings.push_back({Kind::kNewPermissions, path, joined(added, "、")});
  }
  return warnings;
}

}  // namespace plugseal::pack
