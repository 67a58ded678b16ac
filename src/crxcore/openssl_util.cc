/*
 * Wipes secrets from buffers and parameter blocks, sets OpenSSL up and turns its error queue into
 * text.
 */
#include "crxcore/openssl_util.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

namespace crxcore {

void clearSecret(std::vector<uint8_t>& buffer) {
  // Wiping comes before clear(), while the size still describes the contents.
  OPENSSL_cleanse(buffer.data(), buffer.capacity());
  buffer.clear();
}

void clearSecret(std::string& buffer) {
  OPENSSL_cleanse(buffer.data(), buffer.capacity());
  buffer.clear();
}

void clearAndFreeParams(OSSL_PARAM* params) {
  if (params == nullptr) return;
  // An entry with a null key ends the array.
  for (OSSL_PARAM* p = params; p->key != nullptr; ++p) OPENSSL_cleanse(p->data, p->data_size);
  OSSL_PARAM_free(params);
}

void initCryptoWithoutConfig() { OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr); }

std::string takeOpenSslError(const char* fallback) {
  // An error code without a known reason text gives `fallback` too.
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : fallback;
  ERR_clear_error();
  return text;
}

}  // namespace crxcore
