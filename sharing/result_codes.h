#pragma once
// The result codes of the sharing services (TVLErrorKind), the tables from the Gaia hub's and
// the sign-in check's own codes to them, and the exception that carries one. Constant data;
// any thread.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kv {

// Result code of every sharing operation; 0 is success. The ordinals are part of the messages
// users see ("(e%d)" with the kind plus 100), so they never change.
enum TVLErrorKind : int32_t {
  vekNone = 0,
  vekUnknown = 1,
  vekEncryptError = 2,
  vekExceedSizeLimit = 3,
  vekFileNotFound = 4,
  vekRequestEntityTooLarge = 5,
  vekInvalidFile = 6,
  vekSSLError = 7,
  vekEmptyFile = 8,
  vekInvalidName = 9,
  vekInvalidProvider = 10,
  vekUnavailableProvider = 11,
  vekNeedAuthentication = 12,
  vekFailedAuthentication = 13,
  vekTemporarilyUnavailable = 14,
  vekInvalidInputPrivateKey = 15,
  vekInvalidResponse = 16,
  vekMultiPublicKeys = 17,
  vekInvalidSignature = 18,
  vekInvalidAddress = 19,
  vekInvalidUserName = 20,
  vekInvalidPrivateKey = 21,
  vekNoConnection = 22,
  vekCanNotMakeStorageFile = 23,
  vekUnavailableShortenerProvider = 24,
};
inline constexpr int32_t TVLErrorKindCount = 25;

// The kind's identifier as declared ("vekEncryptError"); "vekUnknown" for a value out of range.
std::string_view GetErrorKindName(TVLErrorKind kind);

// Gaia hub result (0 success, 1 other answer, 2 HTTP 404, 3 HTTP 403, 4 HTTP 500 or no answer,
// 5 HTTP 401, 6 HTTP 503) to a kind. A code the hub never produces gives vekUnknown.
[[nodiscard]] TVLErrorKind HubResultToErrorKind(int32_t hubResult);
// Sign-in answer check result (0 success, 1 to 8 the failed check) to a kind; other codes give
// vekUnknown.
[[nodiscard]] TVLErrorKind AuthResultToErrorKind(int32_t authResult);

// A sharing failure. Built from a kind, its message is the kind's identifier; the shell also
// raises it with a message of its own, and Kind is then vekNone.
class VLException : public std::runtime_error {
 public:
  explicit VLException(TVLErrorKind kind);
  explicit VLException(const std::string& message);
  TVLErrorKind Kind = vekNone;
};

}  // namespace kv
