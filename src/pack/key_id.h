#ifndef PACK_KEY_ID_H_
#define PACK_KEY_ID_H_

// What a key file says about the plug-in it names, without packing: the
// extension ID and the manifest's "key" text, the values pack reports.

#include <string>

#include "crxcore/result.h"

namespace plugseal::pack {

struct KeyIdentity {
  std::string extensionID;
  std::string keyText;  // the public key DER in base64: the manifest's "key"
  Bytes publicKeyDer;
};

// The identity of the key in the file at `path`: a developer key that pack
// reads, or a public key PEM ("-----BEGIN PUBLIC KEY-----") of P-256 or
// RSA (the kind of key a store gives an item). Failures: pack's
// "读私钥: <file error>" and "解析私钥: <key error>", and for a public key of
// another kind "解析公钥: 必须是 P-256 或 RSA 公钥，实际 <algorithm>".
Result<KeyIdentity> identifyKey(const std::string& path);

}  // namespace plugseal::pack

#endif  // PACK_KEY_ID_H_
