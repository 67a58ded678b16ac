/*
 * Picks the programs that the tests drive, the native builds or the Windows ones, and starts them
 * through run(). The environment variable is read again on each call, so a change to it takes
 * effect with the next run.
 */
#include "tests/support/run_binary.h"

#include <cstdlib>

namespace testing_support {

bool testingWindowsPrograms() { return std::getenv("PLUGSEAL_TEST_WINDOWS_DIR") != nullptr; }

std::string plugsealProgram() {
  const char* windows = std::getenv("PLUGSEAL_TEST_WINDOWS_DIR");
  return windows != nullptr ? std::string(windows) + "/plugseal.exe" : PLUGSEAL_BINARY;
}

std::string crxverifyProgram() {
  const char* windows = std::getenv("PLUGSEAL_TEST_WINDOWS_DIR");
  return windows != nullptr ? std::string(windows) + "/crxverify.exe" : CRXVERIFY_BINARY;
}

RunResult runPlugseal(const std::vector<std::string>& args, const RunOptions& options) {
  return run(plugsealProgram(), args, options);
}

RunResult runPlugseal(const std::vector<std::string>& args, const std::string& cwd) {
  // The other options keep their defaults: inherited input, no limits, no timeout.
  return run(plugsealProgram(), args, RunOptions{.cwd = cwd});
}

RunResult runCrxverify(const std::vector<std::string>& args, const std::string& cwd) {
  return run(crxverifyProgram(), args, RunOptions{.cwd = cwd});
}

}  // namespace testing_support
