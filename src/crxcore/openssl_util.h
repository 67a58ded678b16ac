#ifndef CRXCORE_OPENSSL_UTIL_H_
#define CRXCORE_OPENSSL_UTIL_H_

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

namespace crxcore {

// Frees a parameter block made by OSSL_PARAM_BLD_to_param, every value in
// it cleared first: a block may carry a private key, and OSSL_PARAM_free
// clears only the part of it in secure memory.
void clearAndFreeParams(OSSL_PARAM* params);

// Owning handles for the OpenSSL objects the code uses.
template <auto FreeFn>
struct OpenSslDeleter {
  template <typename T>
  void operator()(T* p) const {
    FreeFn(p);
  }
};

using BignumPtr = std::unique_ptr<BIGNUM, OpenSslDeleter<BN_clear_free>>;
using BnCtxPtr = std::unique_ptr<BN_CTX, OpenSslDeleter<BN_CTX_free>>;
using EcGroupPtr = std::unique_ptr<EC_GROUP, OpenSslDeleter<EC_GROUP_free>>;
using EcPointPtr = std::unique_ptr<EC_POINT, OpenSslDeleter<EC_POINT_free>>;
using EvpMdCtxPtr = std::unique_ptr<EVP_MD_CTX, OpenSslDeleter<EVP_MD_CTX_free>>;
using EvpPkeyCtxPtr = std::unique_ptr<EVP_PKEY_CTX, OpenSslDeleter<EVP_PKEY_CTX_free>>;
using EvpPkeyPtr = std::unique_ptr<EVP_PKEY, OpenSslDeleter<EVP_PKEY_free>>;
using Pkcs8Ptr = std::unique_ptr<PKCS8_PRIV_KEY_INFO, OpenSslDeleter<PKCS8_PRIV_KEY_INFO_free>>;
using OsslParamBldPtr = std::unique_ptr<OSSL_PARAM_BLD, OpenSslDeleter<OSSL_PARAM_BLD_free>>;
using OsslParamPtr = std::unique_ptr<OSSL_PARAM, OpenSslDeleter<clearAndFreeParams>>;

// Overwrites all of a buffer's memory, its spare capacity included, in a way
// the compiler may not drop: for buffers that held private key material.
void clearSecret(std::vector<uint8_t>& buffer);
void clearSecret(std::string& buffer);

// Clears a buffer of private key material when the scope ends, on every
// path out of it.
template <typename Buffer>
class ClearOnExit {
 public:
  explicit ClearOnExit(Buffer& buffer) : buffer_(buffer) {}
  ClearOnExit(const ClearOnExit&) = delete;
  ClearOnExit& operator=(const ClearOnExit&) = delete;
  ~ClearOnExit() { clearSecret(buffer_); }

 private:
  Buffer& buffer_;
};

// Initialises OpenSSL without its configuration file, so that neither the
// system's file nor one named by OPENSSL_CONF can switch algorithms off or
// on: the built-in default provider does all the work. Call it before any
// other OpenSSL use; afterwards it changes nothing.
void initCryptoWithoutConfig();

// The reason of the most recent OpenSSL failure, or `fallback` when the
// error queue is empty. Clears the queue so that later calls start afresh.
std::string takeOpenSslError(const char* fallback);

}  // namespace crxcore

#endif  // CRXCORE_OPENSSL_UTIL_H_
