#include "plugseal/keys.h"

#include <algorithm>
#include <string_view>

#include "crxverify/nibble_text.h"
#include "crxverify/openssl_util.h"
#include "crxverify/pem.h"
#include "crxverify/sha256.h"
#include "plugseal/bytes.h"

namespace plugseal {

Result<DeveloperKey> parseECPriv(std::span<const uint8_t> contents) {
  const std::string_view text(reinterpret_cast<const char*>(contents.data()), contents.size());
  auto body = crxverify::firstPemBlock(text);
  if (!body) return fail("不是合法 PEM");
  const crxverify::ClearOnExit clearBody(*body);
  auto key = DeveloperKey::decode(*body);
  if (key) return std::move(*key);
  using Problem = crxverify::KeyDecodeError::Problem;
  switch (key.error().problem) {
    case Problem::kNotEcdsa:
      return fail("不是 ECDSA 私钥");
    case Problem::kWrongCurve:
      return fail("必须是 P-256，实际 " + key.error().curve);
    case Problem::kUndecodable:
      break;
  }
  return fail("私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）");
}

Result<std::string> encodeKeyFile(const DeveloperKey& key) {
  auto der = key.sec1Der();
  if (!der) return std::unexpected(der.error());
  const crxverify::ClearOnExit clearDer(*der);  // the DER holds the private scalar
  return crxverify::encodePem("EC PRIVATE KEY", *der);
}

CrxId crxIdOf(std::span<const uint8_t> publicKeyDer) {
  const crxverify::Sha256Digest digest = crxverify::sha256(publicKeyDer);
  CrxId id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

std::string deriveID(std::span<const uint8_t> bytes) {
  return crxverify::nibbleText(bytes, "abcdefghijklmnop");
}

std::string extensionIdOf(std::span<const uint8_t> publicKeyDer) {
  return deriveID(crxIdOf(publicKeyDer));
}

}  // namespace plugseal
