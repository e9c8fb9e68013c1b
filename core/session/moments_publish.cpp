// Publishing one moments post: the media are uploaded as sealed blobs, the body is sealed under
// the author's current epoch key and signed with the identity key, the server gets the sealed
// post with its audience, and this device keeps the opened post at once. The local copies the
// uploads made belong to the post once it is stored; on any failure before that they go.
#include <fmt/format.h>

#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/moments.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/moments.h"
#include "core/store/store.h"
#include "core/transport/blobs.h"
#include "core/transport/routes.h"

namespace norvalet::session {

namespace {

const ErrorKind kErrVideoAlone{"session: 视频必须独立发布并带封面"};
const ErrorKind kErrEmptyMoment{"session: 动态不能既没有正文也没有图片"};
const ErrorKind kErrAudienceTooLarge{"session: audience 最多 500 人"};
constexpr size_t kMaxAudience = 500;
// The server keeps a post for 180 days.
constexpr int64_t kMomentLifetimeMillis = 15'552'000'000;

// Wipes an epoch key when the publish ends, however it ends.
class KeyWipe {
 public:
  explicit KeyWipe(Key32& key) : key_(key) {}
  ~KeyWipe() { Wipe(key_); }
  KeyWipe(const KeyWipe&) = delete;
  KeyWipe& operator=(const KeyWipe&) = delete;

 private:
  Key32& key_;
};

}  // namespace

Result<std::vector<std::string>> Moments::MomentAudience(
    const Context& ctx, const std::optional<std::vector<std::string>>& audience,
    const ID16& own_user) {
  ASSIGN_OR_RETURN(std::vector<store::Contact> contacts, core_.store().contacts().Contacts(ctx));
  std::set<ID16> known;
  std::vector<std::string> everyone;
  for (const store::Contact& c : contacts) {
    known.insert(c.user_id);
    everyone.push_back(HexEncode(c.user_id));
  }
  const std::vector<std::string>& entries = audience ? *audience : everyone;
  std::set<ID16> taken;
  std::vector<std::string> out;
  for (const std::string& entry : entries) {
    auto user = HexDecodeFixed<16>(entry, HexCase::kEither);
    if (!user) return Fail(Wrap("session: audience 用户 ID 不合法", user.error()));
    if (*user == own_user || taken.contains(*user)) continue;
    if (!known.contains(*user)) {
      return Fail(Error(fmt::format("session: audience 用户 {} 不是本机联系人", entry)));
    }
    taken.insert(*user);
    out.push_back(HexEncode(*user));
    if (out.size() > kMaxAudience) return Fail(kErrAudienceTooLarge);
  }
  return out;
}

Result<ID16> Moments::PublishMomentMediaTo(const Context& ctx, const MomentDraft& draft) {
  const bool has_video = !draft.video_path.empty();
  if (has_video && (!draft.image_paths.empty() || draft.video_poster_path.empty())) {
    return Fail(kErrVideoAlone);
  }
  if (draft.image_paths.size() > kMaxMomentImages) {
    return Fail(Error(fmt::format("session: 一条动态最多 {} 张图，给了 {} 张", kMaxMomentImages,
                                  draft.image_paths.size())));
  }
  if (draft.text.empty() && draft.image_paths.empty() && !has_video) {
    return Fail(kErrEmptyMoment);
  }
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  transport::RestClient* api = core_.api();
  if (!api) return Fail(kErrNoServer);

  ASSIGN_OR_RETURN(std::vector<std::string> audience,
                   MomentAudience(ctx, draft.audience, id->UserID));
  ASSIGN_OR_RETURN(store::MomentEpochKey epoch, CurrentMomentsEpoch(ctx));
  KeyWipe wipe_epoch(epoch.mek);
  const int64_t epochs[] = {epoch.epoch_id};
  if (Status sent = DistributeMomentsKey(ctx, epochs); !sent) {
    return Fail(Wrap("session: 分发朋友圈纪元密钥", sent.error()));
  }

  MomentPostBody body;
  if (draft.link && !draft.link->url.empty()) body.link = draft.link;
  body.text = draft.text;

  // Every local copy made so far, in upload order (images, video, poster).
  std::vector<std::filesystem::path> copies;
  auto upload = [&](const std::filesystem::path& path) -> Result<payload::Attachment> {
    ASSIGN_OR_RETURN(UploadedAttachment up,
                     owner_.attachments().UploadOne(ctx, path, transport::BlobKindMoment,
                                                    /*as_image=*/false, /*originals=*/false));
    copies.push_back(up.local_path);
    return std::move(up.descriptor);
  };
  auto fail_removing = [&](Error err) -> Result<ID16> {
    RemoveAll(copies);
    return Fail(std::move(err));
  };
  for (size_t i = 0; i < draft.image_paths.size(); ++i) {
    auto att = upload(draft.image_paths[i]);
    if (!att) return fail_removing(Wrap(fmt::format("上传第 {} 张图", i + 1), att.error()));
    body.images.push_back(std::move(*att));
  }
  if (has_video) {
    auto video = upload(draft.video_path);
    if (!video) return fail_removing(Wrap("上传视频", video.error()));
    body.video = std::move(*video);
    auto poster = upload(draft.video_poster_path);
    if (!poster) return fail_removing(Wrap("上传视频封面", poster.error()));
    body.video_poster = std::move(*poster);
  }

  auto sealed = [&]() -> Result<store::MomentPost> {
    ASSIGN_OR_RETURN(Bytes plain, EncodeMomentPostBody(body));
    store::MomentPost post;
    RETURN_IF_ERROR(core_.random().Fill(post.post_id));
    e2ee::PostHeader header;
    header.PostID = post.post_id;
    header.AuthorUID = id->UserID;
    header.EpochID = static_cast<uint32_t>(epoch.epoch_id);
    header.CreatedAt = core_.clock().NowUnixMillis();
    ASSIGN_OR_RETURN(Bytes hdr, header.Encode());
    ASSIGN_OR_RETURN(Bytes ct, e2ee::SealPost(hdr, plain, epoch.mek, post.post_id, id->UserID));
    ASSIGN_OR_RETURN(Sig64 sig, e2ee::SignPost(id->IKSig.priv, hdr, ct));

    transport::PublishMomentRequest req;
    req.post_id = HexEncode(post.post_id);
    req.epoch_id = header.EpochID;
    req.hdr = Base64Encode(hdr);
    req.ct = Base64Encode(ct);
    req.sig = Base64Encode(sig);
    req.audience = audience;
    req.expires_at = header.CreatedAt + kMomentLifetimeMillis;
    RETURN_IF_ERROR(transport::PublishMoment(*api, ctx, req));

    post.author_user_id = id->UserID;
    post.epoch_id = epoch.epoch_id;
    post.created_at = header.CreatedAt;
    post.sig_verified = true;
    post.fetched_at = header.CreatedAt;
    return post;
  }();
  if (!sealed) return fail_removing(sealed.error());

  if (Status saved = SaveMomentPost(ctx, copies, *sealed, body); !saved) {
    // The post is out: the caller must not offer to publish it again. The next refresh
    // stores it from the server; the media are fetched again when shown.
    RemoveAll(copies);
    log::Warn("动态已发布，本地副本保存失败",
              {{"postId", HexEncode(sealed->post_id)}, {"err", saved.error()}});
    wake_.Notify();
    return Fail(CommittedMessageError(sealed->post_id, saved.error()));
  }
  core_.NotifyChanged("momentPost");
  return sealed->post_id;
}

}  // namespace norvalet::session
