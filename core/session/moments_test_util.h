// Moments for the session tests: posts planted on the server and in the devices' databases as a
// publish and a refresh would leave them, comments and likes sealed the way any device seals
// them, so that tests can also make ones that a device would never send, epoch keys, contacts,
// and timeline items sealed and signed as an author's device publishes them.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"
#include "core/e2ee/moments.h"
#include "core/e2ee/moments_header.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/moments.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "core/transport/routes.h"
#include "testing/server/test_server.h"

namespace norvalet::session::testing {

struct PlantedPost {
  ID16 post_id{};
  ID16 author{};
  int64_t epoch = 0;
  Key32 mek{};
  int64_t created_at = 0;
};

// Gives author the epoch key (a random one unless given), publishes a text post on the server
// for the readers, stores it on the author and on every reader, and gives each reader the key.
inline PlantedPost PlantMomentPost(Device& author, const std::vector<Device*>& readers,
                                   std::string text, int64_t epoch = 1,
                                   std::optional<Key32> mek = std::nullopt) {
  const Context ctx = TestContext();
  PlantedPost out;
  out.author = author.user();
  out.epoch = epoch;
  out.post_id = RandomID();
  if (mek) {
    out.mek = *mek;
  } else {
    const ID16 a = RandomID(), b = RandomID();
    std::copy(a.begin(), a.end(), out.mek.begin());
    std::copy(b.begin(), b.end(), out.mek.begin() + 16);
  }
  out.created_at = author.client->clock().NowUnixMillis();
  const store::MomentEpochKey key{out.author, epoch, out.mek, out.created_at, out.created_at};
  EXPECT_TRUE(author.store->moments().UpsertMomentEpochKey(ctx, key).has_value());

  e2ee::PostHeader header;
  header.PostID = out.post_id;
  header.AuthorUID = out.author;
  header.EpochID = static_cast<uint32_t>(epoch);
  header.CreatedAt = out.created_at;
  const Bytes hdr = header.Encode().value();
  const std::string body = nlohmann::json{{"text", text}}.dump();
  const Bytes ct = e2ee::SealPost(hdr, AsBytes(body), out.mek, out.post_id, out.author).value();
  const Sig64 sig = e2ee::SignPost(author.id()->IKSig.priv.view(), hdr, ct).value();
  transport::PublishMomentRequest req;
  req.post_id = HexEncode(out.post_id);
  req.epoch_id = static_cast<uint32_t>(epoch);
  req.hdr = Base64Encode(hdr);
  req.ct = Base64Encode(ct);
  req.sig = Base64Encode(sig);
  for (Device* r : readers) req.audience.push_back(HexEncode(r->user()));
  req.expires_at = out.created_at + int64_t{15'552'000'000};
  const Status published = transport::PublishMoment(*author.api, ctx, req);
  EXPECT_TRUE(published.has_value()) << published.error().Text();

  store::MomentPost post;
  post.post_id = out.post_id;
  post.author_user_id = out.author;
  post.epoch_id = epoch;
  post.created_at = out.created_at;
  post.text = text;
  post.payload = ToBytes(AsBytes(body));
  post.sig_verified = true;
  post.fetched_at = out.created_at;
  std::vector<Device*> holders = readers;
  holders.push_back(&author);
  for (Device* d : holders) {
    EXPECT_TRUE(d->store->moments().SaveMomentPostWithAttachments(ctx, post, {}).has_value());
    EXPECT_TRUE(d->store->moments().UpsertMomentEpochKey(ctx, key).has_value());
  }
  return out;
}

// A comment of commenter on post as it comes from the server, sealed and signed as a device
// does; tests change the fields afterwards to make bad ones.
inline transport::MomentCommentDTO SealedMomentComment(
    Device& commenter, const PlantedPost& post, const std::string& text,
    std::optional<ID16> reply_to = std::nullopt, std::optional<ID16> header_post = std::nullopt) {
  e2ee::CommentHeader header;
  header.CommentID = RandomID();
  header.PostID = header_post.value_or(post.post_id);
  header.AuthorUID = post.author;
  header.CommenterUID = commenter.user();
  header.EpochID = static_cast<uint32_t>(post.epoch);
  header.CreatedAt = commenter.client->clock().NowUnixMillis();
  if (reply_to) header.ReplyToCommentID = *reply_to;
  const Bytes hdr = header.Encode();
  const std::string body = nlohmann::json{{"text", text}}.dump();
  const Bytes ct = e2ee::SealComment(hdr, AsBytes(body), post.mek, post.post_id, header.CommentID,
                                     header.CommenterUID)
                       .value();
  const Sig64 sig = e2ee::SignComment(commenter.id()->IKSig.priv.view(), hdr, ct).value();
  transport::MomentCommentDTO dto;
  dto.comment_id = HexEncode(header.CommentID);
  dto.post_id = HexEncode(post.post_id);
  dto.commenter_uid = HexEncode(header.CommenterUID);
  dto.hdr = Base64Encode(hdr);
  dto.ct = Base64Encode(ct);
  dto.sig = Base64Encode(sig);
  dto.created_at = header.CreatedAt;
  return dto;
}

// The post author's attestation of a comment, over its ID, commenter and signature.
inline Bytes MomentAttestation(Device& author, const transport::MomentCommentDTO& comment) {
  Bytes message = ToBytes(AsBytes(e2ee::kMomentAttestSigPrefix));
  Append(message, HexDecodeFixed<16>(comment.comment_id).value());
  Append(message, HexDecodeFixed<16>(comment.commenter_uid).value());
  Append(message, crypto::Sha256(Base64Decode(comment.sig).value()));
  const Sig64 sig = crypto::Ed25519Sign(author.id()->IKSig.priv.view(), message).value();
  return ToBytes(sig);
}

// A like of post by liker sealed around the given plaintext, put on the server as liker.
inline void PutSealedMomentLike(Device& liker, const PlantedPost& post, std::string_view plain) {
  const Bytes ct = e2ee::SealLike(AsBytes(plain), post.mek, post.post_id, liker.user()).value();
  const Status put = transport::LikeMoment(*liker.api, TestContext(), ct, post.post_id);
  EXPECT_TRUE(put.has_value()) << put.error().Text();
}

// --- epoch keys, contacts and served timeline items ---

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
