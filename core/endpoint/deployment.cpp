/*
 * Picks the server URL text: the trimmed environment value if anything is left of it, else the
 * built-in default, without parsing either.
 */
#include "core/endpoint/deployment.h"

#include <cstdlib>

#include "core/base/text.h"

namespace norvalet::endpoint {

std::string ResolveServerURL(const char* env_value) {
  if (env_value != nullptr) {
    const std::string_view v = TrimSpace(env_value);
    if (!v.empty()) return std::string(v);
  }
  return std::string(kDefaultServerURL);
}

std::string ConfiguredServerURL() { return ResolveServerURL(std::getenv(kServerEnvVar)); }

}  // namespace norvalet::endpoint
