#include "pack/collect.h"

#include <algorithm>
#include <map>
#include <utility>

#include "crxcore/pem.h"
#include "json/reader.h"
#include "json/writer.h"
#include "pack/key_set.h"
#include "pack/manifest.h"
#include "pack/manifest_check.h"

namespace plugseal::pack {

using json::JsonDocument;
using json::JsonNode;
using json::readJson;
using json::writeJsonInto;
using platform::readAll;
using platform::readInto;
using zip::Buffer;
using zip::kZipPartBytes;
using zip::ZipBuilder;

namespace {

// Looks through a file given in parts for a PEM private-key block without
// holding the file: only a block's BEGIN line can start one, so the text
// is kept from the first line that begins "-----BEGIN " on, and none is
// kept for the files (nearly all) that have no such line.
class PemWatch {
 public:
  void feed(ByteView part) {
    if (!tail_.empty()) {
      tail_.insert(tail_.end(), part.begin(), part.end());
      return;
    }
    // A line start before the file's first byte, so that a BEGIN line
    // there is found like any other.
    Bytes window = carry_;
    window.insert(window.end(), part.begin(),
                  part.begin() + static_cast<ptrdiff_t>(std::min(part.size(), kLine.size() - 1)));
    if (const size_t at = find(window); at < carry_.size()) {
      tail_.assign(carry_.begin() + static_cast<ptrdiff_t>(at) + 1, carry_.end());
      tail_.insert(tail_.end(), part.begin(), part.end());
      return;
    }
    if (const size_t at = find(part); at != std::string_view::npos) {
      tail_.assign(part.begin() + static_cast<ptrdiff_t>(at) + 1, part.end());
      return;
    }
    const size_t keep = kLine.size() - 1;
    if (part.size() >= keep) {
      carry_.assign(part.end() - static_cast<ptrdiff_t>(keep), part.end());
      return;
    }
    carry_.insert(carry_.end(), part.begin(), part.end());
    if (carry_.size() > keep)
      carry_.erase(carry_.begin(), carry_.end() - static_cast<ptrdiff_t>(keep));
  }

  bool holdsPrivateKey() const {
    return !tail_.empty() && crxcore::holdsPrivateKeyPem(crxcore::asText(tail_));
  }

 private:
  static constexpr std::string_view kLine = "\n-----BEGIN ";

  static size_t find(ByteView bytes) { return crxcore::asText(bytes).find(kLine); }

  Bytes carry_ = {'\n'};  // the last bytes seen, for a line cut between parts
  // The text from the first BEGIN line on: empty until one is seen, and
  // from then on never, as it starts with that line's "-----BEGIN ".
  Bytes tail_;
};

// Reads the rest of a file whose first `used` bytes are in `buffer`,
// moving to a bigger buffer as long as it fills up.
Result<void> readWhole(const SourceFile& file, ZipBuilder& zip, Buffer& buffer) {
  for (;;) {
    const auto n = readInto(file.fd, buffer.room().subspan(buffer.size),
                            buffer.size == 0 ? file.size : 0, file.path);
    if (!n) return n.error();
    buffer.size += *n;
    if (buffer.size < buffer.capacity) return {};
    Buffer bigger = zip.buffer(buffer.capacity * 2);
    std::copy_n(buffer.data.get(), buffer.size, bigger.data.get());
    bigger.size = buffer.size;
    buffer = std::move(bigger);
  }
}

// Adds a file too big to hold whole, part by part.
Result<bool> addInParts(const SourceFile& file, ZipBuilder& zip) {
  PemWatch pem;
  zip.startEntry(file.key);
  for (;;) {
    Buffer part = zip.buffer(kZipPartBytes);
    const auto n = readInto(file.fd, part.room().first(kZipPartBytes), 0, file.path);
    if (!n) return n.error();
    part.size = *n;
    pem.feed(part.view());
    if (part.size > 0) zip.addPart(std::move(part));
    if (*n < kZipPartBytes) break;
  }
  zip.endEntry();
  return pem.holdsPrivateKey();
}

// A warning for each pattern that matched nothing, in the patterns' order.
void addUnmatchedPatterns(const ExcludeRules& rules, const PatternUse& use,
                          std::vector<PackWarning>& warnings) {
  for (size_t i = 0; i < rules.size() && use.unmatched > 0; ++i) {
    if (use.matched[i]) continue;
    const PatternSource source = rules.patternSource(i);
    PackWarning warning{PackWarning::Kind::kUnmatchedPattern, std::string(source.file),
                        std::string(rules.patternText(i))};
    warning.line = source.line;
    warnings.push_back(std::move(warning));
  }
}

class Collector {
 public:
  Collector(const CollectRequest& request, ZipBuilder& zip) : request_(request), zip_(zip) {}

