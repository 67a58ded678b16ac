#include "pack/source_compare.h"

#include <algorithm>
#include <map>
#include <optional>

#include "crxcore/zip_reader.h"
#include "pack/file_io.h"
#include "pack/manifest.h"
#include "pack/source_dir.h"

namespace plugseal {
namespace {

namespace zip = crxcore::zip;

// The archive's entries by name; names are views into the archive.
Result<std::map<std::string_view, zip::CentralEntry>> entriesByName(const zip::EntryReader& start) {
  zip::EntryReader reader = start;
  std::map<std::string_view, zip::CentralEntry> entries;
  for (;;) {
    const auto entry = reader.next();
    if (!entry) return entry.error();
    if (!*entry) return entries;
    entries.emplace((*entry)->name, **entry);
  }
}

// True when the entry inflates to exactly `expected`.
bool sameContents(const zip::EntryReader& reader, const zip::CentralEntry& entry,
                  ByteView expected) {
  if (entry.size != expected.size()) return false;
  const auto data = reader.data(entry);
  if (!data) return false;
  const auto contents = zip::inflateEntry(entry, *data);
  return contents && std::ranges::equal(contents->view(), expected);
}

}  // namespace

std::string SourceComparison::message() const {
  std::optional<std::string> first;
  std::string text = "ok";
  const auto consider = [&](const std::vector<std::string>& paths, std::string_view before,
                            std::string_view after) {
    if (paths.empty() || (first && *first <= paths.front())) return;
    first = paths.front();
    text = "源码与包不符: " + std::string(before) + paths.front() + std::string(after);
  };
  consider(missing, "包中缺少 ", "");
  consider(extra, "包中多出 ", "");
  consider(different, "", " 的内容不同");
  return text;
}

Result<SourceComparison> compareWithSource(const std::string& dir, ByteView archive,
                                           std::string_view keyText, const WalkOptions& walk) {
  const auto reader = zip::EntryReader::open(archive);
  if (!reader) return reader.error();
  auto unseen = entriesByName(*reader);
  if (!unseen) return unseen.error();

  SourceComparison comparison;
  // Every file is read, as pack reads it, so that one that cannot be read
  // fails as it would there.
  const auto walked = walkDirFiles(dir, walk, [&](const SourceFile& file) -> Result<void> {
    Result<Bytes> contents = readAll(file.fd, file.size, file.path);
    if (!contents) return contents.error();
    const auto entry = unseen->find(file.key);
    if (entry == unseen->end()) {
      comparison.missing.push_back(file.key);
      return {};
    }
    if (file.key == kManifestName && !keyText.empty()) {
      const std::string expected = injectKey(crxcore::asText(*contents), keyText);
      contents->assign(expected.begin(), expected.end());
    }
    if (!sameContents(*reader, entry->second, *contents)) comparison.different.push_back(file.key);
    unseen->erase(entry);
    return {};
  });
  if (!walked) return walked.error();
  for (const auto& [name, entry] : *unseen) comparison.extra.emplace_back(name);
  for (auto* paths : {&comparison.missing, &comparison.extra, &comparison.different}) {
    std::ranges::sort(*paths);
  }
  return comparison;
}

}  // namespace plugseal
