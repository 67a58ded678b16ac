#ifndef PACK_PREVIOUS_RELEASE_H_
#define PACK_PREVIOUS_RELEASE_H_

// The release an update follows, read back from its package (-previous):
// verified as `crxverify -archive` verifies a package, and its manifest.json
// taken from the archive as the archive is checked. The package is a
// stranger's input: it is read once, never held whole, and no more of its
// manifest is kept than kMaxPreviousManifestBytes.

#include <cstdint>
#include <string>

#include "crxcore/result.h"
#include "pack/release_manifest.h"

namespace plugseal::pack {

// The most of the previous release's manifest.json that is read: many times
// what any plug-in's manifest takes.
inline constexpr uint64_t kMaxPreviousManifestBytes = uint64_t{8} << 20;

struct PreviousRelease {
  std::string extensionID;  // of its developer's proof
  // What its manifest.json holds; the version is one the browsers take.
  ReleaseManifest manifest;
};

// Reads and verifies the package at `path`, every signature and every rule
// of the archive. Failures, `PATH` as given:
//   "读上一版: <the package's open or read failure>",
//   "-previous PATH 未通过验证: <the verifier's message>",
//   "-previous PATH 里没有 manifest.json",
//   "-previous PATH 的 manifest.json 有 N 字节，超过 8 MiB 的上限",
//   "-previous PATH 的 manifest.json 不能按 JSON 读取（WHERE: WHAT）",
//   "-previous PATH 的 manifest.json 不是 JSON 对象",
//   "-previous PATH 的 manifest.json 里没有浏览器接受的 \"version\"".
Result<PreviousRelease> readPreviousRelease(const std::string& path);

}  // namespace plugseal::pack

#endif  // PACK_PREVIOUS_RELEASE_H_