  Result<void> add(const SourceFile& file) {
    noteOutput(file);
    noteDotFolders(file);
    packed_.add(file.key);
    if (file.key == kManifestName) return addManifest(file);
    if (file.size > kZipPartBytes) {
      const auto holdsKey = addInParts(file, zip_);
      if (!holdsKey) return holdsKey.error();
      if (*holdsKey) warn(PackWarning::Kind::kPrivateKeyInFile, file);
      return {};
    }
    Buffer contents = zip_.buffer(file.size + 1);
    if (file.contents) {
      std::ranges::copy(*file.contents, contents.data.get());
      contents.size = file.contents->size();
    } else if (auto read = readWhole(file, zip_, contents); !read) {
      return read;
    }
    if (crxcore::holdsPrivateKeyPem(crxcore::asText(contents.view()))) {
      warn(PackWarning::Kind::kPrivateKeyInFile, file);
    }
    zip_.add(file.key, std::move(contents));
    return {};
  }

  // What the walk saw, in walk order.
  Collected done() && {
    if (manifestDocument_) {
      packed_.seal();
      const auto isPacked = [&](std::string_view key) { return packed_.contains(key); };
      for (PackWarning& warning : checkManifest(manifestDocument_->root(),
                                                manifestChanges(request_.keyText, request_.version),
                                                manifest_.manifestPath, isPacked)) {
        warnings_.emplace_back(kManifestName, std::move(warning));
      }
    }
    std::ranges::stable_sort(warnings_, walkOrderLess, &std::pair<std::string, PackWarning>::first);
    Collected collected = std::move(manifest_);
    if (output_) collected.outputInSource = std::move(output_->second);
    for (auto& [key, warning] : warnings_) collected.warnings.push_back(std::move(warning));
    return collected;
  }

 private:
  // Keeps the source file, first in walk order, that is one of the outputs.
  void noteOutput(const SourceFile& file) {
    const auto& outputs = request_.outputs;
    const auto match = std::ranges::find(outputs, std::optional(file.identity));
    if (match == outputs.end() || (output_ && !walkOrderLess(file.key, output_->first))) return;
    output_.emplace(file.key,
                    OutputInSource{static_cast<size_t>(match - outputs.begin()), file.path});
  }

  // The folders a file lies in whose names begin with ".": the outermost
  // such folder counts the file, unless it is a version-control folder
  // (.git, .svn, .hg), which is warned about once without a count; so is
  // the outermost version-control folder deeper down.
  void noteDotFolders(const SourceFile& file) {
    const std::string& key = file.key;
    bool counted = false;
    for (size_t start = 0, slash; (slash = key.find('/', start)) != std::string::npos;
         start = slash + 1) {
      const std::string_view name = std::string_view(key).substr(start, slash - start);
      if (!name.starts_with('.')) continue;
      if (name == ".git" || name == ".svn" || name == ".hg") {
        noteFolder(PackWarning::Kind::kVersionControlFolder, file, slash, name);
        return;
      }
      if (!counted) ++noteFolder(PackWarning::Kind::kHiddenFolder, file, slash, name).count;
      counted = true;
    }
  }

  // The warning about the folder whose key is the file's up to `slash`,
  // made the first time.
  PackWarning& noteFolder(PackWarning::Kind kind, const SourceFile& file, size_t slash,
                          std::string_view name) {
    std::string folderKey = file.key.substr(0, slash);
    const auto [at, added] = folderWarnings_.try_emplace(folderKey, warnings_.size());
    if (added) {
      // The folder's path is the file's, less what follows the folder in the key.
      std::string path = file.path.substr(0, file.path.size() - (file.key.size() - slash));
      warnings_.emplace_back(std::move(folderKey),
                             PackWarning{kind, std::move(path), std::string(name)});
    }
    return warnings_[at->second].second;
  }

  void warn(PackWarning::Kind kind, const SourceFile& file, std::string detail = {}) {
    warnings_.emplace_back(file.key, PackWarning{kind, file.path, std::move(detail)});
  }

