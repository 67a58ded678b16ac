#ifndef TESTS_SUPPORT_PROCESS_H_
#define TESTS_SUPPORT_PROCESS_H_

// Runs a program and captures what it printed (POSIX systems).

#include <string>
#include <vector>

namespace testing_support {

struct RunResult {
  int status = -1;  // exit status; -1 when the process did not exit normally
  std::string out;
  std::string err;
};

// What a program's standard input is.
enum class InputKind {
  kInherited,  // the test's own
  kPipe,       // a pipe that holds RunOptions::input and then ends
  kSocket,     // the same through a socket, as Node.js connects a child's
  kFile,       // the file at the path RunOptions::input (relative to cwd)
};

// Where and how a program runs.
struct RunOptions {
  std::string cwd = {};               // the current directory when empty
  long long fileSizeLimit = -1;       // RLIMIT_FSIZE in bytes; -1 for none
  long long processLimit = -1;        // RLIMIT_NPROC; -1 for none
  long long openFileLimit = -1;       // RLIMIT_NOFILE; -1 for none
  std::vector<std::string> env = {};  // "NAME=value": set in the environment
  bool unprivileged = false;          // when the tests run as root, run as kNobody
  unsigned timeoutSeconds = 0;        // past this the run is killed (status -1); 0: never
  InputKind inputKind = InputKind::kInherited;
  std::string input = {};  // what the pipe or socket holds, or the file's path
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

// Runs `binary` with `args` (without the program name); a Windows program
// (".exe") through wine ($PLUGSEAL_TEST_WINE, or /usr/lib/wine/wine64).
RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const RunOptions& options);
RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd = "");

}  // namespace testing_support

#endif  // TESTS_SUPPORT_PROCESS_H_
