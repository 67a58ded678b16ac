#include "pack/source_dir.h"

#include <algorithm>
#include <array>
#include <memory>
#include <optional>
#include <ranges>
#include <utility>

#include "platform/dir_entries.h"
#include "platform/file_batch.h"
#include "platform/file_io.h"

namespace plugseal::pack {

using platform::BatchedFile;
using platform::BatchRequest;
using platform::EntryInfo;
using platform::FileBatch;
using platform::FileIdentity;
using platform::ListedEntry;
using platform::ListedKind;
using platform::listFolder;
using platform::lookAt;
using platform::notRegularFile;
using platform::OpenedFile;
using platform::openForReadingIn;
using platform::readInto;
using platform::UniqueFd;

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

// What every step of one walk shares. Entries are visited in the
// archive's order, but the failure reported is the one a depth-first walk
// in name order would meet first: once something failed, only what such a
// walk meets before it is still visited, and nothing more is handed on.
struct Walk {
  const WalkOptions& options;
  const FileSink& sink;
  std::unique_ptr<FileBatch> batch;  // where files are read ahead
  size_t handedOn = 0;
  size_t heldFolders = 0;  // open for the files in them, one per level at most
  std::optional<std::pair<std::string, Failure>> failed;  // the key and its failure

  bool passedOver(std::string_view key) const {
    return failed && !walkOrderLess(key, failed->first);
  }
  void fail(const std::string& key, Failure failure) {
    if (!failed || walkOrderLess(key, failed->first)) failed.emplace(key, std::move(failure));
  }
  bool skipped(const FileIdentity& identity) const {
    return std::ranges::find(options.skipped, identity) != options.skipped.end();
  }
};

// An entry of a listed directory, looked at, or taken at the listing's
// word: a file is then looked at only by opening it, a folder by listing it.
struct Listed {
  WalkEntry entry;
  Result<EntryInfo> info;
  bool lookedAt = true;

  bool isDirectory() const { return info && info->directory; }
};

Listed listedChild(WalkEntry child, ListedKind kind) {
  if (kind != ListedKind::kUnknown) {
    EntryInfo info;
    info.directory = kind == ListedKind::kDirectory;
    return {std::move(child), info, false};
  }
  Result<EntryInfo> info = lookAt(child.path);
  return {std::move(child), std::move(info)};
}

void visit(const Listed& listed, const UniqueFd& folder, Walk& walk, BatchedFile* ahead);

// Folders deeper than this are not held open while their files are read:
// those files are opened by their whole path, and a deep tree costs no
// more descriptors than this.
constexpr size_t kMaxHeldFolders = 32;

// A folder's entries, with the names they sort by.
using Children = std::vector<std::pair<std::string, Listed>>;

// Marks the patterns that match the file or folder at `key` where the
// walk is asked to.
void noteMatches(std::string_view key, bool folder, const WalkOptions& options) {
  if (options.patternUse) options.exclusions.noteMatches(key, folder, *options.patternUse);
}

// Whether the walk opens the file that `listed` names, one that could be
// looked at and is no folder: unless it is skipped by its name, by its
// identity, or by the user.
bool opensFile(const Listed& listed, const Walk& walk) {
  noteMatches(listed.entry.key, false, walk.options);
  if (isSkipped(baseName(listed.entry.key))) return false;
  if (listed.lookedAt && walk.skipped(listed.info->identity)) return false;
  return !walk.options.exclusions.excludes(listed.entry.key, false);
}

// The files of a folder read ahead: a run of the files the walk opens, up
// to the next folder (which has runs of its own) and at most a batch.
struct ReadAhead {
  size_t end = 0;               // the child after the run
  std::vector<size_t> members;  // the children in the batch, in order
  size_t next = 0;              // the first member not visited yet

  // Loads the run that starts at child `from`.
  void load(const Children& children, size_t from, const UniqueFd& folder, Walk& walk) {
    members.clear();
    next = 0;
    std::vector<BatchRequest> requests;
    size_t i = from;
    for (; i < children.size() && requests.size() < FileBatch::kMaxFiles; ++i) {
      const Listed& child = children[i].second;
      if (child.isDirectory()) break;
      if (!child.info || !child.info->special.empty() || walk.passedOver(child.entry.key) ||
          !opensFile(child, walk)) {
        continue;
      }
      requests.push_back({baseName(child.entry.key), &child.entry.path});
      members.push_back(i);
    }
    end = std::max(i, from + 1);
    if (requests.empty()) return walk.batch->release();
    // A key file found by its identity once open is never read.
    walk.batch->load(folder, requests,
                     [&walk](const OpenedFile& file) { return !walk.skipped(file.identity); });
  }

