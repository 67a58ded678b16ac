/*
 * Runs a program under strace with a delay injected into one system call, and polls strace's log
 * to learn when that call has begun. The log, stdout and stderr live in a scratch folder that
 * lasts for the whole run. The callback runs in the test's own process while the traced program is
 * held.
 */
#include "tests/support/held_call.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string_view>
#include <thread>

#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

constexpr const char* kStrace = "/usr/bin/strace";

// How many calls of `call` the strace log shows as begun: strace writes a
// call's name and arguments as it enters, before a delay.
int callsBegun(const std::string& log, const std::string& call) {
  const std::string text = readText(log);
  // With -f and -o each log line starts with a process ID and a space. The space and the
  // parenthesis keep "write" from matching "pwrite64(" or a "resumed" line.
  const std::string needle = " " + call + "(";
  int count = 0;
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    ++count;
  }
  return count;
}

// Starts `command` in `cwd` with its output in the files `out` and `err`.
pid_t start(std::vector<std::string> command, const std::string& cwd, const std::string& out,
            const std::string& err) {
  const pid_t pid = fork();
  if (pid != 0) return pid;
  const int outFd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  const int errFd = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The output files are opened before the change of folder, so relative names would refer to the
  // caller's folder.
  if (outFd < 0 || errFd < 0 || dup2(outFd, 1) < 0 || dup2(errFd, 2) < 0 ||
      ::chdir(cwd.c_str()) != 0) {
    _exit(127);
  }
  for (const std::string& setting : tracedEnvironment()) {
    const size_t equals = setting.find('=');
    ::setenv(setting.substr(0, equals).c_str(), setting.substr(equals + 1).c_str(), 1);
  }
  std::vector<char*> argv;
  // These pointers reach into `command`, which is this function's own copy and can therefore be
  // modified.
  for (std::string& word : command) argv.push_back(word.data());
  argv.push_back(nullptr);
  execv(argv[0], argv.data());
  _exit(127);
}

}  // namespace

std::vector<std::string> tracedEnvironment() {
  const char* options = std::getenv("ASAN_OPTIONS");
  // The caller's options stay in front, and the later setting wins: "a=1" becomes
  // "ASAN_OPTIONS=a=1:detect_leaks=0".
  const std::string kept = options != nullptr && *options != '\0' ? std::string(options) + ":" : "";
  return {"ASAN_OPTIONS=" + kept + "detect_leaks=0"};
}

bool straceWorks() {
  // The file being executable is not enough, as tracing may be forbidden, so a trivial program is
  // traced too.
  return ::access(kStrace, X_OK) == 0 &&
         run(kStrace, {"-qq", "-o", "/dev/null", "/bin/true"}).status == 0;
}

HeldRun runHoldingCall(const std::string& binary, const std::vector<std::string>& args,
                       const std::string& cwd, const std::string& call, int nth, int holdMillis,
                       const std::function<void()>& whileHeld) {
  const TempDir scratch;
  const std::string log = scratch / "strace.log";
  // strace takes the delay in microseconds: 500 ms becomes delay_enter=500000.
  std::vector<std::string> command = {kStrace,
                                      "-f",
                                      "-qq",
                                      "-o",
                                      log,
                                      "-e",
                                      "trace=" + call,
                                      "-e",
                                      "inject=" + call +
                                          ":delay_enter=" + std::to_string(holdMillis * 1000) +
                                          ":when=" + std::to_string(nth),
                                      binary};
  command.insert(command.end(), args.begin(), args.end());
  const pid_t pid = start(command, cwd, scratch / "stdout", scratch / "stderr");
  HeldRun run;
  int status = 0;
  bool ended = false;
  // Waits for the call to begin, for as long as a slow machine may need.
  for (int round = 0; round < 1500 && !run.held; ++round) {
    // This reaps the program, so `ended` must keep the second waitpid below from running and
    // `status` from being lost.
    if (waitpid(pid, &status, WNOHANG) == pid) {
      ended = true;
      break;
    }
    if (callsBegun(log, call) >= nth) {
      // The hold goes on running down meanwhile, so the callback must finish within holdMillis to
      // act before the call is made.
      whileHeld();
      run.held = true;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }
  // When the call was never reached, this still waits for the program's own end, and `held` stays
  // false.
  if (!ended) waitpid(pid, &status, 0);
  // -1 stands for an end by a signal.
  run.result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.result.out = readText(scratch / "stdout");
  run.result.err = readText(scratch / "stderr");
  return run;
}

}  // namespace testing_support
