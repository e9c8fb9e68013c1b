// Comments and likes of moments posts. Both are sealed under keys derived from the post author's
// epoch key, so only readers of the post can read them; the server keeps them per post and
// answers them together. Writes change the local database only after the server took them;
// received ones are verified one by one and a bad one is dropped, never the whole load.
#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/moments.h"
#include "core/e2ee/moments_header.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/moments.h"
#include "core/store/store.h"
#include "core/transport/routes.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrEmptyComment{"session: 评论不能为空"};
const ErrorKind kErrNoLocalPost{"session: 本地没有这条动态"};
const ErrorKind kErrNoCommentKey{"session: 没有这条动态所属纪元的密钥，评论加密不了"};
const ErrorKind kErrNoLikeKey{"session: 没有这条动态所属纪元的密钥，点赞加密不了"};
const ErrorKind kErrCommentMismatch{"头部与外层对不上"};
const ErrorKind kErrCommentSignature{"签名验不过"};
const ErrorKind kErrLikePlaintext{"点赞明文不认识"};

// IDs asked about in one request: 250 stored comments go out as batches of 100, 100 and 50.
constexpr size_t kCommentPresenceBatch = 100;
// What a like says; the text only has to be one of the forms devices write.
constexpr std::string_view kLikePlaintext = "{}";

// Compares the exact text and parses no JSON, so "{ }" with a space inside is refused.
bool AcceptedLikePlaintext(ByteView plain) {
  const std::string text = ToString(plain);
  return text == "1" || text == "{}" || text == R"({"t":"like"})";
}

// Owns a copy of the epoch key and wipes it on destruction. The declared destructor also
// suppresses the implicit move, so passing this on copies it, and each copy wipes its own mek.
struct PostWithKey {
  store::MomentPost post;
  Key32 mek{};
  ~PostWithKey() { Wipe(mek); }
};

// The stored post and the author's key of its epoch; missing_key is the failure when the key
// is not stored.
Result<PostWithKey> ReadPostWithKey(const Context& ctx, store::Store& st, const ID16& post_id,
                                    const ErrorKind& missing_key) {
  ASSIGN_OR_RETURN(std::optional<store::MomentPost> post, st.moments().MomentPost(ctx, post_id));
  if (!post) return Fail(kErrNoLocalPost);
  ASSIGN_OR_RETURN(std::optional<store::MomentEpochKey> key,
                   st.moments().MomentEpochKey(ctx, post->author_user_id, post->epoch_id));
  // The caller picks this error, so that a comment, a like and a load can each say what the
  // missing key prevented.
  if (!key) return Fail(missing_key);
  PostWithKey out;
  out.post = std::move(*post);
  out.mek = key->mek;
  // The optional's copy has no destructor of ours to clear it; the one in out is wiped by
  // PostWithKey.
  Wipe(key->mek);
  return out;
}

Result<Bytes> DecodeField(std::string_view name, std::string_view text) {
  Result<Bytes> b = Base64Decode(text);
  if (!b) return Fail(Wrap(name, b.error()));
  return b;
}

// The field name goes in front of the decoding error: "abcd" as commentId gives "commentId: 要 16
// 字节，得到 2".
Result<ID16> DecodeIDField(std::string_view name, std::string_view text) {
  Result<ID16> id = DecodeHexID(text);
  if (!id) return Fail(Wrap(name, id.error()));
  return id;
}

}  // namespace

