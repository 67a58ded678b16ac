#include "pack/manifest_check.h"

#include <algorithm>
#include <ranges>
#include <set>
#include <utility>

#include "json/writer.h"
#include "pack/manifest.h"
#include "pack/source_dir.h"

namespace plugseal::pack {

using json::JsonValue;
using json::writeJson;

namespace {

using Kind = PackWarning::Kind;
using Object = JsonValue::Object;

const JsonValue* memberOf(const Object& object, std::string_view name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &found->second;
}

const Object* objectMember(const Object& object, std::string_view name) {
  const JsonValue* value = memberOf(object, name);
  return value == nullptr ? nullptr : value->asObject();
}

// A value as a warning shows it: scalars as JSON, and only the kind of an
// array or object, which may be as big as the manifest.
std::string shown(const JsonValue& value) {
  switch (value.kind()) {
    case JsonValue::Kind::kArray:
      return "[…]";
    case JsonValue::Kind::kObject:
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
  void file(std::string_view member, const JsonValue* value) { check(member, value, false); }

  // An HTML page, which may carry a query or a fragment.
  void page(std::string_view member, const JsonValue* value) { check(member, value, true); }

  // A list of files; what is not a string is left to the browser to judge.
  void files(std::string_view member, const JsonValue* value, bool pages = false) {
    const JsonValue::Array* list = value == nullptr ? nullptr : value->asArray();
    if (list == nullptr) return;
    for (const JsonValue& element : *list) check(member, &element, pages);
  }

  // One file, or an object of them by icon size.
  void icons(std::string_view member, const JsonValue* value) {
    const Object* bySize = value == nullptr ? nullptr : value->asObject();
    if (bySize == nullptr) return file(member, value);
    for (const auto& [size, icon] : *bySize) file(member, &icon);
  }

  std::vector<PackWarning> done() && { return std::move(warnings_); }

 private:
  void check(std::string_view member, const JsonValue* value, bool page) {
    const std::string* written = value == nullptr ? nullptr : value->asString();
    if (written == nullptr) return;
    std::string_view path = *written;
    if (page) path = path.substr(0, path.find_first_of("?#"));
    while (path.starts_with('/')) path.remove_prefix(1);
    const std::string key = cleanPath(path);
    if (packed_(key) || !reported_.insert(key).second) return;
    warnings_.push_back({Kind::kMissingFile, path_, *written, std::string(member)});
  }

  const std::string& path_;
  const PackedFile& packed_;
  std::set<std::string> reported_;
  std::vector<PackWarning> warnings_;
};

void checkRequiredMembers(const Object& manifest, const std::string& path,
                          std::vector<PackWarning>& warnings) {
  const JsonValue* name = memberOf(manifest, "name");
  if (name == nullptr || name->asString() == nullptr) warnings.push_back({Kind::kNoName, path});
  const JsonValue* version = memberOf(manifest, "version");
  if (version == nullptr) {
    warnings.push_back({Kind::kNoVersion, path});
  } else if (version->asString() == nullptr || !isExtensionVersion(*version->asString())) {
    warnings.push_back({Kind::kBadVersion, path, shown(*version)});
  }
  const JsonValue* manifestVersion = memberOf(manifest, "manifest_version");
  if (manifestVersion == nullptr) {
    warnings.push_back({Kind::kNoManifestVersion, path});
  } else if (const double* number = manifestVersion->asNumber();
             number == nullptr || (*number != 2 && *number != 3)) {
    warnings.push_back({Kind::kBadManifestVersion, path, shown(*manifestVersion)});
  }
}

void checkNamedFiles(const Object& manifest, FileCheck& files) {
  files.icons("icons", memberOf(manifest, "icons"));
  for (const std::string_view action : {"action", "browser_action", "page_action"}) {
    const Object* object = objectMember(manifest, action);
    if (object == nullptr) continue;
    files.icons(std::string(action) + ".default_icon", memberOf(*object, "default_icon"));
    files.page(std::string(action) + ".default_popup", memberOf(*object, "default_popup"));
  }
  if (const Object* background = objectMember(manifest, "background")) {
    files.file("background.service_worker", memberOf(*background, "service_worker"));
    files.files("background.scripts", memberOf(*background, "scripts"));
    files.page("background.page", memberOf(*background, "page"));
  }
  const JsonValue* contentScripts = memberOf(manifest, "content_scripts");
  if (const JsonValue::Array* scripts = contentScripts ? contentScripts->asArray() : nullptr) {
    for (const JsonValue& script : *scripts) {
      const Object* object = script.asObject();
      if (object == nullptr) continue;
      files.files("content_scripts.js", memberOf(*object, "js"));
      files.files("content_scripts.css", memberOf(*object, "css"));
    }
  }
  files.page("options_page", memberOf(manifest, "options_page"));
  if (const Object* optionsUi = objectMember(manifest, "options_ui")) {
    files.page("options_ui.page", memberOf(*optionsUi, "page"));
  }
  files.page("devtools_page", memberOf(manifest, "devtools_page"));
  if (const Object* sidePanel = objectMember(manifest, "side_panel")) {
    files.page("side_panel.default_path", memberOf(*sidePanel, "default_path"));
  }
  if (const Object* sandbox = objectMember(manifest, "sandbox")) {
    files.files("sandbox.pages", memberOf(*sandbox, "pages"), true);
  }
}

// Version 2 lists the files; version 3 lists objects whose "resources" list
// them. Entries with a "*" stand for many files and are not looked up.
void checkWebAccessible(const Object& manifest, FileCheck& files) {
  constexpr std::string_view kMember = "web_accessible_resources";
  const JsonValue* resources = memberOf(manifest, kMember);
  const JsonValue::Array* list = resources ? resources->asArray() : nullptr;
  if (list == nullptr) return;
  const auto checkEntry = [&](const JsonValue& entry) {
    const std::string* text = entry.asString();
    if (text != nullptr && text->find('*') == std::string::npos) files.file(kMember, &entry);
  };
  for (const JsonValue& entry : *list) {
    const Object* object = entry.asObject();
    const JsonValue* inner = object ? memberOf(*object, "resources") : nullptr;
    const JsonValue::Array* innerList = inner ? inner->asArray() : nullptr;
    if (innerList == nullptr) {
      checkEntry(entry);
      continue;
    }
    for (const JsonValue& resource : *innerList) checkEntry(resource);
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

// The first "__MSG_name__" text anywhere in `value`, walked with a list
// of its own rather than by recursion.
std::string_view firstMessageIn(const JsonValue& value) {
  std::vector<const JsonValue*> pending = {&value};
  while (!pending.empty()) {
    const JsonValue* next = pending.back();
    pending.pop_back();
    if (const std::string* text = next->asString()) {
      if (const std::string_view found = firstMessage(*text); !found.empty()) return found;
    } else if (const JsonValue::Array* array = next->asArray()) {
      for (const JsonValue& element : *array | std::views::reverse) pending.push_back(&element);
    } else if (const Object* object = next->asObject()) {
      for (const auto& [name, member] : *object | std::views::reverse) pending.push_back(&member);
    }
  }
  return {};
}

// A default locale needs its messages; without one, a "__MSG_name__" text
// stays as it is.
void checkLocales(const Object& manifest, const std::string& path, FileCheck& files,
                  std::vector<PackWarning>& warnings) {
  if (const JsonValue* locale = memberOf(manifest, "default_locale")) {
    if (const std::string* name = locale->asString()) {
      const JsonValue messages = JsonValue::string("_locales/" + *name + "/messages.json");
      files.file("default_locale", &messages);
    }
    return;
  }
  for (const auto& [name, value] : manifest) {
    if (const std::string_view found = firstMessageIn(value); !found.empty()) {
      warnings.push_back({Kind::kMessageWithoutLocale, path, std::string(found), name});
    }
  }
}

}  // namespace

std::vector<PackWarning> checkManifest(const Object& manifest, const std::string& path,
                                       const PackedFile& packed) {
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
