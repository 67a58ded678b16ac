#ifndef PROGRAMS_PLATFORM_H_
#define PROGRAMS_PLATFORM_H_

// What the programs need of the system they run on: their arguments as
// UTF-8, the standard streams as bytes, and the process set up so that no
// signal ends it halfway. platform_posix.cc and platform_win.cc implement it.

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace plugseal::programs {

// The command line as UTF-8 texts, the program's name first.
std::vector<std::string> programArguments(int argc, char** argv);

// Writes `text` (UTF-8) to `stream` and flushes it. A pipe or a file gets
// the bytes as they are; a console shows the characters.
void writeStream(std::FILE* stream, std::string_view text);

// True when standard error is a terminal that takes a line rewritten in
// place: a carriage return, then "\x1b[K" to erase to the end of the line.
bool stderrShowsProgressLines();

// Past a file-size limit a write fails and is reported like any other;
// with `ignoreBrokenPipe`, a reader that went away loses the output without
// ending the process.
void setUpSignals(bool ignoreBrokenPipe);

}  // namespace plugseal::programs

#endif  // PROGRAMS_PLATFORM_H_
