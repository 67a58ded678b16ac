#include "platform/file_batch.h"

namespace plugseal::platform {

// Without io_uring, opening files one by one is as good as it gets.
std::unique_ptr<FileBatch> FileBatch::create() { return nullptr; }

}  // namespace plugseal::platform
