#ifndef PACK_PACK_H_
#define PACK_PACK_H_

// The pack pipeline as one call: from the command's options to the package
// file on disk. It prints nothing and never ends the process; the command
// shows what it returns.

#include <optional>
#include <string>
#include <vector>

#include "crxcore/byte_progress.h"
#include "crxcore/result.h"
#include "pack/exclude.h"
#include "pack/warning.h"

namespace plugseal::pack {

struct PackRequest {
  std::string dir;           // the plug-in source directory, as typed
  std::string key;           // the developer key file; "-" (or /dev/stdin): standard input
  std::string out;           // the package file to write
  std::string publisherPem;  // the publisher key file; empty: no publisher proof
  std::string zipOut;     // also the store zip: the archive less the manifest's "key"; empty: none
  std::string updateXml;  // also an update manifest; empty: none
  std::string codebase;   // the package's URL in the update manifest
  ExcludeRules exclusions;  // what the user leaves out
  std::string setVersion;   // the packed manifest's "version"; empty: as in the source
  std::string previous;     // the release before this one, to check the update against
  bool strict = false;      // a warning withholds every output
  // When set, counts the source files' bytes as they go into the archive,
  // and their total, counted on a thread of its own, for a progress line.
  crxcore::ByteProgress* progress = nullptr;
};

struct PackedPlugin {
  std::string extensionID;
  std::string keyText;  // the public key DER in base64: the manifest's "key"
  Bytes publicKeyDer;
  std::vector<PackWarning> warnings;  // in walk order, then those against -previous
  // The previous release's "version", when there is one.
  std::optional<std::string> previousVersion = {};
  // True when the request is strict and there are warnings: nothing was
  // written.
  bool withheld = false;
};

// Reads and parses the developer key, collects the source files (never the
// key files given, nor those the exclusions leave out), writes the key text
// (and request.setVersion as "version") into the top-level manifest.json,
// builds the archive, signs the package, adds the publisher proof when a
// publisher key is given, and writes the package to request.out, with the
// store zip (the archive with manifest.json less its top-level "key" when
// it is a JSON object, else as packed) and the update manifest when they
// are asked for, only once every
// step before succeeded; a strict request that warned stops before signing,
// with `withheld` set. With request.previous, the update is first checked
// against the release in that package: it must verify and have the
// developer key's extension ID; a version not higher, a changed
// "manifest_version" and new permissions are warnings (updateWarnings),
// after the walk's. The package and the zip are put in place together
// (both or neither, unless the process is killed between the two renames),
// the update manifest after them.
// Failures, in that order:
//   "读私钥: <file error>", "解析私钥: <key error>", a public key encoder's,
//   "-OPTION PATH 指向开发者私钥 KEY，拒绝覆盖" and the same for "平台私钥",
//   "-OPTION PATH 与标准输出是同一个文件，拒绝覆盖" and "-OPTION PATH 与标准输出是同一个
//   管道，拒绝写入" (an output where the summary goes),
//   "-OPTION PATH 与 -OTHER PATH 是同一个文件，拒绝覆盖" (two outputs, also
//   through symbolic links to files yet to be made),
//   readPreviousRelease's, "-previous OLD 的扩展 ID 是 X，-key KEY 的是 Y，不是同一个插件",
//   walkDirFiles's, "DIR 下没有 manifest.json",
//   "MANIFEST 不是 JSON 对象，无法按 -set-version 写入 \"version\"" and
//   "MANIFEST 不能按 JSON 读取（WHERE: WHAT），无法按 -set-version 写入
//   \"version\"",
//   "-OPTION PATH 指向要打包的源文件 PATH，拒绝覆盖",
//   announcedVersion's (manifest.json not JSON, without a string "version"
//   or with one the browsers do not take), the update manifest's, the
//   archive's, the signer's, "读 publisher pem: ...",
//   "解析 publisher pem: ...", "追加 publisher proof: ...", and the file
//   writes'.
Result<PackedPlugin> packPlugin(const PackRequest& request);

}  // namespace plugseal::pack

#endif  // PACK_PACK_H_
