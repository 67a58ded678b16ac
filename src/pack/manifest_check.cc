#include "pack/manifest_check.h"

#include <algorithm>
#include <functional>
#include <set>
#include <utility>

#include "json/reader.h"
#include "json/writer.h"
#include "pack/manifest.h"
#include "pack/source_dir.h"

namespace plugseal::pack {

using json::JsonNode;
using json::JsonValue;
using json::parseJson;
using json::StringMember;
using json::writeJson;

namespace {

using Kind = PackWarning::Kind;
using Member = std::optional<JsonNode>;

// The member `name` of `object` when that is an object.
Member memberOf(const Member& object, std::string_view name) {
  return object ? object->member(name) : std::nullopt;
}

// `value` when it is an object.
Member objectMember(const Member& value) {
  return value && value->kind() == JsonNode::Kind::kObject ? value : std::nullopt;
}

bool isKind(const Member& value, JsonNode::Kind kind) { return value && value->kind() == kind; }

// The manifest as pack writes it: the members it sets, read as a document
// of their own, stand in front of the file's.
class PackedManifest {
 public:
  PackedManifest(JsonNode manifest, std::span<const StringMember> set) : manifest_(manifest) {
    JsonValue object = JsonValue::object();
    for (const StringMember& member : set) {
      object.set(std::string(member.name), JsonValue::string(std::string(member.text)));
    }
    setText_ = writeJson(object);
    set_.emplace(*parseJson(setText_));
  }
  PackedManifest(const PackedManifest&) = delete;  // set_ points into setText_
  PackedManifest& operator=(const PackedManifest&) = delete;

  Member member(std::string_view name) const {
    if (const Member set = set_->root().member(name)) return set;
    return manifest_.member(name);
  }

  // Calls `visit` with each member's name and value, in the order of the
  // names.
  void forEachMember(const std::function<void(std::string_view, JsonNode)>& visit) const {
    const JsonNode::Members set = set_->root().members();
    const JsonNode::Members own = manifest_.members();
    auto nextSet = set.begin();
    std::string setName;
    std::string ownName;
    for (auto next = own.begin(); next != own.end() || nextSet != set.end();) {
      const std::string_view name = next != own.end() ? (*next).name.stringIn(ownName) : "";
      const bool setFirst =
          nextSet != set.end() && (next == own.end() || (*nextSet).name.stringIn(setName) <= name);
      if (!setFirst) {
        visit(name, (*next).value);
        ++next;
        continue;
      }
      if (next != own.end() && (*nextSet).name.stringIn(setName) == name) ++next;
      visit((*nextSet).name.stringIn(setName), (*nextSet).value);
      ++nextSet;
    }
  }

 private:
  JsonNode manifest_;
  std::string setText_;
  std::optional<json::JsonDocument> set_;
};

// A value as a warning shows it: scalars as JSON, and only the kind of an
// array or object, which may be as big as the manifest.
std::string shown(JsonNode value) {
  switch (value.kind()) {
    case JsonNode::Kind::kArray:
      return "[…]";
    case JsonNode::Kind::kObject:
      return "{…}";
    default:
      return writeJson(value);
  }
}

// Looks up the files a manifest names, one warning per missing file.
class FileCheck {
 public:
  FileCheck(const std::string& path, const PackedFile& packed) : path_(path), packed_(packed) {}

  // A script, a style sheet, an icon: a path and nothing else.
  void file(std::string_view member, const Member& value) { check(member, value, false); }

  // An HTML page, which may carry a query or a fragment.
  void page(std::string_view member, const Member& value) { check(member, value, true); }

  // A list of files; what is not a string is left to the browser to judge.
  void files(std::string_view member, const Member& value, bool pages = false) {
    if (!isKind(value, JsonNode::Kind::kArray)) return;
    for (const JsonNode element : value->elements()) check(member, element, pages);
  }

  // One file, or an object of them by icon size.
  void icons(std::string_view member, const Member& value) {
    if (!isKind(value, JsonNode::Kind::kObject)) return file(member, value);
    for (const json::JsonMember icon : value->members()) file(member, icon.value);
  }

