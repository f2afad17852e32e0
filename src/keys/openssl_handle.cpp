/*
 * Takes the oldest error off OpenSSL's queue as an Error, and wipes secret bytes.
 */
#include "keys/openssl_handle.h"

#include <openssl/crypto.h>
#include <openssl/err.h>

#include <string>

namespace qwibit {

Error opensslError(std::string_view operation) {
  const unsigned long code = ERR_get_error();
  // Later errors go too, or the next call would report one of them as its own reason.
  ERR_clear_error();
  std::string text(operation);
  if (code == 0) return Error(text + " failed");
  const char* reason = ERR_reason_error_string(code);
  text += ": ";
  text += reason ? reason : "unknown error " + std::to_string(ERR_GET_REASON(code));
  return Error(std::move(text));
}

void wipe(void* p, std::size_t size) {
  if (p && size) OPENSSL_cleanse(p, size);
}

}  // namespace qwibit
