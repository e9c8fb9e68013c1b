// Device-link mailboxes: made by the new device, filled once by the account's device, taken
// once by the new device.
//
// A mailbox that was filled, taken or has expired answers a further deposit with 410
// "link_taken" (the offer was used), and stays known for a while after its lifetime so that it
// does, rather than a plain 404 (no such mailbox: the new device never made one, which is what
// an older new device that has no hello mailbox looks like).
#include "core/base/codec.h"
#include "testing/server/routes.h"

namespace norvalet::testserver {
namespace {

constexpr int64_t kLinkLifetimeSeconds = 600;
// How long a taken or expired mailbox is remembered after its lifetime.
constexpr int64_t kLinkMemorySeconds = 3600;
constexpr size_t kMaxLinkSessions = 10000;

Reply LinkTaken() { return ErrorReply(410, "link_taken", "链接会话已用过、已过期或已被取走"); }
// Without a code: the mailbox never existed (or is long forgotten).
Reply NoLink() { return JsonReply(Json{{"error", {{"message", "链接会话不存在"}}}}, 404); }

bool Ended(const LinkSession& link, int64_t now) { return link.taken || link.expires_at <= now; }

void Forget(State& st, int64_t now) {
  std::erase_if(st.links, [now](const auto& kv) {
    return kv.second.expires_at + kLinkMemorySeconds * 1000 <= now;
  });
}

// The mailbox id names, or the reply for one that cannot be used.
std::variant<LinkSession*, Reply> Open(State& st, const ID16& id, int64_t now) {
  Forget(st, now);
  auto it = st.links.find(id);
  if (it == st.links.end()) return NoLink();
  if (Ended(it->second, now)) {
    // An expired deposit is never handed out.
    it->second.blob.reset();
    return LinkTaken();
  }
  return &it->second;
}

Reply Create(Env& env, const Request& req) {
  auto body = ParseObject(req.body);
  auto id = body ? GetId(*body, "sessionId") : std::nullopt;
  if (!id) return BadRequest("sessionId 无效");
  int64_t now = env.NowMs();
  std::lock_guard lock(env.state.mu);
  Forget(env.state, now);
  if (env.state.links.contains(*id)) return ErrorReply(409, "link_exists", "链接会话已存在");
  // Ended mailboxes count too while they are remembered, which keeps the table bounded.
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
  auto open = Open(env.state, id, env.NowMs());
  if (auto* fail = std::get_if<Reply>(&open)) return *fail;
  LinkSession& link = *std::get<LinkSession*>(open);
  if (link.blob) return LinkTaken();
  link.blob = *std::move(blob);
  return JsonReply(Json::object());
}

Reply Take(Env& env, const ID16& id) {
  std::lock_guard lock(env.state.mu);
  auto open = Open(env.state, id, env.NowMs());
  if (auto* fail = std::get_if<Reply>(&open)) return *fail;
  LinkSession& link = *std::get<LinkSession*>(open);
  if (!link.blob) return NoContent();
  Json out{{"blob", Base64Encode(*link.blob)}};
  link.blob.reset();
  link.taken = true;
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
