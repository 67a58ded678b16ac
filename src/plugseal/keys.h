#ifndef PLUGSEAL_KEYS_H_
#define PLUGSEAL_KEYS_H_

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "crxverify/ec_key.h"
#include "plugseal/result.h"

namespace plugseal {

// The ECDSA P-256 key that identifies one plug-in.
using DeveloperKey = crxverify::EcKey;

// The first 16 bytes of SHA-256 over the public key DER: the package's
// crx_id and, in letters, the extension ID.
using CrxId = std::array<uint8_t, 16>;

// The developer key in the first complete PEM block of a key file's
// contents, SEC1 or PKCS#8 under any label. Messages: "不是合法 PEM",
// "私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）", "不是 ECDSA 私钥" and
// "必须是 P-256，实际 <curve>".
Result<DeveloperKey> parseECPriv(std::span<const uint8_t> contents);

// The key file that keygen writes: the SEC1 DER in one PEM block labelled
// "EC PRIVATE KEY".
Result<std::string> encodeKeyFile(const DeveloperKey& key);

CrxId crxIdOf(std::span<const uint8_t> publicKeyDer);

// Two letters from "a" to "p" per byte, high half first.
std::string deriveID(std::span<const uint8_t> bytes);

// The 32-letter extension ID of a public key DER.
std::string extensionIdOf(std::span<const uint8_t> publicKeyDer);

}  // namespace plugseal

#endif  // PLUGSEAL_KEYS_H_
