#ifndef PLATFORM_DIR_POSIX_H_
#define PLATFORM_DIR_POSIX_H_

// What the POSIX ways of opening files share.

#include <fcntl.h>

#include <string>

#include "crxcore/result.h"
#include "platform/dir_entries.h"

namespace plugseal::platform {

// O_NONBLOCK keeps the open of a pipe from waiting for a writer; it does
// nothing to reads of a regular file, the only kind that is read.
inline constexpr int kOpenForReadingFlags = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// The file that an open with kOpenForReadingFlags gave (`fd` < 0, with
// errno set, when it failed), looked at as openForReadingIn does.
Result<OpenedFile> checkOpened(UniqueFd fd, const std::string& path);

// Opens the file at `path` (links followed) for reading when it is a
// regular file with no other name: the file that replacing `path` would
// free. Anything else is left unopened, and the result is then negative.
UniqueFd openFreedByReplace(const std::string& path);

}  // namespace plugseal::platform

#endif  // PLATFORM_DIR_POSIX_H_
