#include "pack/source_dir.h"

#include <algorithm>
#include <ranges>

#include "pack/dir_entries.h"
#include "pack/file_io.h"

namespace plugseal {
namespace {

// One entry of the walk: the path it is opened and reported by, and its key.
struct WalkEntry {
  std::string path;  // the cleaned root joined with the relative names
  std::string key;   // relative to the root; "." for the root itself
};

std::string joinPath(const std::string& dir, std::string_view name) {
  if (dir == ".") return std::string(name);
  if (dir.ends_with('/')) return dir + std::string(name);  // the root "/"
  return dir + "/" + std::string(name);
}

WalkEntry childOf(const WalkEntry& parent, std::string_view name) {
  std::string key = parent.key == "." ? std::string(name) : parent.key + "/" + std::string(name);
  return {joinPath(parent.path, name), std::move(key)};
}

std::string_view baseName(std::string_view key) { return key.substr(key.rfind('/') + 1); }

char asciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool endsWithCrx(std::string_view name) {
  constexpr std::string_view kSuffix = ".crx";
  if (name.size() < kSuffix.size()) return false;
  return std::ranges::equal(name.substr(name.size() - kSuffix.size()), kSuffix,
                            [](char a, char b) { return asciiLower(a) == b; });
}

// Hidden files, packages left by an earlier run and the developer's own key
// stay out of the package. The root reaches here as "." when it is not a
// directory, and is skipped as hidden.
bool isSkipped(std::string_view base) {
  return base.starts_with('.') || endsWithCrx(base) || base == "dev-key.pem";
}

// What every step of one walk shares.
struct Walk {
  const WalkOptions& options;
  const FileSink& sink;
};

Result<void> visit(const WalkEntry& entry, const Walk& walk);

Result<void> visitDirectory(const WalkEntry& entry, const Walk& walk) {
  const auto names = sortedNames(entry.path);
  if (!names) return names.error();
  for (const std::string& name : *names) {
    if (auto visited = visit(childOf(entry, name), walk); !visited) return visited;
  }
  return {};
}

Result<void> visitFile(const WalkEntry& entry, const FileIdentity& identity, const Walk& walk) {
  if (isSkipped(baseName(entry.key))) return {};
  if (std::ranges::find(walk.options.skipped, identity) != walk.options.skipped.end()) return {};
  auto contents = readFile(entry.path);
  if (!contents) return contents.error();
  walk.sink(SourceFile{entry.key, entry.path, identity, std::move(*contents)});
  return {};
}

Result<void> visit(const WalkEntry& entry, const Walk& walk) {
  const Result<EntryInfo> info = lookAt(entry.path);
  if (!info) return info.error();
  // A symbolic link is never a directory to the walk, whatever it points
  // to; reading one follows it.
  return info->directory ? visitDirectory(entry, walk) : visitFile(entry, info->identity, walk);
}

}  // namespace

std::string cleanPath(std::string_view path) {
  const bool rooted = path.starts_with('/');
  std::vector<std::string_view> kept;
  for (const auto part : path | std::views::split('/')) {
    const std::string_view element(part.begin(), part.end());
    if (element.empty() || element == ".") continue;
    if (element != "..") {
      kept.push_back(element);
    } else if (!kept.empty() && kept.back() != "..") {
      kept.pop_back();
    } else if (!rooted) {
      kept.push_back(element);  // above a relative start; above "/" there is nothing
    }
  }
  std::string cleaned = rooted ? "/" : "";
  for (size_t i = 0; i < kept.size(); ++i) {
    if (i > 0) cleaned += '/';
    cleaned += kept[i];
  }
  return cleaned.empty() ? "." : cleaned;
}

Result<size_t> walkDirFiles(const std::string& dir, const WalkOptions& options,
                            const FileSink& sink) {
  size_t count = 0;
  const FileSink counting = [&](SourceFile file) {
    ++count;
    sink(std::move(file));
  };
  if (auto walked = visit({cleanPath(dir), "."}, Walk{options, counting}); !walked) {
    return walked.error().withContext("读目录 " + dir);
  }
  if (count == 0) return Failure("目录 " + dir + " 下没有可打包的文件");
  return count;
}

}  // namespace plugseal
