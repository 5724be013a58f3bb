#pragma once
// Secrets in memory (keys, derived keys, passwords, texts holding one) and how they are wiped.
// Every wipe goes through CleanseMemory, which the compiler may not drop as a dead store.
// - TSecret<N>: a fixed-size secret, wiped when it goes out of scope;
// - TSecretBytes, TSecretString: growable secrets whose storage is wiped whenever it is freed,
//   when they grow as well as when they die;
// - TWipeOnExit: wipes a plain std::string that has to hold a secret (an interface hands one
//   back) when the scope ends, however it ends.
// Stateless; any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kv {

// Overwrites size bytes at data with zeros; data may be null when size is 0.
void CleanseMemory(void* data, size_t size) noexcept;

// Not copyable, so no stray copy outlives it.
template <size_t N>
struct TSecret {
  std::array<uint8_t, N> bytes{};
  TSecret() = default;
  TSecret(const TSecret&) = delete;
  TSecret& operator=(const TSecret&) = delete;
  ~TSecret() { CleanseMemory(bytes.data(), N); }
  uint8_t* data() { return bytes.data(); }
};

// Wipes its storage before handing it back.
template <class T>
struct TCleansingAllocator {
  using value_type = T;
  TCleansingAllocator() = default;
  template <class U>
  TCleansingAllocator(const TCleansingAllocator<U>&) noexcept {}
  T* allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T* p, size_t n) noexcept {
    CleanseMemory(p, n * sizeof(T));
    std::allocator<T>().deallocate(p, n);
  }
  template <class U>
  bool operator==(const TCleansingAllocator<U>&) const noexcept { return true; }
};

// Bytes of key material.
using TSecretBytes = std::vector<uint8_t, TCleansingAllocator<uint8_t>>;
// Text of key material (a key in hexadecimal, a record holding one). Keys are longer than the
// inline buffer of a string, so they always live in the wiped storage.
using TSecretString = std::basic_string<char, std::char_traits<char>, TCleansingAllocator<char>>;

// Requires: the string outlives the guard.
class TWipeOnExit {
 public:
  explicit TWipeOnExit(std::string& secret) : m_secret(secret) {}
  ~TWipeOnExit() { CleanseMemory(m_secret.data(), m_secret.size()); }
  TWipeOnExit(const TWipeOnExit&) = delete;
  TWipeOnExit& operator=(const TWipeOnExit&) = delete;

 private:
  std::string& m_secret;
};

}  // namespace kv
