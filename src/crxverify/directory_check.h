#ifndef CRXVERIFY_DIRECTORY_CHECK_H_
#define CRXVERIFY_DIRECTORY_CHECK_H_

#include <cstdint>

#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace crxverify::zip {

// Checks a central directory as a whole, before any entry's data is read:
// `entryCount` headers fill it exactly; each entry is stored or
// DEFLATE-compressed and not encrypted, its sizes can be true (stored: the
// same; DEFLATE: at most about 1032 times larger), a folder entry ("a/") is
// empty, and
// its name is safe to unpack (not absolute, no drive, no "", "." or ".."
// element between "/" or "\", no NUL); no two entries share a name; and no
// name is a file that another entry has as a folder ("a" and "a/b").
// Failures, of the bad-format kind: "归档不是合法的 zip: 中央目录第 N 项无效",
// "... 中央目录大小不符", and "归档条目 "NAME" 的名字不安全", "... 已加密",
// "... 的压缩方式不支持", "... 的大小不符", "... 的大小不可能", "... 是目录，却有内容",
// "... 出现了不止一次",
// "... 与 "OTHER" 冲突：一个是文件，另一个在它下面".
Result<void> checkDirectory(crxcore::ByteView directory, uint64_t entryCount);

// True when `name` could not be unpacked safely inside a folder.
bool isUnsafeName(std::string_view name);

}  // namespace crxverify::zip

#endif  // CRXVERIFY_DIRECTORY_CHECK_H_
