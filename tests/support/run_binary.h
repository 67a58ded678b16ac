#ifndef TESTS_SUPPORT_RUN_BINARY_H_
#define TESTS_SUPPORT_RUN_BINARY_H_

// Runs the built programs, for the end-to-end tests.

#include <string>
#include <vector>

#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace testing_support {

// The programs under test: build/plugseal and build/crxverify or, when the
// environment names a folder of Windows programs (PLUGSEAL_TEST_WINDOWS_DIR,
// as `make test-windows` does), plugseal.exe and crxverify.exe from it,
// which run() starts through wine.
std::string plugsealProgram();
std::string crxverifyProgram();
bool testingWindowsPrograms();

// Runs the programs under test.
RunResult runCrxverify(const std::vector<std::string>& args, const std::string& cwd = "");
RunResult runPlugseal(const std::vector<std::string>& args, const RunOptions& options);
RunResult runPlugseal(const std::vector<std::string>& args, const std::string& cwd = "");

}  // namespace testing_support

#endif  // TESTS_SUPPORT_RUN_BINARY_H_
