/*
 * Forks and executes a program with stdout and stderr redirected into two files of a temporary
 * directory, then waits for it and returns its status with both texts. The shorter overloads only
 * fill in options or the binary and end in the same call. Files, unlike pipes, cannot fill up and
 * stall the child while the parent waits.
 */
#include "run_binary.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace testing_support {

RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const RunOptions& options) {
  TempDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // _exit skips the exit handlers and stdio buffers inherited from the parent; the caller sees a
    // failed setup as status 127.
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // Set after the fork, so it binds only the child; the captured stdout and stderr files count
    // against it too.
    if (options.fileSizeLimit >= 0) {
      const rlimit limit{static_cast<rlim_t>(options.fileSizeLimit),
                         static_cast<rlim_t>(options.fileSizeLimit)};
      if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    }
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(binary.c_str(), argv.data());
    _exit(127);
  }
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  RunResult result;
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  // Must follow waitpid, when the output is complete, and precede the return, when capture deletes
  // both files.
  result.out = readText(outPath);
  result.err = readText(errPath);
  return result;
}

RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd) {
  return run(binary, args, RunOptions{.cwd = cwd});
}

RunResult runPlugseal(const std::vector<std::string>& args, const RunOptions& options) {
  return run(PLUGSEAL_BINARY, args, options);
}

RunResult runPlugseal(const std::vector<std::string>& args, const std::string& cwd) {
  return run(PLUGSEAL_BINARY, args, RunOptions{.cwd = cwd});
}

TempDir::TempDir() {
  std::string pattern = (std::filesystem::temp_directory_path() / "plugseal-test-XXXXXX").string();
  // mkdtemp replaces the X's inside pattern itself.
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all reports failures without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  // A file that cannot be opened yields an empty string, just like an empty one.
  text << in.rdbuf();
  return text.str();
}

void writeText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

}  // namespace testing_support
