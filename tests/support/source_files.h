#ifndef TESTS_SUPPORT_SOURCE_FILES_H_
#define TESTS_SUPPORT_SOURCE_FILES_H_

// A plug-in's packable files in one map, as the archive builder takes them:
// what pack collects, gathered for tests that build the archive themselves.

#include <string>

#include "crxcore/result.h"
#include "tests/support/build_zip.h"

namespace testing_support {

// Every file walkDirFiles collects under `dir`: key -> contents; with
// `readAhead`, as a walk that reads small files in batches hands them on.
plugseal::Result<ZipFiles> readDirFiles(const std::string& dir, bool readAhead = false);

}  // namespace testing_support

#endif  // TESTS_SUPPORT_SOURCE_FILES_H_