// Seals, signs and sends the comment, then stores the same content as the local row. Answers the
// new comment's ID; a failure carrying CommittedMessage means the server has the comment and only
// the local save failed.
Result<ID16> Moments::CommentOnMoment(const Context& ctx, const ID16& post_id,
                                      std::string_view text, const std::optional<ID16>& reply_to) {
  // Only a zero-length text is refused; a single space passes.
  if (text.empty()) return Fail(kErrEmptyComment);
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  ASSIGN_OR_RETURN(PostWithKey pk, ReadPostWithKey(ctx, core_.store(), post_id, kErrNoCommentKey));
  if (!core_.api()) return Fail(kErrNoServer);

  e2ee::CommentHeader header;
  // The ID is drawn here and not given by the server, because the header and the seal both need it
  // before anything is sent.
  RETURN_IF_ERROR(core_.random().Fill(header.CommentID));
  header.PostID = post_id;
  header.AuthorUID = pk.post.author_user_id;
  header.CommenterUID = id->UserID;
  header.EpochID = static_cast<uint32_t>(pk.post.epoch_id);
  header.CreatedAt = core_.clock().NowUnixMillis();
  // Without a target the field stays all zero, which SaveMomentComment reads back as no reply.
  if (reply_to) header.ReplyToCommentID = *reply_to;
  // Encoded once: the seal, the signature and the request must all use these same bytes, so later
  // changes to header would not reach them.
  const Bytes hdr = header.Encode();

  const std::string body = nlohmann::json{{"text", std::string(text)}}.dump();
  ASSIGN_OR_RETURN(Bytes ct, e2ee::SealComment(hdr, AsBytes(body), pk.mek, post_id,
                                               header.CommentID, id->UserID));
  // The signature covers the ciphertext, not the plain text, so a receiver can check it before
  // decrypting.
  ASSIGN_OR_RETURN(Sig64 sig, e2ee::SignComment(id->IKSig.priv.view(), hdr, ct));
  RETURN_IF_ERROR(transport::CommentOnMoment(*core_.api(), ctx, post_id,
                                             HexEncode(header.CommentID), hdr, ct, sig));

  store::MomentComment row;
  row.comment_id = header.CommentID;
  row.post_id = post_id;
  row.commenter_user_id = id->UserID;
  row.reply_to_comment_id = reply_to;
  row.created_at = header.CreatedAt;
  row.text = std::string(text);
  // Signed a few lines above with our own key, so there is nothing left to verify.
  row.sig_verified = true;
  if (Status st = core_.store().moments().UpsertMomentComment(ctx, row); !st) {
    // The comment is on the server: saying it failed would invite a second copy. The next load
    // of the post's interactions stores it from there.
    log::Warn("评论已发出但本地保存失败",
              {{"commentId", header.CommentID}, {"postId", post_id}, {"err", st.error()}});
    wake_.Notify();
    // The error carries the comment ID, so a caller can tell this case from a comment that was
    // never sent and need not send it again.
    return Fail(CommittedMessageError(header.CommentID, st.error()));
  }
  ReconcileMomentNotices(ctx);
  core_.NotifyChanged("momentPost", HexEncode(post_id));
  return header.CommentID;
}

// If the server refuses, the local row stays. If only the local delete fails, the row stays until
// ReconcileMomentComments finds it gone from the server.
Status Moments::DeleteMomentComment(const Context& ctx, const ID16& post_id,
                                    const ID16& comment_id) {
  if (!core_.api()) return Fail(kErrNoServer);
  RETURN_IF_ERROR(transport::DeleteMomentComment(*core_.api(), ctx, post_id, comment_id));
  RETURN_IF_ERROR(core_.store().moments().DeleteMomentComment(ctx, comment_id));
  ReconcileMomentNotices(ctx);
  core_.NotifyChanged("momentPost", HexEncode(post_id));
  return Ok();
}

// Liking needs the stored post and its epoch key to seal the like. Unliking needs neither, so it
// also reaches the server for a post that is not stored here.
Status Moments::SetMomentLike(const Context& ctx, const ID16& post_id, bool liked) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (liked) {
    ASSIGN_OR_RETURN(PostWithKey pk, ReadPostWithKey(ctx, core_.store(), post_id, kErrNoLikeKey));
    if (!core_.api()) return Fail(kErrNoServer);
    ASSIGN_OR_RETURN(Bytes ct,
                     e2ee::SealLike(AsBytes(kLikePlaintext), pk.mek, post_id, id->UserID));
    RETURN_IF_ERROR(transport::LikeMoment(*core_.api(), ctx, ct, post_id));
    // The time is this device's clock; a later load writes the created_at that the server reports.
    RETURN_IF_ERROR(core_.store().moments().SetMomentLike(
        ctx, store::MomentLike{post_id, id->UserID, core_.clock().NowUnixMillis()}));
  } else {
    if (!core_.api()) return Fail(kErrNoServer);
    RETURN_IF_ERROR(transport::UnlikeMoment(*core_.api(), ctx, post_id));
    RETURN_IF_ERROR(core_.store().moments().DeleteMomentLike(ctx, post_id, id->UserID));
  }
  ReconcileMomentNotices(ctx);
  core_.NotifyChanged("momentPost", HexEncode(post_id));
  return Ok();
}

