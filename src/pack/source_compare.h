#ifndef PACK_SOURCE_COMPARE_H_
#define PACK_SOURCE_COMPARE_H_

// Comparing a package's archive with the source tree it should have been
// packed from, as the archive is checked: the files that pack would
// collect, their contents (not compressed bytes), and manifest.json with
// the key written in as pack writes it. Each file is read in pieces beside
// its entry's contents, never held whole.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "crxcore/result.h"
#include "crxcore/sha256.h"
#include "crxverify/archive_visitor.h"
#include "pack/source_dir.h"

namespace plugseal::pack {

// How an archive and a source tree differ; each list in byte order.
struct SourceComparison {
  std::vector<std::string> missing;    // collected from the tree, not in the archive
  std::vector<std::string> extra;      // in the archive, not collected from the tree
  std::vector<std::string> different;  // in both, with other contents

  bool matched() const { return missing.empty() && extra.empty() && different.empty(); }

  // The first difference in byte order of the paths: "源码与包不符: 包中缺少
  // PATH", "... 包中多出 PATH" or "... PATH 的内容不同"; "ok" when they match.
  std::string message() const;
};

// What a package is expected to hold of its tree.
struct SourceExpectation {
  // The text pack writes into manifest.json's "key": the developer's public
  // key in base64; "" leaves manifest.json as it is.
  std::string keyText;
  // The "version" pack was told to write (its -set-version); "" for none.
  std::string version;
  // The key hashes of the package's proofs. A file holding the private key
  // of one of them is a key given to pack, which pack never packs: it is
  // not counted as missing.
  std::vector<crxcore::Sha256Digest> proofKeyHashes;
};

class SourceComparer : public crxverify::EntryVisitor {
 public:
  // Lists the files that walkDirFiles collects from `dir` (the same skips as
  // pack's, and `walk`'s). Failures: walkDirFiles's, with `dir` as given.
  static Result<std::unique_ptr<SourceComparer>> open(const std::string& dir,
                                                      const WalkOptions& walk,
                                                      SourceExpectation expected);

  // For the archive scan: the consumer that compares an entry's contents with
  // its file, or none for an entry the tree does not hold.
  std::unique_ptr<crxverify::EntryConsumer> consumerFor(const crxverify::EntryInfo& entry) override;

  // Once every entry was seen: how they differ. A file that cannot be read
  // fails its entry's consumer, as "读目录 DIR: read PATH: reason", and the
  // scan reports it.
  SourceComparison finish();

  // What the consumers report, from the worker that ran them.
  void noteDifferent(std::string key);

  // A file of the tree: its key, a span of keys_, and what is known of it.
  struct File {
    uint64_t keyAt = 0;
    uint32_t keySize = 0;
    bool inArchive = false;
    uint64_t size = 0;
  };
  // Use open(). `prefix` is what the walk put before each key to make its
  // path; `keys` holds every key, `files` says where, in byte order of the
  // keys.
  SourceComparer(std::string dir, std::string prefix, std::string keys, std::vector<File> files,
                 SourceExpectation expected)
      : dir_(std::move(dir)),
        prefix_(std::move(prefix)),
        keys_(std::move(keys)),
        files_(std::move(files)),
        expected_(std::move(expected)) {}

  // A file's key, and its path as the walk formed it.
  std::string_view keyOf(const File& file) const {
    return std::string_view(keys_).substr(file.keyAt, file.keySize);
  }
  std::string pathOf(const File& file) const { return prefix_ + std::string(keyOf(file)); }

 private:
  bool isProofKey(const File& file) const;

  // Kept as compactly as pack keeps its keys (key_set.h): a tree of many
  // files under a long path would otherwise cost that path once per file.
  const std::string dir_;
  const std::string prefix_;
  const std::string keys_;
  std::vector<File> files_;  // in byte order of their keys
  const SourceExpectation expected_;
  std::vector<std::string> extra_;
  std::mutex mutex_;
  std::vector<std::string> different_;
};

}  // namespace plugseal::pack

#endif  // PACK_SOURCE_COMPARE_H_
