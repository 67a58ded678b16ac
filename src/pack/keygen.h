#ifndef PACK_KEYGEN_H_
#define PACK_KEYGEN_H_

#include <string>

#include "crxcore/result.h"

namespace plugseal::pack {

// Generates a developer key, writes its key file to `out` (a new file gets
// the permission bits 0600) and returns the extension ID it fixes. Nothing
// is written when generating or encoding the key fails. Failures: the
// generator's and the encoders' messages, and "写私钥: <file error>".
Result<std::string> makeKeyFile(const std::string& out);

}  // namespace plugseal::pack

#endif  // PACK_KEYGEN_H_
