// Helpers of the moments tests: epoch keys, contacts, and timeline items sealed and signed as an
// author's device publishes them.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/bytes.h"
#include "core/base/codec.h"
#include "core/e2ee/moments.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/session_test_util.h"
#include "testing/server/test_server.h"

namespace norvalet::session::testing {

inline Key32 MomentKeyOf(uint8_t seed) {
  Key32 k;
  for (size_t i = 0; i < k.size(); ++i) k[i] = static_cast<uint8_t>(seed + i);
  return k;
}

inline payload::Payload MomentsKeyBody(uint32_t epoch, const Key32& mek) {
  payload::Payload body;
  body.t = std::string(payload::kKindMomentsKey);
  body.epoch_id = epoch;
  body.mek = Base64Encode(mek);
  return body;
}

// Each of a and b pins the other as a contact.
inline bool Befriend(Device& a, Device& b) {
  const Context ctx = TestContext();
  return a.client->directory().RefreshPeer(ctx, b.user()).has_value() &&
         b.client->directory().RefreshPeer(ctx, a.user()).has_value();
}

// A contact the server does not know: its directory cannot be fetched.
inline ID16 PinGhostContact(Device& d, const std::string& username) {
  const ID16 user = RandomID();
  const ID16 ik_sig = RandomID();
  const ID16 ik_dh = RandomID();
  Bytes sig(ik_sig.begin(), ik_sig.end());
  sig.insert(sig.end(), ik_sig.begin(), ik_sig.end());
  Bytes dh(ik_dh.begin(), ik_dh.end());
  dh.insert(dh.end(), ik_dh.begin(), ik_dh.end());
  if (!d.client->Store().contacts().PinContact(TestContext(), user, username, sig, dh, std::nullopt,
                                               std::nullopt, 1)) {
    return ID16{};
  }
  return user;
}

// What a post's author seals; header_post_id and header_epoch default to post_id and epoch.
struct MomentSeal {
  ID16 post_id{};
  uint32_t epoch = 1;
  Key32 mek{};
  std::string body = R"({"text":"hello"})";
  int64_t created_at = 1'700'000'000'000;
  std::optional<ID16> header_post_id;
};

// The item the server serves for a post that author sealed and signed as described.
inline testserver::MomentItem SealMomentItem(const Identity& author, const MomentSeal& seal) {
  e2ee::PostHeader header;
  header.PostID = seal.header_post_id.value_or(seal.post_id);
  header.AuthorUID = author.UserID;
  header.EpochID = seal.epoch;
  header.CreatedAt = seal.created_at;
  testserver::MomentItem item;
  item.post_id = HexEncode(seal.post_id);
  item.author_uid = HexEncode(author.UserID);
  item.epoch_id = seal.epoch;
  item.created_at = seal.created_at;
  item.hdr = header.Encode().value();
  item.ct =
      e2ee::SealPost(item.hdr, AsBytes(seal.body), seal.mek, header.PostID, author.UserID).value();
  const Sig64 sig = e2ee::SignPost(author.IKSig.priv, item.hdr, item.ct).value();
  item.sig.assign(sig.begin(), sig.end());
  return item;
}

// Stores owner's epoch key on d, as a received "momentsKey" would.
inline bool GiveMomentKey(Device& d, const ID16& owner, uint32_t epoch, const Key32& mek) {
  store::MomentEpochKey key;
  key.owner_user_id = owner;
  key.epoch_id = epoch;
  key.mek = mek;
  return d.client->Store().moments().UpsertMomentEpochKey(TestContext(), key).has_value();
}

}  // namespace norvalet::session::testing
