#pragma once
// What the sharing services and the shell share besides the result codes: the endpoint
// settings, the share format's constants and the names of the per-user configuration folder.

#include <cstdint>
#include <string>

namespace kv {

// Endpoints of the sign-in request. The program start points them at the viewer's web host
// before anything reads them; the defaults lie under the reserved .example domain so that a
// build that forgets to set them never talks to a stranger's host. Main thread, before any
// worker starts.
extern std::string AppDomain;
extern std::string AppURL;
extern std::string AppRedirectURL;
extern std::string AppManifestURL;
// The Blockstack authenticator's HTTPS origin; its "/auth" page takes the sign-in request.
extern std::string AuthenticatorURL;
// The public Gaia hub: the link shortener writes to it, and an account whose sign-in answer
// names no hub stores there. Unlike the hosts above it is a real public host.
extern std::string DefaultHubURL;
// Hub used under the test-hub option; nothing sets it.
extern std::string TestHubURL;
// The per-user configuration folder with a trailing "/": the program start sets it before any
// worker starts, as the sharing services keep their files there. Empty until then.
extern std::string UserConfigurationFolder;
// The maker's main web host: the update status and the legal page live there. Under .example
// like the hosts above until a real one is chosen.
extern std::string MakerDomain;

inline constexpr int32_t ShareFormatVersion = 8;
inline constexpr int32_t MaxUploadTries = 180;

// The vendor and application names; together they name the per-user configuration folder.
std::string GetVendorName();       // "Kestova"
std::string GetApplicationName();  // "Viewer"

}  // namespace kv
