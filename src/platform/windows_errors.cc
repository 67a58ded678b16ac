/*
 * Maps Windows error codes to errno values, several codes sharing one value, and builds failures
 * from the result.
 */
#include "platform/windows_errors.h"

#include "platform/file_io.h"

namespace plugseal::platform {

int errnoOf(DWORD error, int otherwise) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
    case ERROR_WRITE_PROTECT:
      return EACCES;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return ENOSPC;
    case ERROR_DIRECTORY:
      return ENOTDIR;
    case ERROR_DIR_NOT_EMPTY:
      return ENOTEMPTY;
    case ERROR_TOO_MANY_OPEN_FILES:
      return EMFILE;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return otherwise;
  }
}

Failure lastError(std::string_view op, const std::string& path, int otherwise) {
  // GetLastError is read first because a later system call could replace the code. The result is
  // handed over through errno, so the caller's errno is overwritten.
  errno = errnoOf(GetLastError(), otherwise);
  return fileError(op, path);
}

}  // namespace plugseal::platform
