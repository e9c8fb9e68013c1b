// Registration, the login challenge, the key directory, the own device list and prekeys.
#include <algorithm>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/device_cert.h"
#include "core/e2ee/domains.h"
#include "core/e2ee/signed_prekey.h"
#include "testing/server/routes.h"

namespace norvalet::testserver {
namespace {

// Lifetimes are in seconds for the replies; stored expiry times are in milliseconds, hence the
// factor 1000 where they are used.
constexpr int64_t kNonceLifetimeSeconds = 60;
constexpr int64_t kTokenLifetimeSeconds = 86400;
constexpr size_t kMaxOutstandingNonces = 100000;
constexpr size_t kKeptPrevPrekeys = 3;

// Names for OwnDevices and UpdateCertificate; Directory sends the number itself. CheckCert admits
// 1 to 4, so of the admitted values only 3 reaches the default.
std::string PlatformName(int platform) {
  switch (platform) {
    case 1:
      return "ios";
    case 2:
      return "macos";
    case 4:
      return "android";
    default:
      return "windows";
  }
}

// Trimmed text of 1 to max_points code points without control characters.
std::optional<std::string> CleanText(std::string_view text, size_t max_points) {
  std::string_view trimmed = TrimSpace(text);
  auto points = Utf8CodePoints(trimmed);
  // The limit counts code points, not bytes: 64 Chinese characters pass a limit of 64 although
  // they take 192 bytes.
  if (!points || *points == 0 || *points > max_points) return std::nullopt;
  for (char c : trimmed) {
    // A plain char may be signed, and the bytes of multi-byte characters would then be negative
    // and count as control characters: 0xE4 would be -28, below 0x20.
    auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return std::nullopt;
  }
  return std::string(trimmed);
}

// The certificate when it names user and device, carries the platform and verifies under the
// account's identity signing key.
std::optional<e2ee::DeviceCert> CheckCert(ByteView cert_bytes, const ID16& user, const ID16& device,
                                          int platform, ByteView ik_sig_pub) {
  auto cert = e2ee::ParseDeviceCert(cert_bytes);
  // The identity and platform must match before the signature is checked, so a valid certificate
  // of another device or user is refused as well.
  if (!cert || cert->UserID != user || cert->DeviceID != device || platform < 1 || platform > 4 ||
      cert->Platform != platform || !cert->Verify(ik_sig_pub))
    return std::nullopt;
  return *cert;
}

// spkId, spkPub, spkSig and spkExpiresAt of a body, checked under the device's signing key.
std::variant<Prekey, Reply> ReadPrekey(const Json& body, const ID16& device, ByteView dk_sig_pub) {
  auto id = GetUint32(body, "spkId");
  auto pub = GetBase64(body, "spkPub", 32);
  auto sig = GetBase64(body, "spkSig", 64);
  auto expires = GetInt(body, "spkExpiresAt");
  if (!id || !pub || !sig || !expires) return BadRequest("预密钥字段缺失或格式错误");
  // The signature covers the ID, the expiry and the device besides the key, so none of them can be
  // changed or moved to another device without signing again.
  if (!e2ee::VerifySignedPrekey(dk_sig_pub, *id, *expires, *sig, device, *pub))
    return BadRequest("预密钥签名无效");
  return Prekey{*id, *pub, *sig, *expires};
}

// Creates a user with its first device. Everything that depends on the request alone is checked
// before the lock; the name and ID checks and the inserts then share one lock, so two requests
// cannot both take the same name.
Reply Register(Env& env, const Request& req) {
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto invite = GetString(*body, "inviteCode");
  auto invite_clean = invite ? CleanText(*invite, 64) : std::nullopt;
  // A missing, blank or overlong code gets the same 403 as a wrong one, not a 400.
  if (!invite_clean) return ErrorReply(403, "invalid_invite", "邀请码无效");
  const auto& allowed = env.options.invite_codes;
  // With no codes configured, any well-formed code is accepted.
  if (!allowed.empty() && std::find(allowed.begin(), allowed.end(), *invite_clean) == allowed.end())
    return ErrorReply(403, "invalid_invite", "邀请码无效");
  auto username_raw = GetString(*body, "username");
  auto username = username_raw ? CleanText(*username_raw, 64) : std::nullopt;
  if (!username) return BadRequest("用户名无效");
  auto user_id = GetId(*body, "userId");
  auto device_id = GetId(*body, "deviceId");
  auto ik_sig = GetBase64(*body, "ikSigPub", 32);
  auto ik_dh = GetBase64(*body, "ikDhPub", 32);
  auto cert_bytes = GetBase64(*body, "deviceCert");
  auto platform = GetInt(*body, "platform");
  if (!user_id || !device_id || !ik_sig || !ik_dh || !cert_bytes || !platform)
    return BadRequest("注册字段缺失或格式错误");
  // The account does not exist yet, so the certificate is checked under the identity key sent in
  // the same body. The prekey is then checked under the device key from that certificate, which
  // links all three.
  auto cert = CheckCert(*cert_bytes, *user_id, *device_id, static_cast<int>(*platform), *ik_sig);
  if (!cert) return BadRequest("设备证书无效");
  auto spk = ReadPrekey(*body, *device_id, cert->DKSigPub);
  if (auto* fail = std::get_if<Reply>(&spk)) return *fail;

  int64_t now = env.NowMs();
  std::lock_guard lock(env.state.mu);
  State& st = env.state;
  // All conflicts are ruled out before the first insert, because operator[] below creates entries
  // and a later refusal would leave half an account behind.
  if (st.usernames.contains(*username)) return ErrorReply(409, "username_taken", "用户名已被占用");
  if (st.users.contains(*user_id)) return ErrorReply(409, "user_exists", "用户已存在");
  if (st.devices.contains(*device_id)) return ErrorReply(409, "device_exists", "设备已存在");
  Device& dev = st.devices[*device_id];
  dev.id = *device_id;
  dev.user = *user_id;
  dev.platform = static_cast<int>(*platform);
  dev.cert = *cert_bytes;
  dev.dk_sig_pub.assign(cert->DKSigPub.begin(), cert->DKSigPub.end());
  dev.spk = std::get<Prekey>(spk);
  dev.created_at = now;
  dev.last_seen_at = now;
  User& user = st.users[*user_id];
  user.id = *user_id;
  user.username = *username;
  user.ik_sig_pub = *ik_sig;
  user.ik_dh_pub = *ik_dh;
  user.devices.push_back(*device_id);
  st.usernames[*username] = *user_id;
  // Comes after the device is in the list and before the reply, which reads dir_version and
  // dir_head.
  st.BumpDirectory(user, "add " + IdHex(*device_id));
  return JsonReply(Json{{"userId", IdHex(user.id)},
                        {"username", user.username},
                        {"dirVersion", user.dir_version},
                        {"dirHead", Base64Encode(user.dir_head)}});
}

// First half of the login: hands out a random nonce, to be signed by the device and returned to
// Verify. It needs no authentication, and the number of open nonces is capped.
Reply Challenge(Env& env) {
  Bytes nonce(32);
  if (!env.random.Fill(nonce)) return ErrorReply(500, "internal", "随机数源失败");
  std::string text = Base64Encode(nonce);
  int64_t now = env.NowMs();
  std::lock_guard lock(env.state.mu);
  auto& nonces = env.state.nonces;
  // Expired nonces go first so that they do not count towards the cap.
  std::erase_if(nonces, [now](const auto& kv) { return kv.second <= now; });
  if (nonces.size() >= kMaxOutstandingNonces) return ErrorReply(503, "busy", "待验证的挑战过多");
  // Keyed by the Base64 text, which Verify looks up as received. Issued at 1,000,000 ms, a nonce
  // expires at 1,060,000 and is refused from that very millisecond on.
  nonces[text] = now + kNonceLifetimeSeconds * 1000;
  return JsonReply(Json{{"nonce", text}, {"expiresIn", kNonceLifetimeSeconds}});
}

// Second half of the login: trades a signed nonce for a token. A body with missing or malformed
// fields is refused before the nonce is looked up, so it does not use the nonce up.
Reply Verify(Env& env, const Request& req) {
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto device_id = GetId(*body, "deviceId");
  auto nonce_text = GetString(*body, "nonce");
  auto sig = GetBase64(*body, "sig", 64);
  if (!device_id || !nonce_text || !sig) return BadRequest("认证字段缺失或格式错误");
  int64_t now = env.NowMs();
  std::lock_guard lock(env.state.mu);
  State& st = env.state;
  // A nonce answers one attempt only, right or wrong.
  auto nonce_it = st.nonces.find(*nonce_text);
  if (nonce_it == st.nonces.end()) return ErrorReply(401, "unauthorized", "nonce 无效或已过期");
  // Read before the erase, which invalidates the iterator.
  bool expired = nonce_it->second <= now;
  st.nonces.erase(nonce_it);
  if (expired) return ErrorReply(401, "unauthorized", "nonce 无效或已过期");
  auto dev = st.devices.find(*device_id);
  // A device without a signing key cannot prove itself and gets the same answer as an unknown one.
  if (dev == st.devices.end() || dev->second.dk_sig_pub.empty())
    return ErrorReply(401, "unauthorized", "未知设备");
  if (dev->second.revoked) return ErrorReply(401, "device_revoked", "设备已被移除");
  auto nonce = Base64Decode(*nonce_text);
  if (!nonce) return ErrorReply(401, "unauthorized", "nonce 无效或已过期");
  // The signed message is the login prefix, the decoded nonce bytes (not their Base64 text) and
  // the device ID. The prefix keeps a signature made for another purpose from passing as a login.
  Bytes message(e2ee::kLoginSigPrefix.begin(), e2ee::kLoginSigPrefix.end());
  Append(message, *nonce);
  Append(message, *device_id);
  if (!crypto::Ed25519Verify(dev->second.dk_sig_pub, message, *sig))
    return ErrorReply(401, "unauthorized", "签名无效");
  Bytes raw(32);
  if (!env.random.Fill(raw)) return ErrorReply(500, "internal", "随机数源失败");
  // 32 random bytes become a token of 64 hex digits, which is also its key in st.tokens.
  std::string token = HexEncode(raw);
  st.tokens[token] = Token{dev->second.user, *device_id, now + kTokenLifetimeSeconds * 1000};
  dev->second.last_seen_at = now;
  return JsonReply(Json{{"token", token},
                        {"userId", IdHex(dev->second.user)},
                        {"deviceId", IdHex(*device_id)},
                        {"expiresIn", kTokenLifetimeSeconds}});
}

// Any authenticated user may read any directory, since senders need the keys of others. The answer
// holds live devices only.
Reply Directory(Env& env, const Request& req, const std::string& user_hex) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  auto user_id = ParseId(user_hex);
  if (!user_id) return BadRequest("用户 ID 格式错误");
  // Taken after Authenticate, which locks the same mutex itself. It is held to the end because
  // user and the device pointers refer into the state.
  std::lock_guard lock(env.state.mu);
  auto it = env.state.users.find(*user_id);
  if (it == env.state.users.end()) return NotFound();
  const User& user = it->second;
  Json devices = Json::array();
  for (const Device* dev : env.state.LiveDevices(user)) {
    // Without a certificate others could not check the device's keys against the identity key, so
    // it is left out.
    if (dev->cert.empty()) continue;
    Json prev = Json::array();
    for (const Prekey& p : dev->prev_prekeys) prev.push_back(PrekeyJson(p));
    devices.push_back(Json{{"deviceId", IdHex(dev->id)},
                           {"platform", dev->platform},
                           {"cert", Base64Encode(dev->cert)},
                           {"signedPrekey", dev->spk ? PrekeyJson(*dev->spk) : Json(nullptr)},
                           {"prevPrekeys", prev}});
  }
  return JsonReply(Json{{"userId", IdHex(user.id)},
                        {"username", user.username},
                        {"ikSigPub", Base64Encode(user.ik_sig_pub)},
                        {"ikDhPub", Base64Encode(user.ik_dh_pub)},
                        {"devices", devices},
                        {"dirVersion", user.dir_version},
                        {"dirHead", Base64Encode(user.dir_head)}});
}

// Lists the caller's live devices in two steps: rows are copied under the lock, then the online
// flag is added once it is released, so the callback never runs with the state locked.
Reply OwnDevices(Env& env, const Request& req) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  std::vector<Json> rows;
  std::vector<ID16> ids;
  {
    std::lock_guard lock(env.state.mu);
    auto it = env.state.users.find(p.user);
    if (it == env.state.users.end()) return NotFound();
    for (const Device* dev : env.state.LiveDevices(it->second)) {
      rows.push_back(Json{{"deviceId", IdHex(dev->id)},
                          {"platform", PlatformName(dev->platform)},
                          {"createdAt", dev->created_at},
                          {"lastSeenAt", dev->last_seen_at},
                          {"current", dev->id == p.device}});
      ids.push_back(dev->id);
    }
  }
  Json list = Json::array();
  for (size_t i = 0; i < rows.size(); ++i) {
    // ids[i] belongs to rows[i], as both are filled in the same loop pass.
    rows[i]["online"] = env.online(ids[i]);
    list.push_back(std::move(rows[i]));
  }
  return JsonReply(Json{{"devices", list}});
}