  // What the batch did with child `i`, when it is in it.
  BatchedFile* find(size_t i, Walk& walk) {
    if (next == members.size() || members[next] != i) return nullptr;
    return &walk.batch->files()[next++];
  }
};

// A folder's entries in the archive's order: a folder's name sorts as if
// it ended in "/", which starts every key inside it.
void visitDirectory(const WalkEntry& entry, Walk& walk) {
  auto listing = listFolder(entry.path);
  if (!listing) return walk.fail(entry.key, listing.error());
  Children children;
  children.reserve(listing->entries.size());
  for (const ListedEntry& found : listing->entries) {
    Listed listed = listedChild(childOf(entry, found.name), found.kind);
    std::string archiveName = listed.isDirectory() ? listed.entry.key + "/" : listed.entry.key;
    children.emplace_back(std::move(archiveName), std::move(listed));
  }
  std::ranges::sort(children, {}, &Children::value_type::first);
  // The folder stays open for its files, or, past the depth held, closes
  // now and they are opened by path.
  UniqueFd folder = walk.heldFolders < kMaxHeldFolders ? std::move(listing->folder) : UniqueFd();
  listing->folder = UniqueFd();
  const size_t held = folder.get() >= 0 ? 1 : 0;
  walk.heldFolders += held;
  // Files are read ahead from a folder held open; without a batch, or past
  // the depth held, `ahead` stays empty and finds nothing.
  const bool readsAhead = walk.batch && folder.get() >= 0;
  ReadAhead ahead;
  for (size_t i = 0; i < children.size(); ++i) {
    if (readsAhead && i == ahead.end) ahead.load(children, i, folder, walk);
    visit(children[i].second, folder, walk, ahead.find(i, walk));
  }
  if (readsAhead) walk.batch->release();
  walk.heldFolders -= held;
}

// Reads a file to its end and drops what it holds: only whether reading it
// fails still counts.
Result<void> readToEnd(int fd, const std::string& path) {
  std::array<uint8_t, 65536> scratch;
  for (;;) {
    const auto n = readInto(fd, scratch, 0, path);
    if (!n) return n.error();
    if (*n < scratch.size()) return {};
  }
}

// Why a file the listing named could not be opened: as looking at it
// first would have said, when that fails too.
Failure openFailure(const std::string& path, const Failure& failure) {
  const Result<EntryInfo> info = lookAt(path);
  return info ? failure : info.error();
}

// Visits a file, opened (and perhaps read) by the batch `ahead` or else now.
void visitFile(const WalkEntry& entry, const Listed& listed, const UniqueFd& folder, Walk& walk,
               BatchedFile* ahead) {
  const EntryInfo& info = *listed.info;
  if (!opensFile(listed, walk)) return;
  if (!info.special.empty()) return walk.fail(entry.key, notRegularFile(entry.path, info.special));
  std::optional<Result<OpenedFile>> openedNow;
  if (!ahead || !ahead->opened) {
    openedNow = openForReadingIn(folder, std::string(baseName(entry.key)), entry.path);
  }
  const Result<OpenedFile>& opened = openedNow ? *openedNow : *ahead->opened;
  if (!opened) {
    return walk.fail(entry.key,
                     listed.lookedAt ? opened.error() : openFailure(entry.path, opened.error()));
  }
  if (!listed.lookedAt && walk.skipped(opened->identity)) return;
  const FileIdentity& identity = listed.lookedAt ? info.identity : opened->identity;
  const int fd = opened->fd.get();
  const std::optional<ByteView> contents = ahead ? ahead->contents : std::nullopt;
  Result<void> read;
  if (!walk.failed) {
    read = walk.sink({entry.key, entry.path, identity, fd, opened->size, contents});
  } else if (!contents) {
    read = readToEnd(fd, entry.path);
  }
  if (!read) return walk.fail(entry.key, read.error());
  if (!walk.failed) ++walk.handedOn;
}

void visit(const Listed& listed, const UniqueFd& folder, Walk& walk, BatchedFile* ahead) {
  if (walk.passedOver(listed.entry.key)) return;
  if (!listed.info) return walk.fail(listed.entry.key, listed.info.error());
  // A symbolic link is never a directory to the walk, whatever it points
  // to; reading one follows it.
  if (listed.isDirectory()) {
    // The root is never left out: a pattern names what is inside it.
    const bool root = listed.entry.key == ".";
    if (!root) noteMatches(listed.entry.key, true, walk.options);
    if (!root && walk.options.exclusions.excludes(listed.entry.key, true)) return;
    return visitDirectory(listed.entry, walk);
  }
  visitFile(listed.entry, listed, folder, walk, ahead);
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
  Walk walk{options, sink, options.readAhead ? FileBatch::create() : nullptr, 0, 0, std::nullopt};
  const std::string root = cleanPath(dir);
  visit(Listed{{root, "."}, lookAt(root)}, UniqueFd(), walk, nullptr);
  if (walk.failed) return walk.failed->second.withContext("读目录 " + dir);
  if (walk.handedOn == 0) return Failure("目录 " + dir + " 下没有可打包的文件");
  return walk.handedOn;
}

bool walkOrderLess(std::string_view a, std::string_view b) {
  while (!a.empty() && !b.empty()) {
    const size_t aEnd = a.find('/');
    const size_t bEnd = b.find('/');
    const std::string_view aName = a.substr(0, aEnd);
    const std::string_view bName = b.substr(0, bEnd);
    // string_view compares as unsigned char: byte order.
    if (aName != bName) return aName < bName;
    a = aEnd == std::string_view::npos ? std::string_view() : a.substr(aEnd + 1);
    b = bEnd == std::string_view::npos ? std::string_view() : b.substr(bEnd + 1);
  }
  return a.empty() && !b.empty();
}

}  // namespace plugseal::pack
