#include "sharing/sharing_settings.h"

#include <gtest/gtest.h>

#include <string>

namespace kv {
namespace {

TEST(SharingSettings, ConstantsNamesAndSafeDefaults) {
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
  EXPECT_EQ(DefaultHubURL, "https://hub.blockstack.org");
}

}  // namespace
}  // namespace kv
