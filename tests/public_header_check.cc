// A library user's view of the public headers: built as C++20 with only
// include/ on the include path. It must compile without the C++23 library,
// OpenSSL or any private header.

#include "crxverify/crxverify.h"

#if __cplusplus > 202002L
#error "built as a later standard than C++20"
#endif
#ifdef OPENSSL_VERSION_NUMBER
#error "the public header reaches OpenSSL"
#endif

#include <type_traits>

static_assert(std::is_nothrow_move_constructible_v<crxverify::Signer>);
static_assert(!std::is_copy_constructible_v<crxverify::Signer>);

// Uses each kind of declaration once, so that the templates are instantiated.
int publicHeaderCheck(crxverify::ByteView bytes) {
  const crxverify::Result<crxverify::Header> header = crxverify::ParseHeader(bytes);
  const crxverify::Result<crxverify::Signer> signer = crxverify::NewSigner(bytes);
  const crxverify::VerifyReport report = crxverify::VerifyPackage(bytes);
  return header ? static_cast<int>(header->Proofs.size())
                : static_cast<int>(signer.has_value()) + static_cast<int>(report.OK());
}