  // A file that the manifest names in other words: `written`, as if it
  // were the string of `member`.
  void named(std::string_view member, const std::string& written) {
    checkWritten(member, written, false);
  }

  std::vector<PackWarning> done() && { return std::move(warnings_); }

 private:
  void check(std::string_view member, const Member& value, bool page) {
    if (!isKind(value, JsonNode::Kind::kString)) return;
    checkWritten(member, *value->string(), page);
  }

  void checkWritten(std::string_view member, const std::string& written, bool page) {
    std::string_view path = written;
    if (page) path = path.substr(0, path.find_first_of("?#"));
    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string key = cleanPath(path);
    if (packed_(key) || !reported_.insert(key).second) return;
    warnings_.push_back({Kind::kMissingFile, path_, written, std::string(member)});
  }

  const std::string& path_;
  const PackedFile& packed_;
  std::set<std::string> reported_;
  std::vector<PackWarning> warnings_;
};

void checkRequiredMembers(const PackedManifest& manifest, const std::string& path,
                          std::vector<PackWarning>& warnings) {
  if (!isKind(manifest.member("name"), JsonNode::Kind::kString)) {
    warnings.push_back({Kind::kNoName, path});
  }
  const Member version = manifest.member("version");
  if (!version) {
    warnings.push_back({Kind::kNoVersion, path});
  } else if (const std::optional<std::string> text = version->string();
             !text || !isExtensionVersion(*text)) {
    warnings.push_back({Kind::kBadVersion, path, shown(*version)});
  }
  const Member manifestVersion = manifest.member("manifest_version");
  if (!manifestVersion) {
    warnings.push_back({Kind::kNoManifestVersion, path});
  } else if (const std::optional<double> number = manifestVersion->number();
             !number || (*number != 2 && *number != 3)) {
    warnings.push_back({Kind::kBadManifestVersion, path, shown(*manifestVersion)});
  }
}

void checkNamedFiles(const PackedManifest& manifest, FileCheck& files) {
  files.icons("icons", manifest.member("icons"));
  for (const std::string_view action : {"action", "browser_action", "page_action"}) {
    const Member object = objectMember(manifest.member(action));
    if (!object) continue;
    files.icons(std::string(action) + ".default_icon", memberOf(object, "default_icon"));
    files.page(std::string(action) + ".default_popup", memberOf(object, "default_popup"));
  }
  if (const Member background = objectMember(manifest.member("background"))) {
    files.file("background.service_worker", memberOf(background, "service_worker"));
    files.files("background.scripts", memberOf(background, "scripts"));
    files.page("background.page", memberOf(background, "page"));
  }
  const Member scripts = manifest.member("content_scripts");
  if (isKind(scripts, JsonNode::Kind::kArray)) {
    for (const JsonNode script : scripts->elements()) {
      if (script.kind() != JsonNode::Kind::kObject) continue;
      files.files("content_scripts.js", script.member("js"));
      files.files("content_scripts.css", script.member("css"));
    }
  }
  files.page("options_page", manifest.member("options_page"));
  if (const Member optionsUi = objectMember(manifest.member("options_ui"))) {
    files.page("options_ui.page", memberOf(optionsUi, "page"));
  }
  files.page("devtools_page", manifest.member("devtools_page"));
  if (const Member sidePanel = objectMember(manifest.member("side_panel"))) {
    files.page("side_panel.default_path", memberOf(sidePanel, "default_path"));
  }
  if (const Member sandbox = objectMember(manifest.member("sandbox"))) {
    files.files("sandbox.pages", memberOf(sandbox, "pages"), true);
  }
}

// Version 2 lists the files; version 3 lists objects whose "resources" list
// them. Entries with a "*" stand for many files and are not looked up.
void checkWebAccessible(const PackedManifest& manifest, FileCheck& files) {
  constexpr std::string_view kMember = "web_accessible_resources";
  const Member list = manifest.member(kMember);
  if (!isKind(list, JsonNode::Kind::kArray)) return;
  const auto checkEntry = [&](JsonNode entry) {
    const std::optional<std::string> text = entry.string();
    if (text && text->find('*') == std::string::npos) files.file(kMember, entry);
  };
  for (const JsonNode entry : list->elements()) {
    const Member inner = entry.member("resources");
    if (!isKind(inner, JsonNode::Kind::kArray)) {
      checkEntry(entry);
      continue;
    }
    for (const JsonNode resource : inner->elements()) checkEntry(resource);
  }
}

bool isMessageNameChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '@';
}

// The first "__MSG_name__" in `text`, the name being at least one letter,
// digit, "_" or "@" and ending at the first "__" after it, as browsers
// read it; empty when there is none.
std::string_view firstMessage(std::string_view text) {
  constexpr std::string_view kOpen = "__MSG_";
  for (size_t at = text.find(kOpen); at != std::string_view::npos; at = text.find(kOpen, at + 1)) {
    const size_t nameStart = at + kOpen.size();
    const size_t close = text.find("__", nameStart + 1);
    if (close == std::string_view::npos) return {};
    if (std::ranges::all_of(text.substr(nameStart, close - nameStart), isMessageNameChar)) {
      return text.substr(at, close + 2 - at);
    }
  }
  return {};
}

// The first "__MSG_name__" text anywhere in `value`, elements in order and
// members in the order of their names; empty when there is none. Walked
// with a stack of its own rather than by recursion, one entry for each
// level, so that neither deep nor long values cost much.
std::string firstMessageIn(JsonNode value) {
  struct Open {
    JsonNode::ElementIterator element = {};  // of an array
    JsonNode::MemberIterator member = {};    // of an object
    JsonNode::MemberIterator end = {};
  };
  std::vector<Open> open;
  std::string scratch;
  std::optional<JsonNode> next = value;
  while (next) {
    const JsonNode current = *next;
    next.reset();
    if (current.kind() == JsonNode::Kind::kString) {
      const std::string_view found = firstMessage(current.stringIn(scratch));
      if (!found.empty()) return std::string(found);
    } else if (current.kind() == JsonNode::Kind::kArray) {
      open.push_back({.element = current.elements().begin()});
    } else if (current.kind() == JsonNode::Kind::kObject) {
      open.push_back({.member = current.members().begin(), .end = current.members().end()});
    }
    while (!open.empty() && !next) {
      Open& top = open.back();
      if (top.element != JsonNode::ElementIterator()) {
        next = *top.element;
        ++top.element;
      } else if (top.member != top.end) {
        next = (*top.member).value;
        ++top.member;
      } else {
        open.pop_back();
      }
    }
  }
  return {};
}

// A default locale needs its messages; without one, a "__MSG_name__" text
// stays as it is.
void checkLocales(const PackedManifest& manifest, const std::string& path, FileCheck& files,
                  std::vector<PackWarning>& warnings) {
  if (const Member locale = manifest.member("default_locale")) {
    if (const std::optional<std::string> name = locale->string()) {
      files.named("default_locale", "_locales/" + *name + "/messages.json");
    }
    return;
  }
  manifest.forEachMember([&](std::string_view name, JsonNode value) {
    if (const std::string found = firstMessageIn(value); !found.empty()) {
      warnings.push_back({Kind::kMessageWithoutLocale, path, found, std::string(name)});
    }
  });
}

}  // namespace

std::vector<PackWarning> checkManifest(JsonNode object, std::span<const StringMember> set,
                                       const std::string& path, const PackedFile& packed) {
  const PackedManifest manifest(object, set);
  std::vector<PackWarning> warnings;
  checkRequiredMembers(manifest, path, warnings);
  FileCheck files(path, packed);
  checkNamedFiles(manifest, files);
  checkWebAccessible(manifest, files);
  std::vector<PackWarning> localeWarnings;
  checkLocales(manifest, path, files, localeWarnings);
  for (PackWarning& warning : std::move(files).done()) warnings.push_back(std::move(warning));
  for (PackWarning& warning : localeWarnings) warnings.push_back(std::move(warning));
  return warnings;
}

}  // namespace plugseal::pack
