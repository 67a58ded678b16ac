/*
 * Turns the newest error in OpenSSL's queue into text, then empties the queue so that later calls
 * start fresh.
 */
#include "crxverify/openssl_util.h"

#include <openssl/err.h>

namespace crxverify {

std::string takeOpenSslError(const char* fallback) {
  const unsigned long code = ERR_peek_last_error();
  const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
  std::string text = reason != nullptr ? reason : fallback;
  ERR_clear_error();
  return text;
}

}  // namespace crxverify
