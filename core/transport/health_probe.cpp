#include "core/transport/health_probe.h"

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>

#include "core/endpoint/url.h"
#include "core/transport/https_client.h"
#include "core/transport/request.h"

namespace norvalet::transport {
namespace {

// Shared by the copies of one probe, which the selector may call from several tasks at once.
class LazyClient {
 public:
  explicit LazyClient(std::shared_ptr<HttpsClient> http) : http_(std::move(http)) {}

  std::shared_ptr<HttpsClient> Get() {
    std::lock_guard lock(mu_);
    if (!http_) {
      if (auto made = HttpsClient::New()) http_ = std::move(*made);
    }
    return http_;
  }

 private:
  std::mutex mu_;  // held while the client is made, since that loads the trust store
  std::shared_ptr<HttpsClient> http_;
};

}  // namespace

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
  auto client = std::make_shared<LazyClient>(std::move(http));
  return [client](const Context& ctx, const std::string& base_url) {
    auto url = endpoint::ParseURL(base_url);
    if (!url) return false;
    auto req = NewRequest("GET", *url, "/healthz");
    auto http = client->Get();
    if (!req || !http) return false;
    auto resp = http->Send(ctx, *req);
    if (!resp || (*resp)->status() != 200) return false;
    auto body = (*resp)->ReadUpTo(endpoint::kHealthBodyLimit);
    return body && detail::HealthBodyOK(*body);
  };
}

}  // namespace norvalet::transport