// Refused items do not stop the notices or the change signal; only a load that fails as a whole
// skips both.
Result<int> Moments::LoadMomentInteractions(const Context& ctx, const ID16& post_id) {
  ASSIGN_OR_RETURN(int refused, LoadPostInteractions(ctx, post_id));
  ReconcileMomentNotices(ctx);
  core_.NotifyChanged("momentPost", HexEncode(post_id));
  return refused;
}

// Answers how many comments and likes were refused, added together. It fails as a whole when the
// post, key, identity or server is missing, the request fails, or the likes cannot be written.
Result<int> Moments::LoadPostInteractions(const Context& ctx, const ID16& post_id) {
  ASSIGN_OR_RETURN(PostWithKey pk,
                   ReadPostWithKey(ctx, core_.store(), post_id, kErrMomentKeyMissing));
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  if (!core_.api()) return Fail(kErrNoServer);
  ASSIGN_OR_RETURN(transport::MomentInteractionsDTO got,
                   transport::MomentInteractions(*core_.api(), ctx, post_id));

  int refused = 0;
  for (const transport::MomentCommentDTO& c : got.comments) {
    // Any failure counts as refused, a failed store write as much as a bad signature.
    if (Status st = SaveMomentComment(ctx, *id, pk.mek, pk.post, c); !st) {
      log::Warn("丢弃一条评论", {{"commentId", c.comment_id}, {"err", st.error()}});
      ++refused;
    }
  }

  std::vector<store::MomentLike> likes;
  int refused_likes = 0;
  for (const transport::MomentLikeDTO& l : got.likes) {
    // A liker ID that does not decode counts like any other refused like, so it too keeps the
    // snapshot from replacing the stored likes.
    Result<ID16> liker = DecodeHexID(l.liker_uid);
    if (!liker) {
      ++refused_likes;
      continue;
    }
    // The lambda gives ASSIGN_OR_RETURN something of its own to return from; without it one bad
    // like would end the whole load.
    Status opened = [&]() -> Status {
      ASSIGN_OR_RETURN(Bytes ct, Base64Decode(l.ct));
      ASSIGN_OR_RETURN(Bytes plain, e2ee::OpenLike(ct, pk.mek, post_id, *liker));
      if (!AcceptedLikePlaintext(plain)) return Fail(kErrLikePlaintext);
      return Ok();
    }();
    if (!opened) {
      log::Warn("丢弃一个点赞", {{"liker", l.liker_uid}, {"err", opened.error()}});
      ++refused_likes;
      continue;
    }
    likes.push_back(store::MomentLike{post_id, *liker, l.created_at});
  }
  refused += refused_likes;

  // A snapshot with a refused like is not the whole truth: keep what is stored beside it.
  if (refused_likes == 0) {
    // Replacing is what removes likes that were taken back. With Carol stored and only Bob served,
    // Bob alone remains.
    RETURN_IF_ERROR(core_.store().moments().ReplaceMomentLikes(ctx, post_id, likes));
  } else {
    // Adds without removing: with Carol stored, Bob's like good and Carol's refused, both remain.
    for (const store::MomentLike& like : likes) {
      RETURN_IF_ERROR(core_.store().moments().SetMomentLike(ctx, like));
    }
  }
  return refused;
}