// Lets a logged-in device add another one to its account. Here the certificate must verify under
// the identity key on file, not one from the body, so only the holder of that key can admit a
// device.
Reply AddDevice(Env& env, const Request& req) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto device_id = GetId(*body, "deviceId");
  auto cert_bytes = GetBase64(*body, "deviceCert");
  auto platform = GetInt(*body, "platform");
  if (!device_id || !cert_bytes || !platform) return BadRequest("设备字段缺失或格式错误");
  int64_t now = env.NowMs();
  std::lock_guard lock(env.state.mu);
  State& st = env.state;
  auto user_it = st.users.find(p.user);
  if (user_it == st.users.end() || user_it->second.ik_sig_pub.empty())
    return ErrorReply(403, "forbidden", "账号没有身份公钥");
  User& user = user_it->second;
  auto cert =
      CheckCert(*cert_bytes, p.user, *device_id, static_cast<int>(*platform), user.ik_sig_pub);
  if (!cert) return BadRequest("设备证书无效");
  auto spk = ReadPrekey(*body, *device_id, cert->DKSigPub);
  if (auto* fail = std::get_if<Reply>(&spk)) return *fail;
  // Revoke only marks a device and keeps its record, so the ID of a revoked device is refused here
  // too.
  if (st.devices.contains(*device_id)) return ErrorReply(409, "device_exists", "设备已存在");
  Device& dev = st.devices[*device_id];
  dev.id = *device_id;
  dev.user = p.user;
  dev.platform = static_cast<int>(*platform);
  dev.cert = *cert_bytes;
  dev.dk_sig_pub.assign(cert->DKSigPub.begin(), cert->DKSigPub.end());
  dev.spk = std::get<Prekey>(spk);
  dev.created_at = now;
  dev.last_seen_at = now;
  user.devices.push_back(*device_id);
  st.BumpDirectory(user, "add " + IdHex(*device_id));
  return JsonReply(Json::object());
}

