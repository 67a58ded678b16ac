#ifndef TESTS_SOURCE_FILES_H_
#define TESTS_SOURCE_FILES_H_

// A plug-in's packable files in one map, as the archive builder takes them:
// what pack collects, gathered for tests that build the archive themselves.

#include <string>

#include "crxcore/result.h"
#include "zip/writer.h"

namespace testing_support {

// Every file walkDirFiles collects under `dir`: key -> contents.
plugseal::Result<plugseal::ZipFiles> readDirFiles(const std::string& dir);

}  // namespace testing_support

#endif  // TESTS_SOURCE_FILES_H_
