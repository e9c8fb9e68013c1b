#include "core/endpoint/selector.h"

#include <nlohmann/json.hpp>

#include "core/endpoint/deployment.h"
#include "core/endpoint/request.h"
#include "core/endpoint/url.h"
#include "core/transport/https_client.h"

namespace norvalet::endpoint {
namespace {

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

bool IsBuiltInHost(std::string_view host) {
  const std::string h = Lower(host);
  const std::string primary(kPrimaryHost);
  return h == primary || h == primary + ":443" || h == kFallbackAddress ||
         h == std::string(kAlternateHost) + ":" + std::string(kFallbackPort);
}

// Healthy means the first JSON value in the (already truncated) body is an object whose "ok" is
// true. Bytes after that value are not looked at, as long as the value itself fits.
bool HealthBodyOK(const Bytes& body) {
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

}  // namespace

std::vector<std::string> Candidates(std::string_view server_url) {
  std::vector<std::string> alone{std::string(server_url)};
  auto u = ParseURL(server_url);
  if (!u || u->scheme != "https" || u->has_user_info || u->has_query || u->has_fragment) {
    return alone;
  }
  if (!u->path.empty() && u->path != "/") return alone;
  if (!IsBuiltInHost(u->host)) return alone;
  return {"https://" + std::string(kPrimaryHost), "https://" + std::string(kFallbackAddress)};
}

Selector::Selector(std::string_view server_url, SelectorOptions options)
    : Selector(Candidates(server_url), std::move(options)) {}

Selector::Selector(std::vector<std::string> candidates, SelectorOptions options)
    : candidates_(std::move(candidates)),
      clock_(options.clock != nullptr ? *options.clock : DefaultClock()),
      http_(std::move(options.http)) {}

Result<std::string> Selector::Select(const Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  if (candidates_.size() == 1) return candidates_.front();
  {
    std::lock_guard lock(mu_);
    if (clock_.Now() < expires_) return selected_;
  }
  for (const std::string& candidate : candidates_) {
    if (auto err = ctx.Err()) return Fail(*err);
    {
      std::lock_guard lock(mu_);
      const auto it = failed_.find(candidate);
      if (it != failed_.end() && clock_.Now() < it->second) continue;
    }
    if (Healthy(ctx, candidate)) {
      std::lock_guard lock(mu_);
      selected_ = candidate;
      expires_ = clock_.Now() + kChoiceLifetime;
      return candidate;
    }
  }
  if (auto err = ctx.Err()) return Fail(*err);
  return Fail(kErrNoEndpoint);
}

void Selector::Failed(std::string_view base_url) {
  std::lock_guard lock(mu_);
  const auto until = clock_.Now() + kFailureMark;
  if (auto it = failed_.find(base_url); it != failed_.end()) {
    it->second = until;
  } else {
    failed_.emplace(std::string(base_url), until);
  }
  expires_ = Clock::TimePoint{};
}

std::shared_ptr<transport::HttpsClient> Selector::Http() {
  std::lock_guard lock(http_mu_);
  if (!http_) {
    if (auto made = transport::HttpsClient::New()) http_ = std::move(*made);
  }
  return http_;
}

bool Selector::Healthy(const Context& ctx, const std::string& base_url) {
  auto [probe_ctx, cancel] = WithTimeout(ctx, kProbeTimeout);
  auto url = ParseURL(base_url);
  if (!url) return false;
  auto req = NewRequest("GET", *url, "/healthz");
  auto http = Http();
  if (!req || !http) return false;
  auto resp = http->Send(probe_ctx, *req);
  bool healthy = false;
  if (resp && (*resp)->status() == 200) {
    auto body = (*resp)->ReadUpTo(kHealthBodyLimit);
    healthy = body && HealthBodyOK(*body);
  }
  cancel();
  return healthy;
}

}  // namespace norvalet::endpoint