// Revokes a device of the caller's account, which may be the calling device itself.
Reply Revoke(Env& env, const Request& req, const std::string& device_hex) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  auto device_id = ParseId(device_hex);
  if (!device_id) return BadRequest("设备 ID 格式错误");
  {
    std::lock_guard lock(env.state.mu);
    State& st = env.state;
    auto dev = st.devices.find(*device_id);
    // Another user's device gets the same 404 as an unknown one, so the reply does not tell
    // whether the ID exists. Revoking twice gives 404 as well.
    if (dev == st.devices.end() || dev->second.user != p.user || dev->second.revoked)
      return NotFound();
    dev->second.revoked = true;
    // Envelopes the device has not acknowledged are discarded with its mailbox.
    st.mailboxes.erase(*device_id);
    auto user_it = st.users.find(p.user);
    if (user_it != st.users.end()) {
      User& user = user_it->second;
      st.BumpDirectory(user, "revoke " + device_hex);
      // The last device takes the account with it.
      if (st.LiveDevices(user).empty()) {
        // The order matters: user refers into the entry that user_it points to, so the name and
        // sync data, found through it, go before the entry itself. The username can be registered
        // again afterwards.
        st.usernames.erase(user.username);
        st.sync.erase(user.id);
        st.users.erase(user_it);
      }
    }
  }
  // Called after the lock is released and once the device is marked revoked, so no live WebSocket
  // is cut while the state is locked.
  env.disconnect(*device_id);
  return JsonReply(Json::object());
}

