/*
 * Runs checkManifest on manifests given as JSON text, with the package stood in for by a set of
 * keys, so that no case touches a file. Each text goes through readJson, its root through
 * checkManifest, and the warnings come back as one string, a line each. Cases compare that whole
 * string, so they fix the order of the warnings and the absence of further ones, not just that an
 * expected one is there.
 */
#include "pack/manifest_check.h"

#include <gtest/gtest.h>

#include <set>
#include <span>
#include <string>
#include <string_view>

#include "json/reader.h"

namespace plugseal::pack {

using json::JsonDocument;
using json::JsonNode;
using json::readJson;

namespace {

// What every case's manifest starts with, so that only what a case is
// about shows up.
constexpr std::string_view kRequired = R"("name":"n","version":"1.0","manifest_version":3)";

// The warnings, one a line: a short name of the kind, the member, the detail.
std::string listed(const std::vector<PackWarning>& warnings) {
  std::string text;
  for (const PackWarning& warning : warnings) {
    // Compared with the same literal that check passes in, so every warning of every case is
    // tested for its path without the expected texts having to repeat it.
    EXPECT_EQ(warning.path, "p/manifest.json");
    switch (warning.kind) {
      case PackWarning::Kind::kNoName:
        text += "no name";
        break;
      case PackWarning::Kind::kNoVersion:
        text += "no version";
        break;
      case PackWarning::Kind::kBadVersion:
        text += "bad version";
        break;
      case PackWarning::Kind::kNoManifestVersion:
        text += "no manifest_version";
        break;
      case PackWarning::Kind::kBadManifestVersion:
        text += "bad manifest_version";
        break;
      case PackWarning::Kind::kMissingFile:
        text += "missing";
        break;
      case PackWarning::Kind::kMessageWithoutLocale:
        text += "message";
        break;
      // A kind that no case expects still leaves a line, so the comparison fails instead of
      // passing over the warning.
      default:
        text += "other";
        break;
    }
    // Empty fields add no space: a missing name is just "no name", while a file gives "missing
    // icons i48.png".
    if (!warning.member.empty()) text += " " + warning.member;
    if (!warning.detail.empty()) text += " " + warning.detail;
    text += "\n";
  }
  return text;
}

// The std::less<> comparator lets the lambda below look up a string_view key without making a
// std::string of it.
std::string check(std::string_view manifest, const std::set<std::string, std::less<>>& packed,
                  std::span<const json::StringMember> set = {}) {
  const Result<JsonDocument> read = readJson(manifest);
  EXPECT_TRUE(read.has_value()) << manifest;
  // EXPECT_TRUE does not end the function, so this return keeps a failed read from being
  // dereferenced and a non-object from breaking checkManifest's precondition. The text it gives
  // matches no expected list, so the case fails in either event.
  if (!read || read->root().kind() != JsonNode::Kind::kObject) return "<not an object>";
  // The lookup is exact, so checkManifest has to normalize paths before it asks: "/icon.png" and
  // "./icon.png" are found only as "icon.png".
  return listed(checkManifest(read->root(), set, "p/manifest.json",
                              [&](std::string_view key) { return packed.contains(key); }));
}

// A manifest with the required members and `rest`.
std::string with(std::string_view rest) {
  // The comma goes in only when something follows, as JSON allows none before the closing brace.
  return "{" + std::string(kRequired) + (rest.empty() ? "" : ",") + std::string(rest) + "}";
}

// A version of the wrong type is a bad version, but a name of the wrong type counts as no name.
// The number 2.0 passes as 2, while the string "3" does not pass as 3. "65536" is one past the
// largest part allowed, and arrays and objects are shown shortened, as […] and {…}.
TEST(CheckManifest, RequiredMembers) {
  // The manifest is an owning std::string because with() returns a temporary, which a string_view
  // would outlive.
  const std::pair<std::string, std::string_view> cases[] = {
      {with(""), ""},
      {R"({})", "no name\nno version\nno manifest_version\n"},
      {R"({"name":1,"version":"1","manifest_version":2})", "no name\n"},
      {R"({"name":"n","version":"1.0.0.0","manifest_version":2.0})", ""},
      {R"({"name":"n","version":"1.02","manifest_version":3})", "bad version \"1.02\"\n"},
      {R"({"name":"n","version":"1.2.3.4.5","manifest_version":3})", "bad version \"1.2.3.4.5\"\n"},
      {R"({"name":"n","version":"65536","manifest_version":3})", "bad version \"65536\"\n"},
      {R"({"name":"n","version":"v1","manifest_version":3})", "bad version \"v1\"\n"},
      {R"({"name":"n","version":1,"manifest_version":3})", "bad version 1\n"},
      {R"({"name":"n","version":[1],"manifest_version":3})", "bad version […]\n"},
      {R"({"name":"n","version":"1","manifest_version":"3"})", "bad manifest_version \"3\"\n"},
      {R"({"name":"n","version":"1","manifest_version":4})", "bad manifest_version 4\n"},
      {R"({"name":"n","version":"1","manifest_version":{}})", "bad manifest_version {…}\n"},
      {R"({"name":"n","version":"1"})", "no manifest_version\n"},
  };
  for (const auto& [manifest, expected] : cases) {
    EXPECT_EQ(check(manifest, {}), expected) << manifest;
  }
}

// A file named twice is reported once: icon16.png stands under both "16" and "32" but gives one
// line. Entries of a list are reported without their index, so both content scripts come out under
// "content_scripts". Members of an unexpected type, such as the icon 7 or a "background" that is a
// string, are passed over.
TEST(CheckManifest, FilesTheManifestNames) {
  // Holds popup.html, so "../popup.html" is reported for leaving the root, not for want of a file
  // by that name.
  const std::set<std::string, std::less<>> packed = {"icon.png", "js/a.js", "popup.html", "a.css",
                                                     "_locales/en/messages.json"};
  const std::pair<std::string, std::string_view> cases[] = {
      {with(R"("icons":{"16":"icon.png","48":"/icon.png","128":"./icon.png"})"), ""},
      {with(R"("icons":{"16":"icon16.png","32":"icon16.png","48":"i48.png"})"),
       "missing icons icon16.png\nmissing icons i48.png\n"},
      {with(R"("action":{"default_icon":"x.png","default_popup":"popup.html?tab=1#top"})"),
       "missing action.default_icon x.png\n"},
      {with(R"("browser_action":{"default_icon":{"19":"b.png"},"default_popup":"p.html"})"),
       "missing browser_action.default_icon b.png\nmissing browser_action.default_popup p.html\n"},
      {with(R"("page_action":{"default_popup":"/popup.html"})"), ""},
      {with(R"("background":{"service_worker":"sw.js","scripts":["js/a.js","b.js"],)"
            R"("page":"bg.html"})"),
       "missing background.service_worker sw.js\nmissing background.scripts b.js\n"
       "missing background.page bg.html\n"},
      {with(R"("content_scripts":[{"js":["js/a.js","c.js"],"css":["a.css"]},{"css":["d.css"]}])"),
       "missing content_scripts.js c.js\nmissing content_scripts.css d.css\n"},
      {with(R"("options_page":"o.html","options_ui":{"page":"popup.html"},)"
            R"("devtools_page":"d.html","side_panel":{"default_path":"s.html"},)"
            R"("sandbox":{"pages":["popup.html","sb.html"]})"),
       "missing options_page o.html\nmissing devtools_page d.html\n"
       "missing side_panel.default_path s.html\nmissing sandbox.pages sb.html\n"},
      // Version 2's list of files, version 3's objects; "*" entries are not
      // looked up.
      {with(R"("web_accessible_resources":["icon.png","img/*.png","w.png"])"),
       "missing web_accessible_resources w.png\n"},
      {with(
           R"("web_accessible_resources":[{"resources":["*.js","w3.png"],"matches":["<all_urls>"]}])"),
       "missing web_accessible_resources w3.png\n"},
      {with(R"("default_locale":"en")"), ""},
      {with(R"("default_locale":"zh_CN")"),
       "missing default_locale _locales/zh_CN/messages.json\n"},
      // Outside the root, and what is not a path at all.
      {with(R"("options_page":"../popup.html","icons":{"16":7},"background":"x.js")"),
       "missing options_page ../popup.html\n"},
  };
  for (const auto& [manifest, expected] : cases) {
    EXPECT_EQ(check(manifest, packed), expected) << manifest;
  }
}

// The detail is the message alone, not the text around it: "Open __MSG_app_title__ now" gives
// __MSG_app_title__. However deep the text lies, the member named is the top-level one, as
// "commands" in the last case.
TEST(CheckManifest, MessagesNeedADefaultLocale) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"name":"__MSG_appName__","version":"1","manifest_version":3})",
       "message name __MSG_appName__\n"},
      {R"({"name":"n","version":"1","manifest_version":3,)"
       R"("action":{"default_title":"Open __MSG_app_title__ now"},"description":"__MSG_d__"})",
       "message action __MSG_app_title__\nmessage description __MSG_d__\n"},
      {R"({"name":"__MSG_appName__","version":"1","manifest_version":3,"default_locale":"en"})",
       ""},
      // Not a message: no name, or no closing "__".
      {R"({"name":"__MSG___ __MSG_x","version":"1","manifest_version":3})", ""},
      {R"({"name":"n","version":"1","manifest_version":3,"commands":{"a":{"k":["__MSG_@x__"]}}})",
       "message commands __MSG_@x__\n"},
  };
  for (const auto& [manifest, expected] : cases) {
    // The "en" messages are packed in every case, so the one with a "default_locale" expects no
    // warning at all, not even for a missing file.
    EXPECT_EQ(check(manifest, {"_locales/en/messages.json"}), expected) << manifest;
  }
}

// The manifest is checked as pack writes it, with what pack sets in it
// (the key, and the version of -set-version) in place of the file's own.
TEST(CheckManifest, AsPackedWithWhatPackSets) {
  // The first three cases pass only because these values win: "2.0" fills in for a missing version
  // and replaces the bad "01", and the key set here hides the file's "__MSG_k__". Nothing sets a
  // name, so the last case still lacks one.
  const json::StringMember versionAndKey[] = {{"version", "2.0"}, {"key", "MFkw"}};
  const struct {
    std::string_view manifest;
    std::string_view expected;
  } cases[] = {
      {R"({"name":"n","manifest_version":3})", ""},
      {R"({"name":"n","version":"01","manifest_version":3})", ""},
      {R"({"name":"n","version":"1","manifest_version":3,"key":"__MSG_k__"})", ""},
      {R"({"version":"1","manifest_version":3,"a":"__MSG_a__","z":"__MSG_z__"})",
       "no name\nmessage a __MSG_a__\nmessage z __MSG_z__\n"},
  };
  for (const auto& [manifest, expected] : cases) {
    EXPECT_EQ(check(manifest, {}, versionAndKey), expected) << manifest;
  }
  // subspan(1) leaves only the key to be set, so the manifest's own version "x" is judged again.
  EXPECT_EQ(check(R"({"name":"n","version":"x","manifest_version":3})", {},
                  std::span(versionAndKey).subspan(1)),
            "bad version \"x\"\n");
}

// Nested as deep as the reader allows, and checked without recursion.
TEST(CheckManifest, DeepManifest) {
  // The message sits inside 9990 arrays within the root object. Finding it shows that the walk
  // gets to the bottom, and the warning must still name the top-level member, "deep".
  const std::string deep = std::string(9990, '[') + "\"__MSG_x__\"" + std::string(9990, ']');
  EXPECT_EQ(check(R"({"name":"n","version":"1","manifest_version":3,"deep":)" + deep + "}", {}),
            "message deep __MSG_x__\n");
}

}  // namespace
}  // namespace plugseal::pack
