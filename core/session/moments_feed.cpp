// The feed refresh: one page of the server's timeline, verified, opened and stored, then the
// interactions of every post stored.
//
// States of one refresh: waiting for the gate -> holding it (notices prepared) -> pruning the
// posts the server deleted -> fetching the page -> storing each good item -> loading each stored
// post's comments and likes -> done. The gate (refresh_gate_) covers all of it, requests
// included, so the RPC method and the update loop queue behind each other; its wait ends with
// the caller's context, which then gets that context's error and nothing else happens.
// Invariants: once the gate is held and an identity is there, every way out (success, a failed
// page request, a store error, the caller's cancellation) reconciles the notices before the
// gate is released, under a context that keeps the caller's values but is never cancelled, so
// a cancelled refresh still leaves the activity list in line with what it stored. A post is
// stored only when its signature verified under its author's key and it opened under the epoch
// named by its signed header; nothing is ever stored unverified. Single bad items never fail a
// refresh; they are counted and logged.
#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <string>
#include <system_error>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/moments.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/moments.h"
#include "core/store/store.h"
#include "core/transport/routes.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrPostMismatch{"头部与外层的 postId/authorUid 对不上"};
const ErrorKind kErrPostForged{"签名验不过——服务器在伪造内容"};
constexpr size_t kDeletionBatch = 100;

// The first four bytes of an ID as eight hex digits, as the post errors name authors.
std::string ShortHex(const ID16& id) { return HexEncode(ByteView(id).first(4)); }

// Carried by the missing-key error of a post: the epoch its signed header names.
struct MissingPostKey {
  int64_t epoch = 0;
};

}  // namespace

Result<ID16> DecodeHexID(std::string_view text) {
  ASSIGN_OR_RETURN(Bytes raw, HexDecode(text, HexCase::kEither));
  ID16 id{};
  if (!CopyFixed(raw, id)) return Fail(Error(fmt::format("要 16 字节，得到 {}", raw.size())));
  return id;
}

void RemoveAll(std::span<const std::filesystem::path> paths) {
  for (const std::filesystem::path& path : paths) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) {
      log::Warn("清理本地副本失败", {{"path", path.string()}, {"err", ec.message()}});
    }
  }
}

Result<MomentRefreshCounts> Moments::RefreshMoments(const Context& ctx, int64_t before, int limit) {
  ASSIGN_OR_RETURN(GateHold hold, refresh_gate_.Acquire(ctx));
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  if (Status prepared = PrepareMomentNotices(ctx); !prepared) {
    log::Warn("朋友圈提醒初始化失败", {{"err", prepared.error()}});
  }
  Result<MomentRefreshCounts> counts = RefreshHeld(ctx, before, limit);
  ReconcileMomentNotices(WithoutCancel(ctx));
  return counts;
}

Result<MomentRefreshCounts> Moments::RefreshHeld(const Context& ctx, int64_t before, int limit) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);

  PruneDeletedMoments(ctx);
  ASSIGN_OR_RETURN(std::vector<transport::MomentPostDTO> items,
                   transport::MomentsTimeline(*api, ctx, before, limit));

  MomentRefreshCounts counts;
  std::vector<ID16> stored;
  for (const transport::MomentPostDTO& item : items) {
    Result<OpenedMomentPost> opened = OpenMomentPost(ctx, *id, item);
    if (!opened) {
      if (opened.error().Is(kErrMomentKeyMissing)) {
        ++counts.missing_keys;
        // The signed header's epoch, which the item's own field may contradict.
        const MissingPostKey* missing = opened.error().Detail<MissingPostKey>();
        RequestMissingMomentKey(ctx, item.post_id, item.author_uid,
                                missing ? missing->epoch : item.epoch_id);
      } else {
        ++counts.rejected;
      }
      log::Warn("跳过一条动态", {{"postId", item.post_id}, {"err", opened.error()}});
      continue;
    }
    RETURN_IF_ERROR(SaveMomentPost(ctx, {}, opened->post, opened->body));
    ++counts.added;
    stored.push_back(opened->post.post_id);
  }

  for (const ID16& post_id : stored) {
    RETURN_IF_ERROR(ctx.Check());
    Result<int> refused = LoadPostInteractions(ctx, post_id);
    if (!refused) {
      if (refused.error().Is(kErrMomentKeyMissing)) ++counts.missing_keys;
      log::Warn("跳过一条动态的赞与评论",
                {{"postId", HexEncode(post_id)}, {"err", refused.error()}});
      continue;
    }
    counts.rejected += *refused;
    ReconcileMomentComments(ctx, post_id);
  }
  if (counts.added > 0) core_.NotifyChanged("momentPost");
  return counts;
}

void Moments::PruneDeletedMoments(const Context& ctx) {
  transport::RestClient* api = core_.api();
  auto ids = core_.store().moments().AllMomentPostIDs(ctx);
  if (!api || !ids || ids->empty()) return;
  for (size_t start = 0; start < ids->size(); start += kDeletionBatch) {
    const std::span<const ID16> batch(ids->data() + start,
                                      std::min(kDeletionBatch, ids->size() - start));
    auto deleted = transport::DeletedMomentPosts(*api, ctx, batch);
    if (!deleted) continue;
    const std::set<ID16> sent(batch.begin(), batch.end());
    for (const std::string& text : *deleted) {
      auto post_id = HexDecodeFixed<16>(text, HexCase::kEither);
      // Only a post this batch asked about: the server may not delete others through here.
      if (!post_id || !sent.contains(*post_id)) continue;
      if (core_.store().moments().DeleteMomentPost(ctx, *post_id)) {
        core_.NotifyChanged("momentPost", text);
      }
    }
  }
}

