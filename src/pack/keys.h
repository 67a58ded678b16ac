#ifndef PACK_KEYS_H_
#define PACK_KEYS_H_

#include <string>
#include <string_view>

#include "crxcore/ec_key.h"
#include "crxcore/result.h"

namespace plugseal::pack {

// The ECDSA P-256 key that identifies one plug-in.
using DeveloperKey = crxcore::EcKey;

// The developer key in the first complete PEM block of a key file's
// contents, SEC1 or PKCS#8 under any label. Messages: "不是合法 PEM",
// "私钥解析失败（既不是 EC PRIVATE KEY 也不是 PKCS#8）", "不是 ECDSA 私钥" and
// "必须是 P-256，实际 <curve>".
Result<DeveloperKey> parseECPriv(ByteView contents);

// True when the developer key comes from standard input: "-", and the
// names of standard input, which cannot be opened where it is a socket (as
// a program started from Node.js gets it).
bool keyFromStandardInput(std::string_view path);

// How a message names where the key came from: "标准输入" for "-", else
// the path.
std::string keySourceName(const std::string& path);

// The contents of the developer key file at `path`, or of standard input
// (keyFromStandardInput), read up to crxcore::kMaxKeyFileBytes. Failure:
// "读私钥: <file error>". The caller clears what it gets.
Result<Bytes> readDeveloperKeyFile(const std::string& path);

// The key file that keygen writes: the SEC1 DER in one PEM block labelled
// "EC PRIVATE KEY".
Result<std::string> encodeKeyFile(const DeveloperKey& key);

}  // namespace plugseal::pack

#endif  // PACK_KEYS_H_
