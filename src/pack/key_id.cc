#include "pack/key_id.h"

#include <optional>

#include "crxcore/crx_format.h"
#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxcore/private_key.h"
#include "pack/keys.h"

namespace plugseal::pack {
namespace {

KeyIdentity identityOf(Bytes publicKeyDer) {
  return {crxcore::extensionIDOf(publicKeyDer), crxcore::encodeBase64(publicKeyDer),
          std::move(publicKeyDer)};
}

// The public key DER of a developer key, as pack reads one.
Result<Bytes> developerPublicKeyDer(ByteView keyFile) {
  Result<DeveloperKey> key = parseECPriv(keyFile);
  if (!key) return key.error().withContext("解析私钥");
  return key->publicKeyDer();
}

}  // namespace

Result<KeyIdentity> identifyKey(const std::string& path) {
  Result<Bytes> keyFile = readDeveloperKeyFile(path);
  if (!keyFile) return keyFile.error();
  const crxcore::ClearOnExit clearKeyFile(*keyFile);
  if (std::optional<Result<crxcore::PemPublicKey>> publicKey = crxcore::publicKeyOfPem(*keyFile)) {
    if (!*publicKey) return publicKey->error().withContext("解析公钥");
    const std::string& algorithm = (*publicKey)->algorithm;
    if (algorithm != "P-256" && algorithm != "RSA") {
      return Failure("解析公钥: 必须是 P-256 或 RSA 公钥，实际 " + algorithm);
    }
    return identityOf(std::move((*publicKey)->der));
  }
  Result<Bytes> publicKeyDer = developerPublicKeyDer(*keyFile);
  if (!publicKeyDer) return publicKeyDer.error();
  return identityOf(std::move(*publicKeyDer));
}

}  // namespace plugseal::pack
