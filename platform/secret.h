#pragma once
// A fixed-size secret on the stack (key material, a derived key), wiped when it goes out of
// scope. Not copyable, so no stray copy outlives it.

#include <openssl/crypto.h>

#include <array>
#include <cstddef>
#include <cstdint>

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

}  // namespace kv
