#ifndef PACK_UPDATE_MANIFEST_H_
#define PACK_UPDATE_MANIFEST_H_

#include <optional>
#include <string>
#include <string_view>

#include "crxcore/result.h"

namespace plugseal::pack {

// The update manifest that browsers fetch to update a plug-in hosted
// outside a store: one app, the extension ID, whose update check names the
// package's URL and its version:
//
//   <?xml version='1.0' encoding='UTF-8'?>
//   <gupdate xmlns='http://www.google.com/update2/response' protocol='2.0'>
//     <app appid='ID'>
//       <updatecheck codebase='URL' version='VERSION' />
//     </app>
//   </gupdate>
//
// The values are escaped for XML attributes. Fails when one is not UTF-8
// or holds a character that XML 1.0 cannot carry (a control character,
// U+FFFE, U+FFFF): "更新清单里的值不是有效的 UTF-8: VALUE",
// "更新清单里的值含有 XML 不能容纳的字符 U+XXXX: VALUE".
Result<std::string> updateManifestXml(std::string_view extensionID, std::string_view codebase,
                                      std::string_view version);

// Why `codebase` cannot be the package's URL in an update manifest, or
// nullopt when it can. It must be valid UTF-8 ("不是有效的 UTF-8"), hold no
// character that XML 1.0 cannot carry ("含有 XML 不能容纳的字符 U+XXXX"),
// and be an absolute http or https URL: the scheme in any case, "://", a
// host, and no blank or control character ("必须是以 http:// 或 https://
// 开头的完整网址").
std::optional<std::string> codebaseProblem(std::string_view codebase);

// The version that an update manifest announces for a plug-in whose
// manifest.json, at `path` (for messages), reads as JSON unless `notJson`
// says why not (readJson's message), and holds the string "version"
// `version` as packed: it must be in the browsers' version format
// (isExtensionVersion). Failures, each ending "，无法写出更新清单":
//   "PATH 不能按 JSON 读取（第 L 行第 C 列: WHAT）…",
//   "PATH 里没有字符串 \"version\"…",
//   "PATH 的 \"version\" 是 \"VALUE\"，不是浏览器接受的版本号（一到四个以 . 分隔的
//   0 到 65535 的整数，不带前导零）…", with the value as a JSON string.
Result<std::string> announcedVersion(const std::string& path,
                                     const std::optional<std::string>& notJson,
                                     const std::optional<std::string>& version);

}  // namespace plugseal::pack

#endif  // PACK_UPDATE_MANIFEST_H_
