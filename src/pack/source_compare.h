#ifndef PACK_SOURCE_COMPARE_H_
#define PACK_SOURCE_COMPARE_H_

// Comparing a package's archive with the source tree it should have been
// packed from: the files that pack would collect, their contents, and
// manifest.json with the key written in as pack writes it.

#include <string>
#include <string_view>
#include <vector>

#include "pack/result.h"
#include "pack/source_dir.h"

namespace plugseal {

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

// Compares `archive` with the files walkDirFiles collects from `dir` with
// `walk` (the same skips as pack's, and the user's exclusions; key files are
// not known here, so none is skipped for being one). Contents are compared,
// not compressed bytes, one file and one entry at a time. manifest.json is
// expected with `keyText` written into it, unless `keyText` is empty.
// Failures: walkDirFiles's, with `dir` as given, and an archive whose
// central directory cannot be read.
Result<SourceComparison> compareWithSource(const std::string& dir, ByteView archive,
                                           std::string_view keyText, const WalkOptions& walk);

}  // namespace plugseal

#endif  // PACK_SOURCE_COMPARE_H_
