// Reading the authorization payload; see link_payload.h.
#include "core/session/link_payload.h"

#include <fmt/format.h>

#include <nlohmann/json.hpp>
#include <utility>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"

namespace norvalet::session {
namespace {

using Json = nlohmann::json;

// The string member key of object; empty when absent or null. Another type is malformed.
Result<const std::string*> StringMember(const Json& object, std::string_view key) {
  // The result points into the tree or at this shared empty string and is never a copy, so it must
  // be used before the tree is wiped or destroyed.
  static const std::string kEmpty;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return &kEmpty;
  if (!it->is_string()) return Fail(Error(fmt::format("{} 不是字符串", key)));
  return &it->get_ref<const std::string&>();
}

ByteView TextBytes(const std::string& s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

std::string_view TextOf(const SecretBytes& s) {
  return {reinterpret_cast<const char*>(s.data()), s.size()};
}

// Wipes a tree on every way out of the scope that parsed it.
struct JsonWipe {
  // Held by reference, so the guard has to be declared after the tree: locals are destroyed in
  // reverse order, and the wipe then runs while the tree still exists.
  Json& j;
  ~JsonWipe() { WipeJsonTexts(j); }
};

}  // namespace

// Recurses through arrays and objects and overwrites each string in place; numbers, booleans and
// null are left as they are.
void WipeJsonTexts(Json& j) {
  if (j.is_string()) {
    std::string& s = j.get_ref<std::string&>();
    Wipe(s.data(), s.size());
  } else if (j.is_structured()) {
    // The keys are the payload's field names, which are no secret.
    for (Json& v : j) WipeJsonTexts(v);
  }
}

Result<LinkPayload> ParseLinkPayload(ByteView json) {
  // The null callback and the false flag make a syntax error come back as a discarded value
  // instead of an exception.
  Json j = Json::parse(json.begin(), json.end(), nullptr, false);
  JsonWipe wipe{j};
  if (j.is_discarded() || !j.is_object()) {
    return Fail(Wrap("授权材料不是合法 JSON", Error(j.is_discarded() ? "语法错误" : "不是对象")));
  }
  LinkPayload p;
  auto text = [&](std::string_view key, std::string& out) -> Status {
    ASSIGN_OR_RETURN(const std::string* v, StringMember(j, key));
    out = *v;
    return Ok();
  };
  // Stores the base64 text undecoded; IdentityFromLinkPayload decodes it. A missing member gives
  // an empty text here and no error.
  auto secret = [&](std::string_view key, SecretBytes& out) -> Status {
    ASSIGN_OR_RETURN(const std::string* v, StringMember(j, key));
    out = SecretBytes(TextBytes(*v));
    return Ok();
  };
  // Each step runs only while the ones before it succeeded, so the first bad member is the one
  // reported: with a number for both userId and adk, the error names userId.
  Status st = text("userId", p.user_id);
  if (st) st = text("username", p.username);
  if (st) st = text("serverURL", p.server_url);
  if (st) st = secret("ikSigPriv", p.ik_sig_priv);
  if (st) st = secret("ikDhPriv", p.ik_dh_priv);
  if (st) st = secret("adk", p.adk);
  if (st) {
    if (auto it = j.find("history"); it != j.end() && !it->is_null()) {
      if (!it->is_object()) {
        st = Fail(Error("history 不是对象"));
      } else if (auto ref = ParseHistoryRef(*it)) {
        p.history = std::move(*ref);
      } else {
        st = Fail(ref.error());
      }
    }
  }
  if (!st) return Fail(Wrap("授权材料不是合法 JSON", st.error()));
  return p;
}

// Space is trimmed first so that a slash in front of it is reached: " Host/Chat// " becomes
// "host/chat". The path is lowered along with the host, so the result suits comparison.
std::string NormalizeServerURL(std::string_view url) {
  std::string_view s = TrimSpace(url);
  while (!s.empty() && s.back() == '/') s.remove_suffix(1);
  return LowerAscii(s);
}

Result<Identity> IdentityFromLinkPayload(const LinkPayload& payload,
                                         const e2ee::LinkAttempt& attempt) {
  auto user_id = HexDecodeFixed<16>(payload.user_id, HexCase::kEither);
  if (!user_id) return Fail(Error("授权材料里的 userId 不是 32 位十六进制"));
  ASSIGN_OR_RETURN(SecretBytes ik_sig_seed,
                   DecodeLinkKey(TextOf(payload.ik_sig_priv), 32, "ikSigPriv"));
  ASSIGN_OR_RETURN(SecretBytes ik_dh_priv,
                   DecodeLinkKey(TextOf(payload.ik_dh_priv), 32, "ikDhPriv"));
  ASSIGN_OR_RETURN(SecretBytes adk, DecodeLinkKey(TextOf(payload.adk), 32, "adk"));
  // The public half is computed from the private key, and must be before that key is moved into
  // the identity below.
  auto ik_dh_pub = crypto::X25519Public(ik_dh_priv);
  if (!ik_dh_pub) return Fail(Wrap("解析 ikDhPriv", ik_dh_pub.error()));
  // An absent or null username was parsed as empty and is turned away only here.
  if (payload.username.empty()) return Fail(Error("授权材料里没有用户名"));
  ASSIGN_OR_RETURN(crypto::Ed25519KeyPair ik_sig, crypto::Ed25519FromSeed(ik_sig_seed));

  Identity id;
  id.UserID = *user_id;
  id.DeviceID = attempt.Offer.DeviceID;
  id.Username = payload.username;
  id.IKSig = std::move(ik_sig);
  id.IKDh = crypto::X25519KeyPair{std::move(ik_dh_priv), *ik_dh_pub};
  id.DKSig = crypto::Ed25519KeyPair{attempt.DKSig, attempt.Offer.DKSigPub};
  id.DKDh = crypto::X25519KeyPair{attempt.DKDh, attempt.Offer.DKDhPub};
  id.SPK = crypto::X25519KeyPair{attempt.SPK, attempt.Offer.SPKPub};
  id.SPKID = 0;
  id.ADK = std::move(adk);
  return id;
}

}  // namespace norvalet::session