  // `root` written with `changes` straight into a buffer for the archive.
  Buffer written(JsonNode root, std::span<const json::StringMember> changes) {
    Buffer text;
    writeJsonInto(root, changes, [&](size_t length) {
      text = zip_.buffer(length);
      text.size = length;
      return std::span(text.data.get(), length);
    });
    return text;
  }

  // The manifest as packed, with the key (and version) in it, written
  // straight into a buffer for the archive; nullopt when it is not a JSON
  // object, which the warnings then say. The store twin's goes into
  // `storeTwin` when one is asked for.
  std::optional<Buffer> rewriteManifestOf(const SourceFile& file,
                                          std::optional<Buffer>& storeTwin) {
    Result<JsonDocument> read = readJson(crxcore::asText(manifestText_));
    if (!read) {
      manifest_.manifestNotJson = read.error().message();
      warn(PackWarning::Kind::kManifestNotJson, file, read.error().message());
      return std::nullopt;
    }
    const JsonNode root = read->root();
    if (root.kind() != JsonNode::Kind::kObject) {
      warn(PackWarning::Kind::kManifestNotObject, file);
      return std::nullopt;
    }
    manifest_.manifestIsObject = true;
    Buffer rewritten = written(root, manifestChanges(request_.keyText, request_.version));
    if (request_.storeTwin) storeTwin = written(root, storeManifestChanges(request_.version));
    if (request_.keepRelease) manifest_.release = releaseManifestOf(root, request_.version);
    if (!request_.version.empty()) {
      manifest_.manifestVersion = request_.version;
    } else if (const std::optional<JsonNode> version = root.member("version")) {
      if (std::optional<std::string> text = version->string()) manifest_.manifestVersion = *text;
    }
    manifestDocument_ = std::move(*read);
    return rewritten;
  }

  // The manifest is kept as read, for checking once every file is known.
  Result<void> addManifest(const SourceFile& file) {
    auto contents = file.contents
                        ? Result<Bytes>(Bytes(file.contents->begin(), file.contents->end()))
                        : readAll(file.fd, file.size, file.path);
    if (!contents) return contents.error();
    manifestText_ = std::move(*contents);
    manifest_.hasManifest = true;
    manifest_.manifestPath = file.path;
    if (crxcore::holdsPrivateKeyPem(crxcore::asText(manifestText_))) {
      warn(PackWarning::Kind::kPrivateKeyInFile, file);
    }
    std::optional<Buffer> storeTwin;
    std::optional<Buffer> rewritten = rewriteManifestOf(file, storeTwin);
    if (!rewritten) {
      rewritten = zip_.buffer(manifestText_.size());
      std::ranges::copy(manifestText_, rewritten->data.get());
      rewritten->size = manifestText_.size();
      manifestText_ = Bytes();  // nothing more to check in it
    }
    if (storeTwin) {
      zip_.addWithTwin(file.key, std::move(*rewritten), std::move(*storeTwin));
    } else {
      zip_.add(file.key, std::move(*rewritten));
    }
    return {};
  }

  const CollectRequest& request_;
  ZipBuilder& zip_;
  Collected manifest_;  // what the manifest showed; the rest is filled in at the end
  std::optional<std::pair<std::string, OutputInSource>> output_;  // with its key
  std::vector<std::pair<std::string, PackWarning>> warnings_;     // with the key each sorts by
  KeySet packed_;                                                 // every key handed on
  std::map<std::string, size_t> folderWarnings_;  // folders warned about: their warnings_ index
  Bytes manifestText_;                            // manifest.json as read
  std::optional<JsonDocument> manifestDocument_;  // manifestText_ read, when it is an object
};

}  // namespace

Result<Collected> collectFiles(const CollectRequest& request, ZipBuilder& zip) {
  Collector collector(request, zip);
  WalkOptions walk = request.walk;
  walk.readAhead = true;
  PatternUse use(walk.exclusions.size());
  walk.patternUse = &use;
  const auto walked =
      walkDirFiles(request.dir, walk, [&](const SourceFile& file) { return collector.add(file); });
  if (!walked) return walked.error();
  Collected collected = std::move(collector).done();
  addUnmatchedPatterns(walk.exclusions, use, collected.warnings);
  return collected;
}

}  // namespace plugseal::pack
