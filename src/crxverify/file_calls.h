#ifndef CRXVERIFY_FILE_CALLS_H_
#define CRXVERIFY_FILE_CALLS_H_

// The few file calls that the package sources make, as each system spells
// them. A count of bytes is negative on failure, with errno set.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "crxcore/result.h"

namespace crxverify {

int openForReading(const std::string& path);
// Reads by position; only one thread at a time reads a file.
ptrdiff_t readAt(int fd, uint8_t* data, size_t size, uint64_t offset);
ptrdiff_t readNext(int fd, uint8_t* data, size_t size);
ptrdiff_t writeNext(int fd, const uint8_t* data, size_t size);
void closeFile(int fd);
// Whether `fd` is a regular file, and then its size.
bool regularFileSize(int fd, uint64_t& size);

// The folder for temporary files: /tmp, or the one the system names (on
// Windows). No environment variable is read for it.
std::string temporaryFolder();

// A file in `folder` without a name, or whose name goes before this
// returns, so that it goes with its descriptor and never outlives the run.
int openTemporary(const std::string& folder);

// "OP PATH: reason" for the errno of the call that failed.
Failure fileFailure(std::string_view op, const std::string& path);

}  // namespace crxverify

#endif  // CRXVERIFY_FILE_CALLS_H_