// Checks in order the IDs, the header against the outer fields, the signature, the decryption and
// the body, and writes the row only when all of them pass.
Status Moments::SaveMomentComment(const Context& ctx, const Identity& id, ByteView mek,
                                  const store::MomentPost& post,
                                  const transport::MomentCommentDTO& comment) {
  ASSIGN_OR_RETURN(ID16 comment_id, DecodeIDField("commentId", comment.comment_id));
  ASSIGN_OR_RETURN(ID16 commenter, DecodeIDField("commenterUid", comment.commenter_uid));
  ASSIGN_OR_RETURN(Bytes hdr, DecodeField("解析头部", comment.hdr));
  Result<e2ee::CommentHeader> header = e2ee::ParseCommentHeader(hdr);
  if (!header) return Fail(Wrap("解析头部", header.error()));
  // The signature covers the header but not the outer fields, so they must agree before the
  // commenter's ID is used to choose a key.
  if (header->CommentID != comment_id || header->PostID != post.post_id ||
      header->CommenterUID != commenter || header->AuthorUID != post.author_user_id) {
    return Fail(kErrCommentMismatch);
  }
  ASSIGN_OR_RETURN(Key32 commenter_key, MomentAuthorKey(ctx, id, commenter));
  ASSIGN_OR_RETURN(Bytes ct, DecodeField("ct", comment.ct));
  ASSIGN_OR_RETURN(Bytes sig, DecodeField("sig", comment.sig));
  // Verified over the header bytes as received, not over a new encoding of the parsed header.
  if (!e2ee::VerifyComment(commenter_key, hdr, ct, sig)) return Fail(kErrCommentSignature);
  Result<Bytes> plain = e2ee::OpenComment(hdr, ct, mek, post.post_id, comment_id, commenter);
  if (!plain) return Fail(Wrap("解密", plain.error()));
  // With exceptions off, malformed JSON yields a discarded value, which the object check below
  // refuses as well.
  const nlohmann::json body = nlohmann::json::parse(*plain, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return Fail(Wrap("解析明文", Error("评论正文不是 JSON 对象")));
  std::optional<std::string> text;
  // A body without "text" is accepted and stored with no text; a "text" of another type refuses
  // the comment.
  if (const auto t = body.find("text"); t != body.end()) {
    if (!t->is_string()) return Fail(Wrap("解析明文", Error("评论正文的 text 不是文本")));
    text = t->get<std::string>();
  }

  // The attestation is optional: if it is missing, undecodable or wrong, the comment is still
  // stored, with attested false.
  bool attested = false;
  if (!comment.attestation.empty()) {
    Result<Bytes> attestation = Base64Decode(comment.attestation);
    Result<Key32> author_key = MomentAuthorKey(ctx, id, post.author_user_id);
    // Checked with the key of the post's author, not the commenter's, and over the comment's
    // signature.
    attested = attestation && author_key &&
               e2ee::VerifyAttestation(*author_key, sig, *attestation, comment_id, commenter);
  }

  store::MomentComment row;
  row.comment_id = comment_id;
  row.post_id = post.post_id;
  row.commenter_user_id = commenter;
  if (header->ReplyToCommentID != ID16{}) row.reply_to_comment_id = header->ReplyToCommentID;
  row.created_at = header->CreatedAt;
  row.text = std::move(text);
  row.sig_verified = true;
  row.attested = attested;
  // Each load meets comments that are stored already, so the row is upserted rather than inserted.
  return core_.store().moments().UpsertMomentComment(ctx, row);
}

// Removes stored comments that the server no longer reports. It answers nothing: whatever fails
// leaves its rows in place for a later run.
void Moments::ReconcileMomentComments(const Context& ctx, const ID16& post_id) {
  if (!core_.api()) return;
  Result<std::vector<store::MomentComment>> stored =
      core_.store().moments().MomentComments(ctx, post_id);
  if (!stored || stored->empty()) return;
  for (size_t start = 0; start < stored->size(); start += kCommentPresenceBatch) {
    const size_t end = std::min(stored->size(), start + kCommentPresenceBatch);
    std::vector<ID16> batch;
    for (size_t i = start; i < end; ++i) batch.push_back((*stored)[i].comment_id);
    Result<std::vector<std::string>> present =
        transport::ExistingMomentComments(*core_.api(), ctx, batch, post_id);
    // A failed request says nothing about its comments. Going on with an empty answer would delete
    // the whole batch.
    if (!present) continue;
    const std::set<std::string> keep(present->begin(), present->end());
    for (const ID16& comment_id : batch) {
      // IDs are compared as text, so the server's must be spelled the way HexEncode spells them to
      // count as present.
      if (keep.contains(HexEncode(comment_id))) continue;
      // A row that fails to go now goes on the next refresh.
      (void)core_.store().moments().DeleteMomentComment(ctx, comment_id);
    }
  }
}

}  // namespace norvalet::session
