#pragma once
// Secrets wiped when they go out of scope: a fixed-size one on the stack (key material, a derived
// key) and a string holding one. Not copyable, so no stray copy outlives them.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace kv {

template <size_t N>
struct TSecret {
  std::array<uint8_t, N> bytes{};
  TSecret() = default;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { OPENSSL_cleanse(bytes.data(), N); }
  uint8_t* data() { return bytes.data(); }
};

// Wipes a string that holds a secret when the scope ends, however it ends.
class TWipeOnExit {
 public:
  explicit TWipeOnExit(std::string& secret) : m_secret(secret) {}
  ~TWipeOnExit() { OPENSSL_cleanse(m_secret.data(), m_secret.size()); }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  std::string& m_secret;
};

}  // namespace kv
