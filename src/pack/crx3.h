#ifndef PACK_CRX3_H_
#define PACK_CRX3_H_

#include <cstdint>
#include <span>

#include "pack/keys.h"
#include "pack/result.h"
#include "pack/zip.h"

namespace plugseal {

// A CRX3 package held in pieces, so that the archive is never copied: the
// file is `head` (the 12-byte preamble and the header) followed by the
// archive's pieces.
struct CrxPackage {
  Bytes head;
  ZipArchive archive;
};

// Wraps `archive` in a package whose header holds the developer's proof
// (field 3: the public key DER and an ECDSA P-256 signature over the
// signing input) and the signed header data (field 10000: the crx_id).
// `publicKeyDer` is used as given, for the crx_id and in the proof. The
// only failure is the signer's, returned unchanged.
Result<CrxPackage> signCRX3(ZipArchive archive, ByteView publicKeyDer, const DeveloperKey& key);

}  // namespace plugseal

#endif  // PACK_CRX3_H_
