/*
 * Starts a program in a child process with chosen input, limits, user and environment, waits for
 * it, and returns its status and output. Input from memory comes from a second child, the feeder,
 * while output goes to files that are read after the program has ended. Setup in the child follows
 * a strict order, as each step can take away what a later one would need.
 */
#include "tests/support/process.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>

#include "tests/support/temp_dir.h"

namespace testing_support {
namespace {

std::string wineLoader() {
  const char* wine = std::getenv("PLUGSEAL_TEST_WINE");
  return wine != nullptr ? wine : "/usr/lib/wine/wine64";
}

// A run's standard input until the program has started: the descriptor it
// gets (-1: the test's own), and the process that fills a pipe or a socket,
// so that neither side waits on the other; a program that stops reading
// early ends only that process.
struct Input {
  int programEnd = -1;
  pid_t feeder = -1;
};

// One write may take less than it is given, so the loop goes on from where the last one stopped,
// and ends at an error.
void feed(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<size_t>(n);
  }
}

Input prepareInput(const RunOptions& options) {
  if (options.inputKind == InputKind::kInherited) return {};
  if (options.inputKind == InputKind::kFile) {
    const std::string& path = options.input;
    // The file is opened before the child changes folder, so a relative name is resolved here: cwd
    // "/w" and input "in.txt" give "/w/in.txt".
    const bool relative = !path.starts_with('/') && !options.cwd.empty();
    const int fd =
        ::open((relative ? options.cwd + "/" + path : path).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) std::abort();
    return {fd};
  }
  int ends[2];
  const int made = options.inputKind == InputKind::kSocket
                       ? ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends)
                       : ::pipe2(ends, O_CLOEXEC);
  if (made != 0) std::abort();
  // Each process closes the end it does not use. The reader sees the end of input only when no
  // writer is left, and the feeder's write fails only when no reader is left.
  const pid_t feeder = fork();
  if (feeder == 0) {
    ::close(ends[0]);
    feed(ends[1], options.input);
    _exit(0);
  }
  ::close(ends[1]);
  return {ends[0], feeder};
}

}  // namespace

RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const RunOptions& options) {
  const bool windowsProgram = binary.ends_with(".exe");
  TempDir capture;
  const std::string outPath = capture / "stdout";
  const std::string errPath = capture / "stderr";
  const Input input = prepareInput(options);
  const pid_t pid = fork();
  if (pid == 0) {
    // dup2 clears close-on-exec on the copy, so descriptor 0 survives execve while the original is
    // closed by it.
    if (input.programEnd >= 0 && dup2(input.programEnd, 0) < 0) _exit(127);
    // Opened before the user is switched, so an unprivileged program can write to files it could
    // not open itself. Files, unlike pipes, never fill up while the parent only waits.
    const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    // The program starts with the standard descriptors alone, as from a shell.
    ::close(out);
    ::close(err);
    if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0) _exit(127);
    // Groups go first and the user last: after setuid the process may no longer change its groups.
    if (options.unprivileged && getuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
      _exit(127);
    }
    // A negative value leaves the limit as inherited. Soft and hard limit are set alike, so an
    // unprivileged program cannot raise it again.
    const auto limit = [](int resource, long long value) {
      const rlimit r{static_cast<rlim_t>(value), static_cast<rlim_t>(value)};
      if (value >= 0 && setrlimit(resource, &r) != 0) _exit(127);
    };
    limit(RLIMIT_FSIZE, options.fileSizeLimit);
    limit(RLIMIT_NPROC, options.processLimit);
    limit(RLIMIT_NOFILE, options.openFileLimit);
    // The alarm outlives exec and ends a program that hangs.
    if (options.timeoutSeconds > 0) alarm(options.timeoutSeconds);
    std::vector<char*> argv;
    // Has to live until execve, because argv holds a pointer into it.
    const std::string wine = windowsProgram ? wineLoader() : "";
    if (windowsProgram) argv.push_back(const_cast<char*>(wine.c_str()));
    argv.push_back(const_cast<char*>(binary.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    // The entries of options.env replace those of the same name.
    const auto overridden = [&](std::string_view entry) {
      // The "=" is part of the compared name, so an override of PATH leaves PATHEXT alone.
      const std::string_view name = entry.substr(0, entry.find('=') + 1);
      return std::ranges::any_of(options.env,
                                 [&](const std::string& e) { return e.starts_with(name); });
    };
    std::vector<char*> envp;
    for (char** e = environ; *e != nullptr; ++e) {
      if (!overridden(*e)) envp.push_back(*e);
    }
    for (const std::string& e : options.env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    execve(argv[0], argv.data(), envp.data());
    // Reached only when execve failed; a refused access gets a status of its own.
    _exit(errno == EACCES ? kUnreachableStatus : 127);
  }
  // Without this the parent would remain a reader, and a feeder stuck on a full pipe would never
  // end, nor would the wait for it below.
  if (input.programEnd >= 0) ::close(input.programEnd);
  int wstatus = 0;
  waitpid(pid, &wstatus, 0);
  if (input.feeder > 0) waitpid(input.feeder, nullptr, 0);
  RunResult result;
  // A program ended by a signal, such as the alarm's, gives -1.
  result.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
  result.out = readText(outPath);
  result.err = readText(errPath);
  return result;
}

RunResult run(const std::string& binary, const std::vector<std::string>& args,
              const std::string& cwd) {
  return run(binary, args, RunOptions{.cwd = cwd});
}

bool runningAsRoot() { return getuid() == 0; }

void giveToNobody(const std::string& path) {
  // Only root can give files away; for other users this does nothing.
  if (!runningAsRoot()) return;
  if (lchown(path.c_str(), kNobody, kNobody) != 0) std::abort();
  // symlink_status does not follow links, so for a link only the link itself changes owner, not
  // the tree it points to.
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(path))) return;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
    if (lchown(entry.path().c_str(), kNobody, kNobody) != 0) std::abort();
  }
}

}  // namespace testing_support
