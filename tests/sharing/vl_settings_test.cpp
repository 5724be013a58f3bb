/*
 * Checks the sharing settings: error kind ordinals and names, the tables turning hub and auth
 * result codes into error kinds, the exception type, and fixed constants and URLs. Each test
 * stands alone and reads only global values and functions.
 */
#include "sharing/vl_settings.h"

#include <gtest/gtest.h>

#include <utility>

namespace kv {
namespace {

TEST(VLSettings, ErrorKindOrdinalsAndNames) {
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
  // The ordinals expected for the cases above, in the same order; the gaps belong to kinds not
  // listed here.
  const int expectedOrdinals[] = {0, 2, 6, 12, 14, 21, 24};
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(static_cast<int>(cases[i].first), expectedOrdinals[i]);
    EXPECT_EQ(GetErrorKindName(cases[i].first), cases[i].second);
  }
  // The count is one past the last ordinal, so both 25 and -1 lie outside and get "vekUnknown".
  EXPECT_EQ(TVLErrorKindCount, 25);
  EXPECT_EQ(GetErrorKindName(static_cast<TVLErrorKind>(25)), "vekUnknown");
  EXPECT_EQ(GetErrorKindName(static_cast<TVLErrorKind>(-1)), "vekUnknown");
}

TEST(VLSettings, HubResultTable) {
  const TVLErrorKind expected[] = {vekNone,
                                   vekUnknown,
                                   vekFileNotFound,
                                   vekRequestEntityTooLarge,
                                   vekTemporarilyUnavailable,
                                   vekFailedAuthentication,
                                   vekTemporarilyUnavailable};
  // Codes 0 to 6 index the table, where 1 gives vekUnknown too; any other code, such as 7 or -1,
  // gives vekUnknown.
  for (int32_t code = 0; code < 7; ++code) EXPECT_EQ(HubResultToErrorKind(code), expected[code]) << code;
  EXPECT_EQ(HubResultToErrorKind(7), vekUnknown);
  EXPECT_EQ(HubResultToErrorKind(-1), vekUnknown);
}

TEST(VLSettings, AuthResultTable) {
  const TVLErrorKind expected[] = {vekNone,           vekUnknown,         vekInvalidInputPrivateKey,
                                   vekInvalidResponse, vekMultiPublicKeys, vekInvalidSignature,
                                   vekInvalidAddress,  vekInvalidUserName, vekInvalidPrivateKey};
  // Codes 0 to 8 index the table; 9, -3 and any other code outside give vekUnknown.
  for (int32_t code = 0; code < 9; ++code) EXPECT_EQ(AuthResultToErrorKind(code), expected[code]) << code;
  EXPECT_EQ(AuthResultToErrorKind(9), vekUnknown);
  EXPECT_EQ(AuthResultToErrorKind(-3), vekUnknown);
}

TEST(VLSettings, ExceptionCarriesKindOrOwnMessage) {
  // Built from a kind, what() is the kind's name; built from text, what() is the text and Kind is
  // vekNone.
  const VLException fromKind(vekEncryptError);
  EXPECT_STREQ(fromKind.what(), "vekEncryptError");
  EXPECT_EQ(fromKind.Kind, vekEncryptError);
  const VLException fromText("Sign-in failed");
  EXPECT_STREQ(fromText.what(), "Sign-in failed");
  EXPECT_EQ(fromText.Kind, vekNone);
}

TEST(VLSettings, ConstantsNamesAndSafeDefaults) {
  EXPECT_EQ(ShareFormatVersion, 8);
  EXPECT_EQ(MaxUploadTries, 180);
  EXPECT_EQ(GetVendorName(), "Kestova");
  EXPECT_EQ(GetApplicationName(), "Viewer");
  EXPECT_TRUE(TestHubURL.empty());
  EXPECT_EQ(AppRedirectURL, AppURL + "/redirect");
  EXPECT_EQ(AppManifestURL, AppURL + "/manifest.json");
  EXPECT_EQ(AppURL, "https://" + AppDomain);
  // Nothing shipped may point at a host we don't own, but for the public Gaia hub.
  for (const std::string* host : {&AppDomain, &AuthenticatorURL, &MakerDomain}) {
    EXPECT_TRUE(host->ends_with(".example")) << *host;
  }
  // The default hub is the only public host among the constants.
  EXPECT_EQ(DefaultHubURL, "https://hub.blockstack.org");
}

}  // namespace
}  // namespace kv
