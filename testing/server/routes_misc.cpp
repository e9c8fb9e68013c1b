/*
 * Offers each request to the route functions in turn and sends the first reply that comes back, or
 * a 404 when none claims the path. A route returns nullopt for a path that is not its own, while
 * errors on its own paths are replies and end the search. The helpers for 405 and authentication
 * are shared with the other routes.
 */
#include <string>

#include "testing/server/routes.h"

namespace norvalet::testserver {

Reply MethodNotAllowed() { return ErrorReply(405, "method_not_allowed", "不支持的请求方法"); }

// Holds the state lock only for this call, so callers must not already hold it.
std::variant<Principal, Reply> Authenticate(Env& env, const Request& req) {
  std::lock_guard lock(env.state.mu);
  return env.state.Authenticate(req, env.NowMs());
}

namespace {

Reply HealthReply(const Env& env) {
  switch (env.health) {
    case Health::kOk:
      return JsonReply(Json{{"ok", true}});
    case Health::kNotOk:
      return JsonReply(Json{{"ok", false}});
    case Health::kOversized: {
      // The object closes after byte 4,096, so a reader that stops there sees no whole object.
      Reply r;
      std::string head = R"({"ok":true,"pad":")";
      std::string tail = R"("})";
      // The head is 18 bytes and the tail 2, so 4,980 bytes of padding bring the body to exactly
      // 5,000.
      r.body = head + std::string(5000 - head.size() - tail.size(), 'x') + tail;
      return r;
    }
  }
  return JsonReply(Json{{"ok", true}});
}

}  // namespace

std::optional<Reply> RouteMisc(Env& env, const Request& req) {
  if (req.path == "/healthz") return req.method == "GET" ? HealthReply(env) : MethodNotAllowed();
  if (req.path == "/v1/client-policy") {
    if (req.method != "GET") return MethodNotAllowed();
    Reply r;
    r.body = env.client_policy;
    return r;
  }
  if (req.path == "/v1/turn/credentials") {
    if (req.method != "GET") return MethodNotAllowed();
    auto who = Authenticate(env, req);
    if (auto* fail = std::get_if<Reply>(&who)) return *fail;
    const Principal& p = std::get<Principal>(who);
    // Expiry is in seconds, one day ahead to match ttl, and is also the first part of the
    // username.
    int64_t expiry = env.NowMs() / 1000 + 86400;
    return JsonReply(Json{{"urls", Json::array({"turn:127.0.0.1:3478?transport=udp"})},
                          {"username", std::to_string(expiry) + ":" + IdHex(p.user)},
                          {"credential", env.turn_credential},
                          {"ttl", 86400}});
  }
  return std::nullopt;
}

Reply Dispatch(Env& env, const Request& req) {
  using Route = std::optional<Reply> (*)(Env&, const Request&);
  for (Route route :
       {RouteMisc, RouteAccount, RouteBlobs, RouteGroups, RouteLink, RouteMoments, RouteSync}) {
    if (auto reply = route(env, req)) return *std::move(reply);
  }
  return NotFound();
}

}  // namespace norvalet::testserver
