// The built-in messaging server of this deployment. The names here are reserved placeholders
// (".invalid" never resolves), so a build that was not configured for a real server can never
// talk to somebody else's host by accident; the real server is chosen at run time through the
// environment variable NORVALET_SERVER.
#pragma once

#include <string>
#include <string_view>

namespace norvalet::endpoint {

// The primary server's host name; its base URL is "https://" followed by it.
inline constexpr std::string_view kPrimaryHost{"chat.norvalet.invalid"};
// The fallback endpoint: an address with its own port.
inline constexpr std::string_view kFallbackAddress{"fallback.norvalet.invalid:8443"};
// A further host name of the same service, reached on the fallback endpoint's port.
inline constexpr std::string_view kAlternateHost{"edge.norvalet.invalid"};
inline constexpr std::string_view kFallbackPort{"8443"};
static_assert(kFallbackAddress.size() > kFallbackPort.size() &&
                  kFallbackAddress.ends_with(kFallbackPort) &&
                  kFallbackAddress[kFallbackAddress.size() - kFallbackPort.size() - 1] == ':',
              "the fallback address must end with the fallback port");

inline constexpr std::string_view kDefaultServerURL{"https://chat.norvalet.invalid"};

inline constexpr const char* kServerEnvVar = "NORVALET_SERVER";

// The server URL to use: the environment's value with surrounding white space removed when it
// is not empty, else the built-in default. env_value is what getenv returned (may be null).
std::string ResolveServerURL(const char* env_value);
// ResolveServerURL over the process environment.
std::string ConfiguredServerURL();

}  // namespace norvalet::endpoint
