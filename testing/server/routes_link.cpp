// Device-link mailboxes: made by the new device, filled once by the account's device, taken
// once by the new device.
#include "core/base/codec.h"
#include "testing/server/routes.h"

namespace norvalet::testserver {
namespace {

constexpr int64_t kLinkLifetimeSeconds = 600;
constexpr size_t kMaxLinkSessions = 10000;

Reply LinkTaken() { return ErrorReply(404, "link_taken", "链接会话不存在、已过期或已被取走"); }

void Expire(State& st, int64_t now) {
  std::erase_if(st.links, [now](const auto& kv) { return kv.second.expires_at <= now; });
}

Reply Create(Env& env, const Request& req) {
  auto body = ParseObject(req.body);
  auto id = body ? GetId(*body, "sessionId") : std::nullopt;
  if (!id) return BadRequest("sessionId 无效");
  int64_t now = env.NowMs();
  std::lock_guard lock(env.state.mu);
  Expire(env.state, now);
  if (env.state.links.contains(*id)) return ErrorReply(409, "link_exists", "链接会话已存在");
  if (env.state.links.size() >= kMaxLinkSessions) return ErrorReply(503, "busy", "链接会话过多");
  env.state.links[*id] = LinkSession{now + kLinkLifetimeSeconds * 1000, std::nullopt, false};
  return JsonReply(Json{{"expiresIn", kLinkLifetimeSeconds}});
}

Reply Put(Env& env, const Request& req, const ID16& id) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  auto body = ParseObject(req.body);
  auto blob = body ? GetBase64(*body, "blob") : std::nullopt;
  if (!blob) return BadRequest("blob 无效");
  std::lock_guard lock(env.state.mu);
  Expire(env.state, env.NowMs());
  auto it = env.state.links.find(id);
  if (it == env.state.links.end() || it->second.taken) return LinkTaken();
  if (it->second.blob) return ErrorReply(409, "link_full", "链接会话已有内容");
  it->second.blob = *std::move(blob);
  return JsonReply(Json::object());
}

Reply Take(Env& env, const ID16& id) {
  std::lock_guard lock(env.state.mu);
  Expire(env.state, env.NowMs());
  auto it = env.state.links.find(id);
  if (it == env.state.links.end() || it->second.taken) return LinkTaken();
  if (!it->second.blob) return NoContent();
  Json out{{"blob", Base64Encode(*it->second.blob)}};
  it->second.blob.reset();
  it->second.taken = true;
  return JsonReply(out);
}

}  // namespace

std::optional<Reply> RouteLink(Env& env, const Request& req) {
  const auto& s = req.segments;
  if (s.size() < 3 || s.size() > 4 || s[0] != "v1" || s[1] != "link" || s[2] != "sessions")
    return std::nullopt;
  const std::string& m = req.method;
  if (s.size() == 3) return m == "POST" ? Create(env, req) : MethodNotAllowed();
  if (m != "POST" && m != "GET") return MethodNotAllowed();
  auto id = ParseId(s[3]);
  if (!id) return BadRequest("会话 ID 格式错误");
  return m == "POST" ? Put(env, req, *id) : Take(env, *id);
}

}  // namespace norvalet::testserver
