/*
 * Holds the state operations that routes share: directory versioning, device lookup, the record of
 * sent messages and bearer token checks. None of them locks mu, so the caller must hold it for the
 * call and for as long as it uses a returned pointer or reference.
 */
#include "testing/server/state.h"

#include "core/base/codec.h"
#include "core/crypto/crypto.h"

namespace norvalet::testserver {

Json PrekeyJson(const Prekey& p) {
  return Json{{"id", p.id},
              {"pub", Base64Encode(p.pub)},
              {"sig", Base64Encode(p.sig)},
              {"expiresAt", p.expires_at}};
}

void State::BumpDirectory(User& user, std::string_view change) {
  user.dir_version += 1;
  // The new head is SHA-256 over the old head followed by the change, so it depends on every
  // earlier change and their order. The first change hashes alone, as the head starts empty.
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

SentMessage& State::RememberSent(const ID16& sender_user, const ID16& msg_id) {
  const std::pair<ID16, ID16> key{sender_user, msg_id};
  auto [it, fresh] = sent_messages.try_emplace(key);
  // A repeat keeps its first envelope ID and its place in the eviction order.
  if (!fresh) return it->second;
  it->second.env_id = next_env_id++;
  sent_order.push_back(key);
  // Map and queue change together, one key each. The 8193rd message evicts the first, which would
  // get a new envelope ID if it came again. The new key sits at the back, so the returned record
  // survives.
  if (sent_order.size() > kMaxSentMessages) {
    sent_messages.erase(sent_order.front());
    sent_order.pop_front();
  }
  return it->second;
}

namespace {

constexpr std::string_view kBearer = "Bearer ";

}  // namespace

std::optional<Principal> State::TokenPrincipal(const Request& req) const {
  auto header = req.Header("Authorization");
  if (!header || !header->starts_with(kBearer)) return std::nullopt;
  auto it = tokens.find(header->substr(kBearer.size()));
  if (it == tokens.end()) return std::nullopt;
  return Principal{it->second.user, it->second.device};
}

std::variant<Principal, Reply> State::Authenticate(const Request& req, int64_t now_ms) {
  auto header = req.Header("Authorization");
  // A header with the scheme but no token after it is refused here as missing.
  if (!header || header->size() <= kBearer.size() ||
      header->compare(0, kBearer.size(), kBearer) != 0)
    return ErrorReply(401, "unauthorized", "缺少访问令牌");
  auto it = tokens.find(header->substr(kBearer.size()));
  // A token is already expired in the millisecond that equals expires_at.
  if (it == tokens.end() || it->second.expires_at <= now_ms)
    return ErrorReply(401, "unauthorized", "访问令牌无效或已过期");
  auto dev = devices.find(it->second.device);
  if (dev == devices.end() || dev->second.revoked)
    return ErrorReply(401, "device_revoked", "设备已被移除");
  // Reached only after every check has passed, so refused requests leave last_seen_at alone.
  dev->second.last_seen_at = now_ms;
  return Principal{it->second.user, it->second.device};
}

}  // namespace norvalet::testserver
