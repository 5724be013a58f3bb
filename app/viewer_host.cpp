#include "app/viewer_host.h"

#include "sharing/sharing_settings.h"

namespace kv {

std::string ViewerHostName = "viewer.kestova.example";
std::string SupportEmail = "support@kestova.example";

void SetSharingEndpoints(const std::string& host) {
  AppDomain = host;
  AppURL = "https://" + host;
  AppRedirectURL = AppURL + "/redirect";
  AppManifestURL = AppURL + "/manifest.json";
}

}  // namespace kv
