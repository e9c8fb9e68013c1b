// Group-operation chains and delivery lists. The server orders appends by epoch and does not
// read the operations: the devices check the chain themselves.
#include <algorithm>

#include "core/base/codec.h"
#include "testing/server/routes.h"

namespace norvalet::testserver {
namespace {

constexpr int64_t kDefaultOpsLimit = 500;
constexpr int64_t kMaxOpsLimit = 500;

// The epoch of an operation is its index in chain.ops, so an append is accepted only when epoch
// equals the current length. Two devices racing for the same epoch are settled by the lock: the
// first is stored, the second gets epoch_conflict.
Reply Append(Env& env, const Request& req, const ID16& conv) {
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto epoch = GetInt(*body, "epoch");
  auto op = GetBase64(*body, "op");
  if (!epoch || *epoch < 0 || !op || op->empty()) return BadRequest("epoch 或 op 无效");
  std::lock_guard lock(env.state.mu);
  // Creates the chain when conv is new, so a refusal below has to take an empty one out again.
  GroupChain& chain = env.state.groups[conv];
  auto next = static_cast<int64_t>(chain.ops.size());
  if (*epoch < next) {
    if (chain.ops.empty()) env.state.groups.erase(conv);
    return ErrorReply(409, "epoch_conflict", "该轮次已有操作");
  }
  // A new conversation has next = 0, so a first append with epoch 2 lands here and its fresh entry
  // is erased. chain dangles after the erase; the message uses next, which is a copy.
  if (*epoch > next) {
    if (chain.ops.empty()) env.state.groups.erase(conv);
    return ErrorReply(409, "epoch_gap", "轮次跳跃，期望 " + std::to_string(next));
  }
  chain.ops.push_back(*std::move(op));
  return JsonReply(Json{{"epoch", *epoch}});
}

// The epoch in the reply is the newest in the chain, not the last one listed, so a reader can tell
// whether more remains. With 700 operations, since 0 and limit 500, it gets epochs 0 to 499 and
// epoch 699, and goes on from 500. A since past the end gives an empty list, not a 404.
Reply List(Env& env, const Request& req, const ID16& conv) {
  const auto asked = ReadPageQuery(req, kDefaultOpsLimit, kMaxOpsLimit);
  if (!asked) return asked.error();
  const auto [since, limit] = *asked;
  std::lock_guard lock(env.state.mu);
  auto it = env.state.groups.find(conv);
  if (it == env.state.groups.end() || it->second.ops.empty()) return NotFound();
  const auto& ops = it->second.ops;
  Json list = Json::array();
  for (int64_t e = since; e < static_cast<int64_t>(ops.size()) && e < since + limit; ++e) {
    list.push_back(Json{{"epoch", e}, {"op", Base64Encode(ops[static_cast<size_t>(e)])}});
  }
  return JsonReply(Json{{"epoch", static_cast<int64_t>(ops.size()) - 1}, {"ops", list}});
}

Reply Members(Env& env, const Request& req, const ID16& conv) {
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto epoch = GetInt(*body, "epoch");
  auto users = GetIdList(*body, "userIds");
  if (!epoch || !users) return BadRequest("epoch 或 userIds 无效");
  std::lock_guard lock(env.state.mu);
  auto it = env.state.groups.find(conv);
  if (it == env.state.groups.end() || it->second.ops.empty()) return NotFound();
  GroupChain& chain = it->second;
  // With three operations stored, only epoch 2 is accepted, so a device that has not seen the
  // latest operation cannot replace the list.
  if (*epoch != static_cast<int64_t>(chain.ops.size()) - 1)
    return ErrorReply(409, "epoch_conflict", "投递名单只能按最新轮次替换");
  // Append leaves these two fields alone, so members_epoch stays behind the chain until a new list
  // is posted for the latest epoch.
  chain.members_epoch = *epoch;
  chain.members = *std::move(users);
  return JsonReply(Json::object());
}

}  // namespace

std::optional<Reply> RouteGroups(Env& env, const Request& req) {
  const auto& s = req.segments;
  if (s.size() != 4 || s[0] != "v1" || s[1] != "groups" || (s[3] != "ops" && s[3] != "members"))
    return std::nullopt;
  const std::string& m = req.method;
  // Runs before authentication, so a wrong method gets 405 even without valid credentials.
  if (s[3] == "members" ? m != "POST" : (m != "POST" && m != "GET")) return MethodNotAllowed();
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  auto conv = ParseId(s[2]);
  if (!conv) return BadRequest("会话 ID 格式错误");
  if (s[3] == "members") return Members(env, req, *conv);
  return m == "POST" ? Append(env, req, *conv) : List(env, req, *conv);
}

}  // namespace norvalet::testserver
