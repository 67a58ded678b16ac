#include "pack/keygen.h"

#include "crxcore/crx_format.h"
#include "crxcore/openssl_util.h"
#include "pack/keys.h"
#include "platform/file_io.h"

namespace plugseal::pack {

using platform::FileAccess;
using platform::writeFile;

Result<std::string> makeKeyFile(const std::string& out) {
  const Result<DeveloperKey> key = DeveloperKey::generate();
  if (!key) return key.error();
  Result<std::string> pem = encodeKeyFile(*key);
  if (!pem) return pem.error();
  const crxcore::ClearOnExit clearPem(*pem);
  const ByteView contents = crxcore::asBytes(*pem);
  if (auto written = writeFile(out, {&contents, 1}, FileAccess::kOwnerOnly); !written) {
    return written.error().withContext("写私钥");
  }
  const Result<Bytes> publicKeyDer = key->publicKeyDer();
  if (!publicKeyDer) return publicKeyDer.error();
  return crxcore::extensionIDOf(*publicKeyDer);
}

}  // namespace plugseal::pack
