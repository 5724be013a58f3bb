/*
 * Backs the one wipe routine with OpenSSL's cleanse call.
 */
#include "platform/secret.h"

#include <openssl/crypto.h>

namespace kv {

void CleanseMemory(void* data, size_t size) noexcept {
  // A null pointer or zero size returns without touching memory.
  if (data && size) OPENSSL_cleanse(data, size);
}

}  // namespace kv