// Replaces the certificate of the calling device. The device comes from the token, so a client
// cannot touch the certificate of another one.
Reply UpdateCertificate(Env& env, const Request& req) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  auto platform = GetInt(*body, "platform");
  auto cert_bytes = GetBase64(*body, "deviceCert");
  if (!platform || !cert_bytes) return BadRequest("证书字段缺失或格式错误");
  std::lock_guard lock(env.state.mu);
  State& st = env.state;
  auto user_it = st.users.find(p.user);
  auto dev_it = st.devices.find(p.device);
  if (user_it == st.users.end() || dev_it == st.devices.end() || dev_it->second.cert.empty())
    return ErrorReply(403, "forbidden", "设备没有证书");
  Device& dev = dev_it->second;
  auto cert = CheckCert(*cert_bytes, p.user, p.device, static_cast<int>(*platform),
                        user_it->second.ik_sig_pub);
  // The stored certificate is parsed again to compare both device keys with the new one; a
  // mismatch in either refuses the update.
  auto old = e2ee::ParseDeviceCert(dev.cert);
  // Only the platform may change here; new device keys need a new device.
  if (!cert || !old || cert->DKSigPub != old->DKSigPub || cert->DKDhPub != old->DKDhPub)
    return BadRequest("设备证书无效");
  dev.cert = *cert_bytes;
  dev.platform = static_cast<int>(*platform);
  st.BumpDirectory(user_it->second, "cert " + IdHex(p.device));
  return JsonReply(Json{{"deviceId", IdHex(p.device)},
                        {"platform", PlatformName(dev.platform)},
                        {"dirVersion", user_it->second.dir_version},
                        {"dirHead", Base64Encode(user_it->second.dir_head)}});
}

