// A server URL from any text: an accepted URL holds nothing that could change a request line,
// and its String() form parses back to the same scheme, host, port and path.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/base/fuzz_check.h"
#include "core/endpoint/url.h"

namespace {

bool Sendable(std::string_view s) {
  for (unsigned char c : s) {
    if (c <= 0x20 || c == 0x7f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace norvalet::endpoint;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto url = ParseURL(text);
  if (!url) return 0;
  NORVALET_FUZZ_CHECK(Sendable(url->host) && Sendable(url->path) && Sendable(url->query));
  NORVALET_FUZZ_CHECK(url->hostname.size() <= url->host.size());
  NORVALET_FUZZ_CHECK(url->port.size() <= 5);
  if (!url->port.empty()) {
    NORVALET_FUZZ_CHECK(url->EffectivePort() == std::stoul(url->port));
  }

  auto again = ParseURL(url->String());
  NORVALET_FUZZ_CHECK(again.has_value());
  NORVALET_FUZZ_CHECK(again->scheme == url->scheme && again->host == url->host &&
                      again->hostname == url->hostname && again->port == url->port &&
                      again->path == url->path);
  NORVALET_FUZZ_CHECK(!again->has_user_info && !again->has_query && !again->has_fragment);

  // Plain text is allowed only where nothing leaves the machine.
  if ((url->scheme == "http" || url->scheme == "ws") && RequireSecureOrLoopback(*url)) {
    NORVALET_FUZZ_CHECK(IsLoopbackHost(url->hostname));
  }
  // A loopback name is "localhost" in any case or an address literal.
  if (IsLoopbackHost(url->hostname) && !IsIPLiteral(url->hostname)) {
    std::string lower = url->hostname;
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    NORVALET_FUZZ_CHECK(lower == "localhost");
  }
  return 0;
}
