#ifndef PACK_CRX3_H_
#define PACK_CRX3_H_

#include "crxcore/sha256.h"
#include "pack/keys.h"
#include "pack/result.h"

namespace plugseal {

// The signed header data (field 10000) of a package whose developer key is
// `publicKeyDer`: its crx_id, field 1. Known before the archive is made, so
// that the archive can be hashed into the signing input as it is written
// (crxcore::signingInputHash).
Bytes signedHeaderDataOf(ByteView publicKeyDer);

// The head of a package, the 12-byte preamble and the header, whose archive
// follows it: the header holds the developer's proof (field 3: the public
// key DER and an ECDSA P-256 signature over the signing input, whose
// SHA-256 is `signingInput`) and the signed header data (field 10000).
// `publicKeyDer` is used as given, for the crx_id and in the proof. The
// only failure is the signer's, returned unchanged.
Result<Bytes> signedHead(const crxcore::Sha256Digest& signingInput, ByteView publicKeyDer,
                         const DeveloperKey& key);

}  // namespace plugseal

#endif  // PACK_CRX3_H_
