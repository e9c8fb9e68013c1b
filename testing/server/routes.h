// The REST routes of the test server, one function per area. Each answers the requests of its
// area and returns nullopt for paths that are not its own. They run on the server thread and
// take the state's mutex themselves.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.h"
#include "core/base/random.h"
#include "testing/server/http_util.h"
#include "testing/server/state.h"
#include "testing/server/test_server.h"

namespace norvalet::testserver {

struct Env {
  State& state;
  const Options& options;
  Clock& clock;
  Random& random;
  Health health = Health::kOk;
  std::string client_policy;
  std::string turn_credential;
  // Writes a server frame to the live connections of these devices (server thread only).
  std::function<void(const std::vector<ID16>& devices, const Bytes& frame)> notify;
  // Whether a device has a live WebSocket.
  std::function<bool(const ID16& device)> online;
  // Ends the live WebSockets of a device that was just revoked.
  std::function<void(const ID16& device)> disconnect;

  int64_t NowMs() const { return clock.NowUnixMillis(); }
};

std::optional<Reply> RouteMisc(Env& env, const Request& req);
std::optional<Reply> RouteAccount(Env& env, const Request& req);
std::optional<Reply> RouteBlobs(Env& env, const Request& req);
std::optional<Reply> RouteGroups(Env& env, const Request& req);
std::optional<Reply> RouteLink(Env& env, const Request& req);
std::optional<Reply> RouteMoments(Env& env, const Request& req);
std::optional<Reply> RouteSync(Env& env, const Request& req);

// Every area in turn; 404 when none knows the path.
Reply Dispatch(Env& env, const Request& req);

Reply MethodNotAllowed();
// The principal of an authenticated request or the 401 reply; takes the state's mutex itself.
std::variant<Principal, Reply> Authenticate(Env& env, const Request& req);

}  // namespace norvalet::testserver
