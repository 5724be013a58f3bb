#pragma once
// What the program start sets before any window: the viewer's own hosts and the sharing
// endpoints below them. Main thread, before any worker starts.

#include <string>

namespace kv {

// The viewer's web host: the sign-in redirect page and the application manifest live there.
// Under the reserved .example domain until a real host is chosen.
extern std::string ViewerHostName;
// Where "Report issue" writes to. Under .example like the hosts until a real one is chosen.
extern std::string SupportEmail;

// AppDomain := host, AppURL := "https://" + host, and the redirect and manifest URLs below it.
void SetSharingEndpoints(const std::string& host);

}  // namespace kv
