#ifndef CRXVERIFY_ZIP_CHECK_H_
#define CRXVERIFY_ZIP_CHECK_H_

#include "crxcore/bytes.h"
#include "crxcore/result.h"

namespace crxverify {

// Checks that `archive` is a well-formed zip file that is safe to unpack:
// an end record (and the zip64 records where they are used) closes it, the
// central directory lies inside it, every entry has a matching local
// header, is stored or DEFLATE-compressed, unencrypted, and inflates to
// exactly its recorded size and CRC-32, and its data descriptor, when it
// has one, agrees. No entry name is absolute or holds a ".." element.
// Fails with a message that names the problem and the entry.
Result<void> checkZipArchive(crxcore::ByteView archive);

}  // namespace crxverify

#endif  // CRXVERIFY_ZIP_CHECK_H_
