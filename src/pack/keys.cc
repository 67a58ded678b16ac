#include "pack/keys.h"

#include "crxcore/openssl_util.h"
#include "crxcore/pem.h"
#include "crxcore/private_key.h"
#include "platform/file_io.h"

namespace plugseal::pack {

Result<DeveloperKey> parseECPriv(ByteView contents) {
  return crxcore::readPrivateKeyPem(contents, crxcore::KeyRole::kDeveloper);
}

bool keyFromStandardInput(std::string_view path) {
  return path == "-" || path == "/dev/stdin" || path == "/dev/fd/0";
}

std::string keySourceName(const std::string& path) { return path == "-" ? "标准输入" : path; }

Result<Bytes> readDeveloperKeyFile(const std::string& path) {
  Result<Bytes> keyFile =
      keyFromStandardInput(path)
          ? platform::readStandardInput(keySourceName(path), crxcore::kMaxKeyFileBytes)
          : platform::readFile(path, crxcore::kMaxKeyFileBytes);
  if (!keyFile) return keyFile.error().withContext("读私钥");
  return keyFile;
}

Result<std::string> encodeKeyFile(const DeveloperKey& key) {
  auto der = key.sec1Der();
  if (!der) return der.error();
  const crxcore::ClearOnExit clearDer(*der);  // the DER holds the private scalar
  return crxcore::encodePem("EC PRIVATE KEY", *der);
}

}  // namespace plugseal::pack
