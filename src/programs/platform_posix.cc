/*
 * Implements the platform calls for POSIX systems, passing arguments and output through as plain
 * bytes.
 */
#include <unistd.h>

#include <csignal>

#include "programs/platform.h"

namespace plugseal::programs {

std::vector<std::string> programArguments(int argc, char** argv) { return {argv, argv + argc}; }

void writeStream(std::FILE* stream, std::string_view text) {
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

bool stderrShowsProgressLines() { return isatty(STDERR_FILENO) == 1; }

void setUpSignals(bool ignoreBrokenPipe) {
  // Ignored, the signal no longer ends the process, and the write fails with EFBIG instead.
  std::signal(SIGXFSZ, SIG_IGN);
  if (ignoreBrokenPipe) std::signal(SIGPIPE, SIG_IGN);
}

}  // namespace plugseal::programs
