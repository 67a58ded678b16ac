#ifndef PLATFORM_WINDOWS_ERRORS_H_
#define PLATFORM_WINDOWS_ERRORS_H_

// Windows error codes as errno values, so that a failure reads as it does
// on other systems: "OP PATH: " and the C library's text.

#include <windows.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "crxcore/result.h"

namespace plugseal::platform {

// The errno value for a Windows error code; `otherwise` for a code with
// no counterpart.
int errnoOf(DWORD error, int otherwise = EIO);

// fileError(op, path) for the calling thread's last Windows error.
Failure lastError(std::string_view op, const std::string& path, int otherwise = EIO);

}  // namespace plugseal::platform

#endif  // PLATFORM_WINDOWS_ERRORS_H_
