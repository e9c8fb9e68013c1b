#include "testing/server/state.h"

#include "core/crypto/crypto.h"

namespace norvalet::testserver {

void State::BumpDirectory(User& user, std::string_view change) {
  user.dir_version += 1;
  Bytes input = user.dir_head;
  Append(input, AsBytes(change));
  auto digest = crypto::Sha256(input);
  user.dir_head.assign(digest.begin(), digest.end());
}

std::vector<const Device*> State::LiveDevices(const User& user) const {
  std::vector<const Device*> out;
  for (const ID16& id : user.devices) {
    auto it = devices.find(id);
    if (it != devices.end() && !it->second.revoked) out.push_back(&it->second);
  }
  return out;
}

std::variant<Principal, Reply> State::Authenticate(const Request& req, int64_t now_ms) {
  auto header = req.Header("Authorization");
  constexpr std::string_view kBearer = "Bearer ";
  if (!header || header->size() <= kBearer.size() ||
      header->compare(0, kBearer.size(), kBearer) != 0)
    return ErrorReply(401, "unauthorized", "缺少访问令牌");
  auto it = tokens.find(header->substr(kBearer.size()));
  if (it == tokens.end() || it->second.expires_at <= now_ms)
    return ErrorReply(401, "unauthorized", "访问令牌无效或已过期");
  auto dev = devices.find(it->second.device);
  if (dev == devices.end() || dev->second.revoked)
    return ErrorReply(401, "device_revoked", "设备已被移除");
  dev->second.last_seen_at = now_ms;
  return Principal{it->second.user, it->second.device};
}

}  // namespace norvalet::testserver
