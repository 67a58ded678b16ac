#ifndef TESTS_RUN_BINARY_H_
#define TESTS_RUN_BINARY_H_

// Runs the built plugseal binary and captures what it printed.

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// Where and how a program runs.
struct RunOptions {
  std::string cwd = {};               // the current directory when empty
  long long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes; -1 for none
  long long processLimit = -1;        // RLIMIT_NPROC; -1 for none
  std::vector<std::string> env = {};  // "NAME=value": set in the environment
  bool unprivileged = false;          // when the tests run as root, run as kNobody
  unsigned timeoutSeconds = 0;        // past this the run is killed (status -1); 0: never
};

// The user and group an unprivileged run gets when the tests run as root.
inline constexpr unsigned kNobody = 65534;

// The status of a run whose program could not be started as kNobody (the
// binary lies where that user cannot reach it).
inline constexpr int kUnreachableStatus = 126;

// True when the tests run as root, so that files can be given to kNobody.
bool runningAsRoot();

// Gives `path` and everything under it to kNobody, when running as root.
void giveToNobody(const std::string& path);

// The programs under test: build/plugseal and build/crxverify or, when the
// environment names a folder of Windows programs (PLUGSEAL_TEST_WINDOWS_DIR,
// as `make test-windows` does), plugseal.exe and crxverify.exe from it,
// which run() starts through wine.
std::string plugsealProgram();
std::string crxverifyProgram();
bool testingWindowsPrograms();

// Runs `binary` with `args` (without the program name); a Windows program
// (".exe") through wine ($PLUGSEAL_TEST_WINE, or /usr/lib/wine/wine64).
RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const RunOptions& options);
RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd = "");

// Runs the programs under test.
RunResult runCrxverify(const std::vector<std::string>& args, const std::string& cwd = "");
RunResult runPlugseal(const std::vector<std::string>& args, const RunOptions& options);
RunResult runPlugseal(const std::vector<std::string>& args, const std::string& cwd = "");

// A fresh directory under the system's temporary folder, removed with all
// its contents when the object goes.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readText(const std::string& path);
void writeText(const std::string& path, const std::string& text);

// The names in a directory, sorted.
std::vector<std::string> namesIn(const std::string& dir);

}  // namespace testing_support

#endif  // TESTS_RUN_BINARY_H_
