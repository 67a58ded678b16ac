#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <shellapi.h>

#include "crxcore/windows_text.h"
#include "programs/platform.h"

namespace plugseal::programs {
using crxcore::toUtf8;
using crxcore::toWide;

// The arguments main receives are in the ANSI code page, which cannot hold
// every path; the wide command line can.
std::vector<std::string> programArguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (wide == nullptr) return {argv, argv + argc};
  std::vector<std::string> arguments;
  for (int i = 0; i < count; ++i) arguments.push_back(toUtf8(wide[i]));
  LocalFree(wide);
  return arguments;
}

// A console takes characters, through WriteConsoleW; anything else (a pipe,
// a file) gets the UTF-8 bytes unchanged, with no line-end translation.
void writeStream(std::FILE* stream, std::string_view text) {
  const HANDLE handle = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(stream)));
  DWORD mode = 0;
  if (handle != INVALID_HANDLE_VALUE && GetConsoleMode(handle, &mode)) {
    std::fflush(stream);
    const std::wstring wide = toWide(text);
    DWORD written = 0;
    WriteConsoleW(handle, wide.data(), static_cast<DWORD>(wide.size()), &written, nullptr);
    return;
  }
  _setmode(_fileno(stream), _O_BINARY);
  std::fwrite(text.data(), 1, text.size(), stream);
  std::fflush(stream);
}

// A console takes the escape that erases a line once it is asked to
// process such sequences, which consoles since Windows 10 can.
bool stderrShowsProgressLines() {
  const HANDLE handle = GetStdHandle(STD_ERROR_HANDLE);
  DWORD mode = 0;
  if (handle == INVALID_HANDLE_VALUE || !GetConsoleMode(handle, &mode)) return false;
  return (mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0 ||
         SetConsoleMode(handle, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

// Windows has neither a file-size signal nor a broken-pipe signal: a write
// past a limit or into a closed pipe fails and is reported.
void setUpSignals(bool) {}

}  // namespace plugseal::programs
