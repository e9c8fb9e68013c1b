/*
 * Turns a server URL into candidate base URLs and settles on one that passes its probe. Select
 * reuses the current choice until it expires, then tries the candidates in order, passing over
 * those marked by Failed. The choice, its expiry and the marks share one mutex, which is released
 * while a probe runs so that a slow endpoint does not block Failed.
 */
#include "core/endpoint/selector.h"

#include "core/base/text.h"
#include "core/endpoint/deployment.h"
#include "core/endpoint/url.h"

namespace norvalet::endpoint {
namespace {

// host still carries its port, so the alternate name matches only with ":8443" and the primary
// only bare or with ":443".
bool IsBuiltInHost(std::string_view host) {
  const std::string h = LowerAscii(host);
  const std::string primary(kPrimaryHost);
  return h == primary || h == primary + ":443" || h == kFallbackAddress ||
         h == std::string(kAlternateHost) + ":" + std::string(kFallbackPort);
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
      probe_(std::move(options.probe)) {}

Result<std::string> Selector::Select(const Context& ctx) {
  if (auto err = ctx.Err()) return Fail(*err);
  // A lone candidate is returned even when marked failed, since there is nothing to switch to.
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
  // A probe cut short by ctx ending looks unhealthy, so ctx is asked again before the endpoints
  // are blamed.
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

bool Selector::Healthy(const Context& ctx, const std::string& base_url) {
  if (!probe_) return false;
  auto [probe_ctx, cancel] = WithTimeout(ctx, kProbeTimeout);
  const bool healthy = probe_(probe_ctx, base_url);
  cancel();
  return healthy;
}

}  // namespace norvalet::endpoint
