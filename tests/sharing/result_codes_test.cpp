/*
 * Pins down the result codes: the ordinals and names of the error kinds, the tables that map hub
 * and authentication result codes to error kinds, and what VLException carries.
 */
#include "sharing/result_codes.h"

#include <gtest/gtest.h>

#include <utility>

namespace kv {
namespace {

TEST(ResultCodes, ErrorKindOrdinalsAndNames) {
  // Ordinals reach the user as "(e%d)", so a reordered enumeration is a visible fault.
  const std::pair<TVLErrorKind, const char*> cases[] = {
      {vekNone, "vekNone"},
      {vekEncryptError, "vekEncryptError"},
      {vekInvalidFile, "vekInvalidFile"},
      {vekNeedAuthentication, "vekNeedAuthentication"},
      {vekTemporarilyUnavailable, "vekTemporarilyUnavailable"},
      {vekInvalidPrivateKey, "vekInvalidPrivateKey"},
      {vekUnavailableShortenerProvider, "vekUnavailableShortenerProvider"},
  };
  // Matched to cases by index. The gaps show where other kinds lie between the ones listed here.
  const int expectedOrdinals[] = {0, 2, 6, 12, 14, 21, 24};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<int>(cases[i].first), expectedOrdinals[i]);
    EXPECT_EQ(GetErrorKindName(cases[i].first), cases[i].second);
  }
  // With 25 kinds, ordinal 25 is the first one out of range. It and a negative ordinal both give
  // the name "vekUnknown".
  EXPECT_EQ(TVLErrorKindCount, 25);
  EXPECT_EQ(GetErrorKindName(static_cast<TVLErrorKind>(25)), "vekUnknown");
  EXPECT_EQ(GetErrorKindName(static_cast<TVLErrorKind>(-1)), "vekUnknown");
}

TEST(ResultCodes, HubResultTable) {
  // Indexed by hub result code. Codes 4 and 6 both map to vekTemporarilyUnavailable, and code 1
  // maps to vekUnknown.
  const TVLErrorKind expected[] = {vekNone,
                                   vekUnknown,
                                   vekFileNotFound,
                                   vekRequestEntityTooLarge,
                                   vekTemporarilyUnavailable,
                                   vekFailedAuthentication,
                                   vekTemporarilyUnavailable};
  for (int32_t code = 0; code < 7; ++code) EXPECT_EQ(HubResultToErrorKind(code), expected[code]) << code;
  // Codes outside 0..6, above or below, fall back to vekUnknown.
  EXPECT_EQ(HubResultToErrorKind(7), vekUnknown);
  EXPECT_EQ(HubResultToErrorKind(-1), vekUnknown);
}

TEST(ResultCodes, AuthResultTable) {
  // Indexed by authentication result code, 0 through 8.
  const TVLErrorKind expected[] = {vekNone,           vekUnknown,         vekInvalidInputPrivateKey,
                                   vekInvalidResponse, vekMultiPublicKeys, vekInvalidSignature,
                                   vekInvalidAddress,  vekInvalidUserName, vekInvalidPrivateKey};
  for (int32_t code = 0; code < 9; ++code) EXPECT_EQ(AuthResultToErrorKind(code), expected[code]) << code;
  // Codes outside the table, above or below, fall back to vekUnknown.
  EXPECT_EQ(AuthResultToErrorKind(9), vekUnknown);
  EXPECT_EQ(AuthResultToErrorKind(-3), vekUnknown);
}

TEST(ResultCodes, ExceptionCarriesKindOrOwnMessage) {
  // Built from a kind, what() is the kind's name. Built from text, what() is that text and Kind
  // stays vekNone.
  const VLException fromKind(vekEncryptError);
  EXPECT_STREQ(fromKind.what(), "vekEncryptError");
  EXPECT_EQ(fromKind.Kind, vekEncryptError);
  const VLException fromText("Sign-in failed");
  EXPECT_STREQ(fromText.what(), "Sign-in failed");
  EXPECT_EQ(fromText.Kind, vekNone);
}

}  // namespace
}  // namespace kv
