// Endpoint selection: which base URL of the messaging server a request or a dial goes to. The
// built-in server has a primary and a fallback endpoint; a Selector probes their health route,
// keeps a healthy choice for 30 s and skips an endpoint for 15 s after a caller reported it
// failed. Any other server URL is its own single candidate and is never probed.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::endpoint {

inline const ErrorKind kErrNoEndpoint{"主备服务器均不可达"};

inline constexpr std::chrono::seconds kChoiceLifetime{30};
inline constexpr std::chrono::seconds kFailureMark{15};
inline constexpr std::chrono::seconds kProbeTimeout{3};
inline constexpr size_t kHealthBodyLimit = 4096;

// The base URLs to try for a server URL, in order of preference. Never fails: a URL that is not
// one of the built-in server's forms (or does not parse) is its own single candidate.
std::vector<std::string> Candidates(std::string_view server_url);

// One probe of a candidate's health route within ctx (which already carries the probe's
// time-out): true when the candidate answered healthy. The server client provides the probe over
// HTTPS (transport::HttpsHealthProbe), so that selection itself needs no network code.
using HealthProbe = std::function<bool(const Context& ctx, const std::string& base_url)>;

struct SelectorOptions {
  // Time of the choice and of the failure marks; the system clock when null.
  Clock* clock = nullptr;
  // Needed whenever there is more than one candidate; without one, none of them is healthy.
  HealthProbe probe;
};

class Selector {
 public:
  // Candidates(server_url), no choice and no failure marks.
  explicit Selector(std::string_view server_url, SelectorOptions options = {});
  // Explicit candidates in order of preference (a deployment's own list, or a test's).
  explicit Selector(std::vector<std::string> candidates, SelectorOptions options = {});
  Selector(const Selector&) = delete;
  Selector& operator=(const Selector&) = delete;

  // A base URL to send to; the context's error when it ended, kErrNoEndpoint when every
  // candidate is marked failed or unhealthy.
  Result<std::string> Select(const Context& ctx);
  // Skips base_url for 15 s and ends the current choice, whichever URL it was.
  void Failed(std::string_view base_url);

  const std::vector<std::string>& candidates() const { return candidates_; }

 private:
  bool Healthy(const Context& ctx, const std::string& base_url);

  const std::vector<std::string> candidates_;
  Clock& clock_;
  const HealthProbe probe_;

  std::mutex mu_;  // guards the members below
  std::string selected_;
  Clock::TimePoint expires_{};  // the epoch: no current choice
  std::map<std::string, Clock::TimePoint, std::less<>> failed_;
};

}  // namespace norvalet::endpoint
