#include "pack/keys.h"

#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxcore/private_key.h"

namespace plugseal::pack {

Result<DeveloperKey> parseECPriv(ByteView contents) {
  return crxcore::readPrivateKeyPem(contents, crxcore::KeyRole::kDeveloper);
}

Result<std::string> encodeKeyFile(const DeveloperKey& key) {
  auto der = key.sec1Der();
  if (!der) return der.error();
  const crxcore::ClearOnExit clearDer(*der);  // the DER holds the private scalar
  return crxcore::encodePem("EC PRIVATE KEY", *der);
}

}  // namespace plugseal::pack
