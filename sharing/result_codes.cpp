/*
 * Gives each result code its declared identifier and turns the hub's and the sign-in check's
 * numeric results into TVLErrorKind by table lookup, with vekUnknown for anything outside a table.
 */
#include "sharing/result_codes.h"

#include <array>

namespace kv {

namespace {

// Indexed by ordinal: entry n names kind n, so new kinds go at the end in the enum's order.
constexpr std::array<std::string_view, TVLErrorKindCount> ErrorKindNames = {
    "vekNone",
    "vekUnknown",
    "vekEncryptError",
    "vekExceedSizeLimit",
    "vekFileNotFound",
    "vekRequestEntityTooLarge",
    "vekInvalidFile",
    "vekSSLError",
    "vekEmptyFile",
    "vekInvalidName",
    "vekInvalidProvider",
    "vekUnavailableProvider",
    "vekNeedAuthentication",
    "vekFailedAuthentication",
    "vekTemporarilyUnavailable",
    "vekInvalidInputPrivateKey",
    "vekInvalidResponse",
    "vekMultiPublicKeys",
    "vekInvalidSignature",
    "vekInvalidAddress",
    "vekInvalidUserName",
    "vekInvalidPrivateKey",
    "vekNoConnection",
    "vekCanNotMakeStorageFile",
    "vekUnavailableShortenerProvider",
};

// Indexed by the hub result: 4 (HTTP 500 or no answer) and 6 (HTTP 503) both give
// vekTemporarilyUnavailable.
constexpr std::array<TVLErrorKind, 7> HubResultKinds = {
    vekNone,
    vekUnknown,
    vekFileNotFound,
    vekRequestEntityTooLarge,
    vekTemporarilyUnavailable,
    vekFailedAuthentication,
    vekTemporarilyUnavailable,
};

// Indexed by the check result: 0 is success and each failed check maps to its own kind, e.g. 4
// gives vekMultiPublicKeys.
constexpr std::array<TVLErrorKind, 9> AuthResultKinds = {
    vekNone,
    vekUnknown,
    vekInvalidInputPrivateKey,
    vekInvalidResponse,
    vekMultiPublicKeys,
    vekInvalidSignature,
    vekInvalidAddress,
    vekInvalidUserName,
    vekInvalidPrivateKey,
};

}  // namespace

std::string_view GetErrorKindName(TVLErrorKind kind) {
  // A value cast from an integer outside 0 to 24, e.g. 25, names vekUnknown instead of reading
  // past the table.
  if (kind < 0 || kind >= TVLErrorKindCount) return ErrorKindNames[vekUnknown];
  return ErrorKindNames[kind];
}

TVLErrorKind HubResultToErrorKind(int32_t hubResult) {
  if (hubResult < 0 || hubResult >= static_cast<int32_t>(HubResultKinds.size())) return vekUnknown;
  return HubResultKinds[hubResult];
}

TVLErrorKind AuthResultToErrorKind(int32_t authResult) {
  if (authResult < 0 || authResult >= static_cast<int32_t>(AuthResultKinds.size())) return vekUnknown;
  return AuthResultKinds[authResult];
}

VLException::VLException(TVLErrorKind kind)
    : std::runtime_error(std::string(GetErrorKindName(kind))), Kind(kind) {}

VLException::VLException(const std::string& message) : std::runtime_error(message) {}

}  // namespace kv
