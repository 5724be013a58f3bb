/*
 * Defines the sign-in endpoints, the hubs, the per-user configuration folder and the vendor and
 * application names.
 */
#include "sharing/sharing_settings.h"

namespace kv {

std::string AppDomain = "sharing.kestova.example";
// Each address is built from the one above it when the program starts, so a later change to
// AppDomain is not carried into AppURL or the others.
std::string AppURL = "https://" + AppDomain;
std::string AppRedirectURL = AppURL + "/redirect";
std::string AppManifestURL = AppURL + "/manifest.json";
std::string AuthenticatorURL = "https://authenticator.kestova.example";
std::string DefaultHubURL = "https://hub.blockstack.org";
std::string TestHubURL;
std::string UserConfigurationFolder;
std::string MakerDomain = "www.kestova.example";

std::string GetVendorName() { return "Kestova"; }
std::string GetApplicationName() { return "Viewer"; }

}  // namespace kv
