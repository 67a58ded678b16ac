#ifndef TESTS_SUPPORT_BUILD_ZIP_H_
#define TESTS_SUPPORT_BUILD_ZIP_H_

// A whole archive in memory from a map of files, for tests that compare
// what the archive builder makes with what they expect.

#include <string>
#include <unordered_map>

#include "crxcore/result.h"
#include "zip/writer.h"

namespace testing_support {

// The files of an archive: entry name -> contents.
using ZipFiles = std::unordered_map<std::string, plugseal::Bytes>;

// The zip archive of `files`: one raw DEFLATE (level 5) entry per file in
// ascending byte order of the keys, each followed by a data descriptor,
// then the central directory, the zip64 end records when the counts,
// sizes or offsets need them, and the end record. No timestamps,
// attributes, comments or directory entries, so the same map always gives
// the same bytes. Files bigger than kZipPartBytes are compressed in parts.
// Fails on a key longer than 65,535 bytes: "文件名过长（N 字节，最多 65535）: KEY".
plugseal::Result<plugseal::Bytes> buildZip(const ZipFiles& files,
                                           const plugseal::zip::ZipOptions& options = {});

}  // namespace testing_support

#endif  // TESTS_SUPPORT_BUILD_ZIP_H_
