#include "core/transport/health_probe.h"

#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/endpoint/url.h"
#include "core/transport/https_client.h"
#include "core/transport/request.h"

namespace norvalet::transport {

namespace detail {

// Healthy means the first JSON value in the (already truncated) body is an object whose "ok" is
// true. Bytes after that value are not looked at, as long as the value itself fits.
bool HealthBodyOK(ByteView body) {
  nlohmann::json value;
  nlohmann::detail::json_sax_dom_parser<nlohmann::json> sax(value, /*allow_exceptions=*/false);
  if (!nlohmann::json::sax_parse(body.begin(), body.end(), &sax,
                                 nlohmann::json::input_format_t::json, /*strict=*/false)) {
    return false;
  }
  if (!value.is_object()) return false;
  const auto it = value.find("ok");
  return it != value.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace detail

endpoint::HealthProbe HttpsHealthProbe(std::shared_ptr<HttpsClient> http) {
  if (!http) http = HttpsClient::New();
  return [http = std::move(http)](const Context& ctx, const std::string& base_url) {
    auto url = endpoint::ParseURL(base_url);
    if (!url) return false;
    auto req = NewRequest("GET", *url, "/healthz");
    if (!req) return false;
    auto resp = http->Send(ctx, *req);
    if (!resp || (*resp)->status() != 200) return false;
    auto body = (*resp)->ReadUpTo(endpoint::kHealthBodyLimit);
    return body && detail::HealthBodyOK(*body);
  };
}

}  // namespace norvalet::transport
