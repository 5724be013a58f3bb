/*
 * Checks that SetSharingEndpoints derives the domain, the HTTPS base URL and the redirect and
 * manifest URLs from one host name.
 */
#include "app/viewer_host.h"

#include <gtest/gtest.h>

#include "sharing/sharing_settings.h"

namespace kv {
namespace {

TEST(ViewerHost, SharingEndpointsFollowTheViewerHost) {
  // The built-in host is checked only by its suffix.
  EXPECT_TRUE(ViewerHostName.ends_with(".example"));
  SetSharingEndpoints("viewer.test.example");
  EXPECT_EQ(AppDomain, "viewer.test.example");
  EXPECT_EQ(AppURL, "https://viewer.test.example");
  EXPECT_EQ(AppRedirectURL, "https://viewer.test.example/redirect");
  EXPECT_EQ(AppManifestURL, "https://viewer.test.example/manifest.json");
}

}  // namespace
}  // namespace kv