Result<OpenedMomentPost> Moments::OpenMomentPost(const Context& ctx, const Identity& id,
                                                 const transport::MomentPostDTO& item) {
  auto post_id = DecodeHexID(item.post_id);
  if (!post_id) return Fail(Wrap("postId", post_id.error()));
  auto author = DecodeHexID(item.author_uid);
  if (!author) return Fail(Wrap("authorUid", author.error()));
  auto hdr = Base64Decode(item.hdr);
  if (!hdr) return Fail(Wrap("hdr", hdr.error()));
  auto ct = Base64Decode(item.ct);
  if (!ct) return Fail(Wrap("ct", ct.error()));
  auto sig = Base64Decode(item.sig);
  if (!sig) return Fail(Wrap("sig", sig.error()));
  auto header = e2ee::ParsePostHeader(*hdr);
  if (!header) return Fail(Wrap("解析头部", header.error()));
  if (header->PostID != *post_id || header->AuthorUID != *author) return Fail(kErrPostMismatch);

  ASSIGN_OR_RETURN(Key32 author_key, MomentAuthorKey(ctx, id, *author));
  if (!e2ee::VerifyPost(author_key, *hdr, *ct, *sig)) return Fail(kErrPostForged);

  ASSIGN_OR_RETURN(std::optional<store::MomentEpochKey> key,
                   core_.store().moments().MomentEpochKey(ctx, *author, header->EpochID));
  if (!key) {
    return Fail(Error::Make(fmt::format("{}：作者 {} 纪元 {}", kErrMomentKeyMissing.text,
                                        ShortHex(*author), header->EpochID),
                            nullptr, {Error(kErrMomentKeyMissing)})
                    .WithDetail(MissingPostKey{header->EpochID}));
  }
  auto plain = e2ee::OpenPost(*hdr, *ct, key->mek, *post_id, *author);
  Wipe(key->mek);
  if (!plain) return Fail(Wrap("解密", plain.error()));
  auto body = ParseMomentPostBody(*plain);
  if (!body) return Fail(Wrap("解析明文", body.error()));
  if (body->images.size() > kMaxMomentImages) {
    return Fail(Error(fmt::format("一条动态带了 {} 张图，超过上限", body->images.size())));
  }

  OpenedMomentPost opened;
  opened.post.post_id = *post_id;
  opened.post.author_user_id = *author;
  opened.post.epoch_id = header->EpochID;
  opened.post.created_at = header->CreatedAt;
  opened.post.sig_verified = true;
  opened.post.fetched_at = core_.clock().NowUnixMillis();
  opened.body = std::move(*body);
  return opened;
}

Result<Key32> Moments::MomentAuthorKey(const Context& ctx, const Identity& id,
                                       const ID16& user_id) {
  if (user_id == id.UserID) return id.IKSigPublic();
  auto peer = owner_.directory().RefreshPeer(ctx, user_id);
  if (!peer) return Fail(Wrap("取作者目录", peer.error()));
  return peer->IKSigPub;
}

Status Moments::SaveMomentPost(const Context& ctx,
                               std::span<const std::filesystem::path> local_paths,
                               store::MomentPost post, const MomentPostBody& body) {
  ASSIGN_OR_RETURN(post.payload, EncodeMomentPostBody(body));
  post.text = body.text.empty() ? std::nullopt : std::optional<std::string>(body.text);

  std::vector<store::MomentAttachment> rows;
  auto row_of = [&](const payload::Attachment& desc, const ID16& blob_id, size_t idx) {
    store::MomentAttachment row;
    row.blob_id = blob_id;
    row.post_id = post.post_id;
    row.idx = static_cast<int64_t>(idx);
    row.w = desc.w;
    row.h = desc.h;
    if (idx < local_paths.size()) {
      row.local_path = local_paths[idx].string();
      row.state = store::kMomentAttachmentLocal;
    }
    rows.push_back(std::move(row));
  };
  for (size_t i = 0; i < body.images.size(); ++i) {
    auto blob_id = DecodeHexID(body.images[i].blob_id);
    if (!blob_id) {
      log::Warn("动态图片的 blobId 不合法，跳过", {{"blobId", body.images[i].blob_id}});
      continue;
    }
    row_of(body.images[i], *blob_id, i);
  }
  const std::optional<payload::Attachment>* media[] = {&body.video, &body.video_poster};
  for (size_t m = 0; m < 2; ++m) {
    if (!*media[m]) continue;
    auto blob_id = DecodeHexID((*media[m])->blob_id);
    if (!blob_id) return Fail(Wrap("动态视频媒体的 blobId 不合法", blob_id.error()));
    row_of(**media[m], *blob_id, body.images.size() + m);
  }
  return core_.store().moments().SaveMomentPostWithAttachments(ctx, post, rows);
}

Status Moments::DeleteMoment(const Context& ctx, const ID16& post_id) {
  if (!core_.Identity()) return Fail(kErrNoIdentity);
  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);
  RETURN_IF_ERROR(transport::DeleteMoment(*api, ctx, post_id));
  RETURN_IF_ERROR(core_.store().moments().DeleteMomentPost(ctx, post_id));
  ReconcileMomentNotices(ctx);
  core_.NotifyChanged("momentPost");
  return Ok();
}

}  // namespace norvalet::session