// Installs a new signed prekey for the calling device, checked under the signing key on file for
// it. Peers see the current key and the kept older ones through Directory.
Reply RotatePrekey(Env& env, const Request& req) {
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  const Principal& p = std::get<Principal>(who);
  auto body = ParseObject(req.body);
  if (!body) return BadRequest("请求体不是 JSON 对象");
  std::lock_guard lock(env.state.mu);
  State& st = env.state;
  auto dev_it = st.devices.find(p.device);
  auto user_it = st.users.find(p.user);
  if (dev_it == st.devices.end() || user_it == st.users.end() || dev_it->second.dk_sig_pub.empty())
    return ErrorReply(403, "forbidden", "设备没有证书");
  Device& dev = dev_it->second;
  auto spk = ReadPrekey(*body, p.device, dev.dk_sig_pub);
  if (auto* fail = std::get_if<Reply>(&spk)) return *fail;
  if (dev.spk) {
    // The old key is saved before it is overwritten, newest first. With 4 current and 3, 2, 1
    // kept, uploading 5 leaves 4, 3, 2 and drops 1. The first prekey of a device has nothing to
    // save.
    dev.prev_prekeys.push_front(*dev.spk);
    if (dev.prev_prekeys.size() > kKeptPrevPrekeys) dev.prev_prekeys.pop_back();
  }
  dev.spk = std::get<Prekey>(spk);
  st.BumpDirectory(user_it->second, "spk " + IdHex(p.device) + " " + std::to_string(dev.spk->id));
  return JsonReply(Json::object());
}

}  // namespace

// The path alone decides whether a request belongs here: a known path with the wrong method gets
// 405, an unknown path nullopt so that Dispatch can try the other areas.
std::optional<Reply> RouteAccount(Env& env, const Request& req) {
  const auto& s = req.segments;
  const std::string& m = req.method;
  // The size test comes first because the lines below read s[0] and s[1] without checking again.
  if (s.size() < 2 || s[0] != "v1") return std::nullopt;
  if (s.size() == 2 && s[1] == "register")
    return m == "POST" ? Register(env, req) : MethodNotAllowed();
  if (s.size() == 3 && s[1] == "auth" && s[2] == "challenge")
    return m == "GET" ? Challenge(env) : MethodNotAllowed();
  if (s.size() == 3 && s[1] == "auth" && s[2] == "verify")
    return m == "POST" ? Verify(env, req) : MethodNotAllowed();
  if (s.size() == 3 && s[1] == "keys")
    return m == "GET" ? Directory(env, req, s[2]) : MethodNotAllowed();
  // Longer paths under devices that match neither form below fall through to the final nullopt and
  // are not answered with 405.
  if (s[1] == "devices") {
    if (s.size() == 2) {
      if (m == "GET") return OwnDevices(env, req);
      if (m == "POST") return AddDevice(env, req);
      return MethodNotAllowed();
    }
    if (s.size() == 4 && s[2] == "self" && s[3] == "certificate")
      return m == "PUT" ? UpdateCertificate(env, req) : MethodNotAllowed();
    if (s.size() == 4 && s[3] == "revoke")
      return m == "POST" ? Revoke(env, req, s[2]) : MethodNotAllowed();
  }
  if (s.size() == 2 && s[1] == "prekeys")
    return m == "POST" ? RotatePrekey(env, req) : MethodNotAllowed();
  return std::nullopt;
}

}  // namespace norvalet::testserver
