/*
 * Checks how releases are read and compared, with manifests given as JSON text and parsed by
 * releaseOf. The tables for permissions and warnings flatten each result into one string, by
 * joined or listed, so that order, duplicates and content are checked in a single comparison. The
 * checks do not stop a test when they fail, so one run reports each failing row, named by its case
 * or its input. No state passes between tests.
 */
#include "pack/release_manifest.h"

#include <gtest/gtest.h>

#include <compare>
#include <string>
#include <string_view>
#include <vector>

#include "json/reader.h"

namespace plugseal::pack {

using json::JsonDocument;

namespace {

// The release members of a manifest written as JSON text.
ReleaseManifest releaseOf(std::string_view manifest, std::string_view version = {}) {
  // The document lives only until this function returns, while callers go on using the release
  // afterwards.
  const std::optional<JsonDocument> document = json::parseJson(manifest);
  // ASSERT_TRUE needs a function that returns void, so this only records the failure, and the next
  // line returns an empty release rather than dereference nothing.
  EXPECT_TRUE(document.has_value()) << manifest;
  if (!document) return {};
  return releaseManifestOf(document->root(), version);
}

std::string joined(const std::vector<std::string>& names) {
  std::string text;
  // A space, not the "、" of updateWarnings, parts the names; an expected "" means that nothing is
  // new.
  for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
  return text;
}

TEST(ReleaseManifest, VersionsCompareAsBrowsersCompareThem) {
  const struct {
    std::string_view a, b;
    std::strong_ordering order;
  } cases[] = {
      {"1", "1", std::strong_ordering::equal},
      {"1.0", "1", std::strong_ordering::equal},
      {"1.0.0.0", "1", std::strong_ordering::equal},
      {"1.0.1", "1.0", std::strong_ordering::greater},
      {"1.10", "1.9", std::strong_ordering::greater},
      {"1.9.9", "1.10", std::strong_ordering::less},
      {"2", "1.65535.65535.65535", std::strong_ordering::greater},
      {"0.0.0.1", "0", std::strong_ordering::greater},
      {"0.9", "1", std::strong_ordering::less},
      {"65535.0.0.0", "65535", std::strong_ordering::equal},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compareVersions(c.a, c.b), c.order) << c.a << " vs " << c.b;
    // Swapping the operands must mirror the order: with 0 on the left, less turns into greater and
    // back, and equal stays equal.
    EXPECT_EQ(compareVersions(c.b, c.a), 0 <=> (c.order <=> 0)) << c.b << " vs " << c.a;
  }
}

TEST(ReleaseManifest, HostPatterns) {
  for (const std::string_view host :
       {"<all_urls>", "*://*/*", "https://example.com/*", "http://*.example.com/a", "file:///*"}) {
    EXPECT_TRUE(isHostPattern(host)) << host;
  }
  // Near misses: "<all_urls" lacks its closing bracket, and "https:example" has a colon but no
  // "://".
  for (const std::string_view api : {"tabs", "storage", "all_urls", "<all_urls", "https:example"}) {
    EXPECT_FALSE(isHostPattern(api)) << api;
  }
}

TEST(ReleaseManifest, NewPermissions) {
  const struct {
    std::string_view name, previous, next, added;
  } cases[] = {
      {"same", R"({"permissions":["tabs","storage"]})", R"({"permissions":["storage","tabs"]})",
       ""},
      {"one more", R"({"permissions":["tabs"]})", R"({"permissions":["tabs","cookies"]})",
       "cookies"},
      {"fewer", R"({"permissions":["tabs","cookies"]})", R"({"permissions":["tabs"]})", ""},
      {"none before", "{}", R"({"permissions":["tabs"],"host_permissions":["https://a.com/*"]})",
       "https://a.com/* tabs"},
      {"a host pattern moved from permissions (MV2) to host_permissions (MV3)",
       R"({"manifest_version":2,"permissions":["tabs","https://example.com/*","<all_urls>"]})",
       R"({"manifest_version":3,"permissions":["tabs"],
           "host_permissions":["<all_urls>","https://example.com/*"]})",
       ""},
      {"and back", R"({"host_permissions":["*://*/*"]})", R"({"permissions":["*://*/*"]})", ""},
      {"MV2 host patterns in permissions",
       R"({"manifest_version":2,"permissions":["https://example.com/*"]})",
       R"({"manifest_version":2,"permissions":["https://example.com/*","<all_urls>","*://*/*"]})",
       "*://*/* <all_urls>"},
      {"a pattern is new even where a wider one was there", R"({"permissions":["<all_urls>"]})",
       R"({"host_permissions":["https://example.com/*"]})", "https://example.com/*"},
      {"byte order, each once", "{}",
       R"({"permissions":["tabs","https://b.com/*","https://a.com/*","tabs"],
           "host_permissions":["https://b.com/*"]})",
       "https://a.com/* https://b.com/* tabs"},
      {"entries that are not strings, or empty, pass",
       R"({"permissions":[{"fileSystem":["write"]}]})",
       R"({"permissions":[{"fileSystem":["write","directory"]},"",7,null,"storage"],
           "host_permissions":"https://a.com/*"})",
       "storage"},
      {"escaped names are decoded", R"({"permissions":["tabs"]})",
       R"({"permissions":["\u0074abs","\u003call_urls>"]})", "<all_urls>"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(joined(newPermissions(releaseOf(c.previous), releaseOf(c.next))), c.added) << c.name;
  }
}

TEST(ReleaseManifest, ReadsVersionAndManifestVersion) {
  const ReleaseManifest release = releaseOf(R"({"version":"1.2","manifest_version":3.0})");
  // Comparing the optional itself makes an absent value fail the check instead of being
  // dereferenced.
  EXPECT_EQ(release.version, "1.2");
  EXPECT_EQ(release.manifestVersion, "3");
  EXPECT_EQ(releaseOf(R"({"version":"1.2"})", "2.0").version, "2.0");
  // Each member has the other's JSON type, a number for "version" and a string for
  // "manifest_version", and neither is converted.
  const ReleaseManifest odd = releaseOf(R"({"version":12,"manifest_version":"3"})");
  EXPECT_FALSE(odd.version.has_value());
  EXPECT_FALSE(odd.manifestVersion.has_value());
}

// The warnings, one a line: a short name of the kind, the previous value,
// the new one.
std::string listed(const std::vector<PackWarning>& warnings) {
  std::string text;
  for (const PackWarning& warning : warnings) {
    // Checked here because the text built below leaves the path out.
    EXPECT_EQ(warning.path, "old.crx");
    switch (warning.kind) {
      case PackWarning::Kind::kVersionNotHigher:
        text += "version";
        break;
      case PackWarning::Kind::kManifestVersionChanged:
        text += "manifest_version";
        break;
      case PackWarning::Kind::kNewPermissions:
        text += "permissions";
        break;
      // Keeps an unexpected kind visible: no row expects "other", so it fails the comparison.
      default:
        text += "other";
        break;
    }
    // The brackets make an empty value show: new permissions have no previous value and give
    // "permissions [] [...]".
    text += " [" + warning.previous + "] [" + warning.detail + "]\n";
  }
  return text;
}

TEST(ReleaseManifest, UpdateWarnings) {
  constexpr std::string_view kPrevious =
      R"({"version":"1.2","manifest_version":2,"permissions":["tabs","https://a.com/*"]})";
  // Each row is an update of kPrevious. "1.1.9" is lower at the second part, 1 < 2. "1.02" would
  // equal "1.2" as numbers, so its empty result shows that the format check holds the comparison
  // back. Rows without permission lists show that dropping permissions brings no warning.
  const struct {
    std::string_view name, next, warnings;
  } cases[] = {
      {"a clean update", R"({"version":"1.3","manifest_version":2,"permissions":["tabs"]})", ""},
      {"the same version", R"({"version":"1.2.0","manifest_version":2})",
       "version [1.2] [1.2.0]\n"},
      {"a lower version", R"({"version":"1.1.9","manifest_version":2})", "version [1.2] [1.1.9]\n"},
      {"a version browsers refuse is left to the manifest's warnings",
       R"({"version":"1.02","manifest_version":2})", ""},
      {"no version", R"({"manifest_version":2})", ""},
      {"manifest_version changed, the host pattern moved",
       R"({"version":"2","manifest_version":3,"host_permissions":["https://a.com/*"]})",
       "manifest_version [2] [3]\n"},
      {"no manifest_version is left to the manifest's warnings", R"({"version":"2"})", ""},
      {"all three, in order",
       R"({"version":"1.2","manifest_version":3,"permissions":["tabs","cookies"],
           "host_permissions":["<all_urls>"]})",
       "version [1.2] [1.2]\nmanifest_version [2] [3]\npermissions [] [<all_urls>、cookies]\n"},
  };
  const ReleaseManifest previous = releaseOf(kPrevious);
  for (const auto& c : cases) {
    EXPECT_EQ(listed(updateWarnings(previous, releaseOf(c.next), "old.crx")), c.warnings) << c.name;
  }
}

}  // namespace
}  // namespace plugseal::pack
