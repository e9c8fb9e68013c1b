/*
 * Answers the requests of the moments feed. Listing posts, searching and reading the activity go
 * straight to the local store; refreshing, publishing, commenting, liking and the epoch keys go
 * through the session client. Lists of posts are built by PostsReply, which calls MomentPostRecord
 * for each row to join it with its attachments, comments, likes and the JSON body kept in its
 * payload. Optional values are mostly left out of a record when absent, empty or zero, so a client
 * must read a missing key as "none".
 */
#include "core/rpc/handlers_moments.h"

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/rpc/decode.h"
#include "core/rpc/query_text.h"
#include "core/rpc/send_reply.h"
#include "core/session/client.h"
#include "core/session/moments.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

// A limit arrives as any integer, as in every other family, and the store turns one outside its
// range into the default; one that does not even fit the store's int goes on as 0, which the
// store turns into the default as well.
int StoreLimit(int64_t limit) { return std::in_range<int>(limit) ? static_cast<int>(limit) : 0; }

// Zero and empty mean "not given": no upper bound, the store's default limit, every author.
// "moment.refresh" decodes the same struct but does not use author.
struct TimelineParams {
  int64_t before = 0;
  int64_t limit = 0;
  std::string author;
};
void DecodeFields(FieldReader& r, TimelineParams& p) {
  r("before", p.before);
  r("limit", p.limit);
  r("author", p.author);
}

struct PublishParams {
  // Optional because a missing audience and an empty list are different requests; the difference
  // is kept all the way into the draft.
  std::optional<std::vector<std::string>> audience;
  std::string text;
  std::vector<std::string> image_paths;
  std::string video_path;
  std::string video_poster_path;
  std::string link_url;
  std::string link_title;
  std::string link_summary;
  std::string link_image_url;
};
void DecodeFields(FieldReader& r, PublishParams& p) {
  r("audience", p.audience);
  r("text", p.text);
  // Names of local files go through r.Path, unlike linkImageURL, which is a URL and is read as
  // plain text.
  r.Path("imagePaths", p.image_paths);
  r.Path("videoPath", p.video_path);
  r.Path("videoPosterPath", p.video_poster_path);
  r("linkURL", p.link_url);
  r("linkTitle", p.link_title);
  r("linkSummary", p.link_summary);
  r("linkImageURL", p.link_image_url);
}

struct PostIDParams {
  std::string post_id;
};
void DecodeFields(FieldReader& r, PostIDParams& p) { r("postId", p.post_id); }

struct CommentParams {
  std::string post_id;
  std::string text;
  // Empty when the comment answers the post itself and not another comment.
  std::string reply_to;
};
void DecodeFields(FieldReader& r, CommentParams& p) {
  r("postId", p.post_id);
  r("text", p.text);
  r("replyTo", p.reply_to);
}

struct DeleteCommentParams {
  std::string post_id;
  std::string comment_id;
};
void DecodeFields(FieldReader& r, DeleteCommentParams& p) {
  r("postId", p.post_id);
  r("commentId", p.comment_id);
}

struct SetLikeParams {
  std::string post_id;
  // The state wanted, not a toggle: repeating a request asks for the same state again.
  bool liked = false;
};
void DecodeFields(FieldReader& r, SetLikeParams& p) {
  r("postId", p.post_id);
  r("liked", p.liked);
}

struct ActivityParams {
  int64_t limit = 0;
};
void DecodeFields(FieldReader& r, ActivityParams& p) { r("limit", p.limit); }

struct AcknowledgeReminderParams {
  std::vector<std::string> post_ids;
};
void DecodeFields(FieldReader& r, AcknowledgeReminderParams& p) { r("postIds", p.post_ids); }

struct DistributeKeyParams {
  // May be empty, in which case "moment.distributeKey" fills in the current epoch.
  std::vector<int64_t> epoch_ids;
};
void DecodeFields(FieldReader& r, DistributeKeyParams& p) { r("epochIds", p.epoch_ids); }

struct MomentSearchParams {
  std::string query;
  int64_t limit = 0;
};
void DecodeFields(FieldReader& r, MomentSearchParams& p) {
  r("query", p.query);
  r("limit", p.limit);
}

struct FetchImageParams {
  std::string blob_id;
};
void DecodeFields(FieldReader& r, FetchImageParams& p) { r("blobId", p.blob_id); }

// The video or its poster as the post body names it; only these keys matter to the record.
struct PayloadMedia {
  std::string blob_id;
  std::string mime;
  std::optional<int64_t> dur_ms;
};

// Reads one medium of the body; false when the value is not of that shape, which makes the
// whole body unreadable for media.
bool ReadPayloadMedia(const nlohmann::json& v, std::optional<PayloadMedia>& out) {
  // An explicit null counts as no medium: the read succeeds and out stays empty.
  if (v.is_null()) return true;
  if (!v.is_object()) return false;
  PayloadMedia m;
  // All three keys follow one rule: missing or null keeps the default, a wrong type refuses the
  // medium. {"blobId": null} is accepted with an empty id, {"blobId": 7} is not.
  if (const auto it = v.find("blobId"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return false;
    m.blob_id = it->get<std::string>();
  }
  if (const auto it = v.find("mime"); it != v.end() && !it->is_null()) {
    if (!it->is_string()) return false;
    m.mime = it->get<std::string>();
  }
  if (const auto it = v.find("durMs"); it != v.end() && !it->is_null()) {
    // A duration written as 1500.0 is parsed as a floating-point number, so it fails here and
    // takes the whole medium with it.
    if (!it->is_number_integer()) return false;
    m.dur_ms = it->get<int64_t>();
  }
  // Written only after all keys have passed, so a refused value never leaves a half-filled medium
  // behind.
  out = std::move(m);
  return true;
}

struct PayloadBody {
  // Speaks of the media only. A link can be present while this is false, because it is read first
  // and independently.
  bool readable = false;
  std::optional<Json> link;
  std::optional<PayloadMedia> video;
  std::optional<PayloadMedia> video_poster;
};

// Cannot fail: a missing key and a value that is not a string both give an empty text, so one bad
// link field does not spoil the rest.
std::string TextOf(const nlohmann::json& object, std::string_view key) {
  const auto it = object.find(key);
  return it != object.end() && it->is_string() ? it->get<std::string>() : std::string();
}

PayloadBody ReadPayloadBody(ByteView payload) {
  PayloadBody out;
  // With exceptions off, malformed JSON gives a discarded value, which is not an object, so the
  // next line returns an empty body for it.
  const nlohmann::json body = nlohmann::json::parse(payload, nullptr, /*allow_exceptions=*/false);
  if (!body.is_object()) return out;
  if (const auto it = body.find("link"); it != body.end() && it->is_object()) {
    // The url is set even when empty, the other three only when they have text: {"url": "u",
    // "title": ""} becomes {"url": "u"}.
    Json link{{"url", TextOf(*it, "url")}};
    for (const char* key : {"title", "summary", "imageURL"}) {
      if (std::string text = TextOf(*it, key); !text.empty()) link[key] = std::move(text);
    }
    out.link = std::move(link);
  }
  const auto video = body.find("video");
  const auto poster = body.find("videoPoster");
  // A missing key is fine. When the video is refused, the poster is not read at all.
  out.readable = (video == body.end() || ReadPayloadMedia(*video, out.video)) &&
                 (poster == body.end() || ReadPayloadMedia(*poster, out.video_poster));
  // The media stand or fall together. With a good video and "videoPoster": 5, the video has
  // already been stored in out and must be cleared again; MomentPostRecord then lists both
  // attachments as images.
  if (!out.readable) {
    out.video.reset();
    out.video_poster.reset();
  }
  return out;
}

// Also the base of the video and poster records, to which MomentPostRecord adds what the body
// says. A width of 0 with a height of 600 yields only "height".
Json ImageRecord(const store::MomentAttachment& a) {
  Json j{{"blobId", Hex(a.blob_id)}, {"idx", a.idx}};
  if (a.local_path && !a.local_path->empty()) j["localPath"] = *a.local_path;
  j["state"] = a.state;
  if (a.w && *a.w != 0) j["width"] = *a.w;
  if (a.h && *a.h != 0) j["height"] = *a.h;
  return j;
}

// The text is left out when null or empty, whereas attested is always written, so a reader never
// has to guess its value.
Json CommentRecord(const store::MomentComment& c) {
  Json j{{"commentId", Hex(c.comment_id)}, {"commenterUserId", Hex(c.commenter_user_id)}};
  if (c.reply_to_comment_id) j["replyTo"] = Hex(*c.reply_to_comment_id);
  j["createdAt"] = c.created_at;
  if (c.text && !c.text->empty()) j["text"] = *c.text;
  j["attested"] = c.attested;
  return j;
}

// Here id goes out as stored, while the post, actor and comment ids are written as hex.
Json ActivityRecord(const store::MomentActivity& a) {
  Json j{{"id", a.id},
         {"postId", Hex(a.post_id)},
         {"actorUserId", Hex(a.actor_user_id)},
         {"kind", a.kind}};
  if (a.comment_id) j["commentId"] = Hex(*a.comment_id);
  if (a.text && !a.text->empty()) j["text"] = *a.text;
  j["createdAt"] = a.created_at;
  j["isRead"] = a.is_read;
  return j;
}

// Takes the store's Result as it is, so handlers can pass the query straight in. No posts gives
// "posts": [], not a missing key. Each post costs three further store reads, which makes the limit
// matter for more than the size of the reply.
Result<Reply> PostsReply(const Context& ctx, store::Store& st,
                         const Result<std::vector<store::MomentPost>>& posts) {
  if (!posts) return FailTranslated(posts.error());
  Json list = Json::array();
  for (const store::MomentPost& post : *posts) {
    Result<nlohmann::ordered_json> record = MomentPostRecord(ctx, st, post);
    // One post that cannot be read fails the whole reply; no shortened list is sent.
    if (!record) return FailTranslated(record.error());
    list.push_back(std::move(*record));
  }
  return Json{{"posts", std::move(list)}};
}

// A request without "before" arrives as 0, so 0 has to mean "from the newest" and not "older than
// time 0". Negative values are treated alike: -5 gives no bound, 1700 gives 1700.
std::optional<int64_t> BeforeBound(int64_t before) {
  if (before <= 0) return std::nullopt;
  return before;
}

}  // namespace

// Builds the record from the row, then the payload body, then the store's attachments, comments
// and likes. A failed store read returns its error untranslated; PostsReply translates it, so
// another caller has to do so itself.
Result<nlohmann::ordered_json> MomentPostRecord(const Context& ctx, store::Store& st,
                                                const store::MomentPost& post) {
  Json j{{"postId", Hex(post.post_id)},
         {"authorUserId", Hex(post.author_user_id)},
         {"epochId", post.epoch_id},
         {"createdAt", post.created_at}};
  if (post.text && !post.text->empty()) j["text"] = *post.text;
  j["sigVerified"] = post.sig_verified;

  // Cannot fail the record: a payload that is not a JSON object merely leaves the post without
  // link, video and poster.
  const PayloadBody body = ReadPayloadBody(post.payload);
  ASSIGN_OR_RETURN(std::vector<store::MomentAttachment> media,
                   st.moments().MomentAttachments(ctx, post.post_id));
  Json images = Json::array();
  std::optional<Json> video;
  std::optional<Json> poster;
  // The store does not say here which attachment is the video; only the ids in the body do. With
  // attachments A, B and C and a body naming B as video and C as poster, images holds A alone.
  for (const store::MomentAttachment& a : media) {
    Json record = ImageRecord(a);
    const std::string blob_hex = Hex(a.blob_id);
    // Compared as text, so an id in the body matches only in the spelling that Hex produces; a
    // medium without blobId has an empty id and matches nothing. The video is tested first: if
    // both media name the same blob, it becomes the video and there is no poster.
    if (body.video && body.video->blob_id == blob_hex) {
      if (!body.video->mime.empty()) record["mime"] = body.video->mime;
      if (body.video->dur_ms && *body.video->dur_ms != 0) {
        record["durationMs"] = *body.video->dur_ms;
      }
      video = std::move(record);
    } else if (body.video_poster && body.video_poster->blob_id == blob_hex) {
      // A poster takes only its type from the body; a durMs given for it is not passed on.
      if (!body.video_poster->mime.empty()) record["mime"] = body.video_poster->mime;
      poster = std::move(record);
    } else {
      images.push_back(std::move(record));
    }
  }
  // Waits until all attachments are sorted, since a post with only a video must have no "images"
  // key at all.
  if (!images.empty()) j["images"] = std::move(images);
  if (video) j["video"] = std::move(*video);
  if (poster) j["videoPoster"] = std::move(*poster);

  ASSIGN_OR_RETURN(std::vector<store::MomentComment> comments,
                   st.moments().MomentComments(ctx, post.post_id));
  if (!comments.empty()) {
    Json list = Json::array();
    for (const store::MomentComment& c : comments) list.push_back(CommentRecord(c));
    j["comments"] = std::move(list);
  }
  ASSIGN_OR_RETURN(std::vector<store::MomentLike> likes,
                   st.moments().MomentLikes(ctx, post.post_id));
  if (!likes.empty()) {
    Json list = Json::array();
    // Likes are a flat list of user ids in hex, unlike comments, which are objects.
    for (const store::MomentLike& l : likes) list.push_back(Hex(l.liker_user_id));
    j["likes"] = std::move(list);
  }
  if (body.link) j["link"] = *body.link;
  return j;
}

void RegisterMomentHandlers(Server& server, HostDeps& deps) {
  // The handlers hold references to the client and the store, not to deps, so those two must live
  // as long as the handlers can be called.
  session::Client& c = deps.client;
  store::Store& st = deps.store;

  server.Handle(
      "moment.timeline", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
        TimelineParams p;
        RETURN_IF_ERROR(Decode(params, p));
        // Only an empty author selects the whole timeline. Any other text must parse as an id, so
        // a mistyped one is an error and not a list of everybody's posts.
        if (p.author.empty()) {
          return PostsReply(
              ctx, st,
              st.moments().MomentTimeline(ctx, BeforeBound(p.before), StoreLimit(p.limit)));
        }
        ASSIGN_OR_RETURN(ID16 author, ParseID(p.author, "author"));
        return PostsReply(ctx, st,
                          st.moments().MomentTimelineByAuthor(ctx, author, BeforeBound(p.before),
                                                              StoreLimit(p.limit)));
      });
  server.Handle("moment.fetchImage",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  FetchImageParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 blob, ParseID(p.blob_id, "blobId"));
                  Result<std::filesystem::path> path = c.moments().FetchMomentImage(ctx, blob);
                  if (!path) return FailTranslated(path.error());
                  // Answers where the image lies on disk, not its bytes.
                  return Json{{"localPath", path->string()}};
                });
  server.Handle("moment.refresh", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    TimelineParams p;
    RETURN_IF_ERROR(Decode(params, p));
    // Here before goes on as it came, without BeforeBound, so zero and negative values reach the
    // session call unchanged.
    Result<session::MomentRefreshCounts> counts =
        c.moments().RefreshMoments(ctx, p.before, StoreLimit(p.limit));
    if (!counts) return FailTranslated(counts.error());
    // Gives counts only; the posts themselves are read with "moment.timeline" afterwards.
    return Json{{"added", counts->added},
                {"rejected", counts->rejected},
                {"missingKeys", counts->missing_keys}};
  });
  server.Handle("moment.publish", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    PublishParams p;
    RETURN_IF_ERROR(Decode(params, p));
    session::MomentDraft draft;
    draft.text = std::move(p.text);
    for (const std::string& path : p.image_paths) draft.image_paths.emplace_back(path);
    // The URL decides whether there is a link: a title or summary without one is dropped silently.
    if (!p.link_url.empty()) {
      draft.link = session::MomentLink{p.link_url, p.link_title, p.link_summary, p.link_image_url};
    }
    // Set without a check, so a post with no video carries empty paths in the draft.
    draft.video_path = p.video_path;
    draft.video_poster_path = p.video_poster_path;
    draft.audience = std::move(p.audience);
    return CommittedReply(c.moments().PublishMomentMediaTo(ctx, draft), "postId");
  });
  server.Handle("moment.delete", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    PostIDParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 post, ParseID(p.post_id, "postId"));
    return OkOrTranslated(c.moments().DeleteMoment(ctx, post));
  });
  server.Handle("moment.comment", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    CommentParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 post, ParseID(p.post_id, "postId"));
    std::optional<ID16> reply_to;
    // The test for empty is needed because ParseID refuses an empty text, which would make each
    // plain comment on a post fail.
    if (!p.reply_to.empty()) {
      ASSIGN_OR_RETURN(reply_to, ParseID(p.reply_to, "replyTo"));
    }
    return CommittedReply(c.moments().CommentOnMoment(ctx, post, p.text, reply_to), "commentId");
  });
  server.Handle("moment.deleteComment",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  DeleteCommentParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 post, ParseID(p.post_id, "postId"));
                  ASSIGN_OR_RETURN(ID16 comment, ParseID(p.comment_id, "commentId"));
                  return OkOrTranslated(c.moments().DeleteMomentComment(ctx, post, comment));
                });
  server.Handle("moment.setLike", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    SetLikeParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 post, ParseID(p.post_id, "postId"));
    return OkOrTranslated(c.moments().SetMomentLike(ctx, post, p.liked));
  });
  server.Handle("moment.interactions",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  PostIDParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  ASSIGN_OR_RETURN(ID16 post, ParseID(p.post_id, "postId"));
                  // The number is how many interactions were refused. The loaded ones are not in
                  // this reply; comments and likes appear in the post records.
                  Result<int> refused = c.moments().LoadMomentInteractions(ctx, post);
                  if (!refused) return FailTranslated(refused.error());
                  return Json{{"rejected", *refused}};
                });
  server.Handle("moment.activity",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  ActivityParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  auto page = st.moments().MomentActivities(ctx, StoreLimit(p.limit));
                  if (!page) return FailTranslated(page.error());
                  Json list = Json::array();
                  for (const store::MomentActivity& a : page->events) {
                    list.push_back(ActivityRecord(a));
                  }
                  // The unread number comes with the page from the store and is not counted from
                  // the events listed here.
                  return Json{{"events", std::move(list)}, {"unread", page->unread}};
                });
  server.Handle("moment.markActivityRead",
                [&c, &st](const Context& ctx, const Params&) -> Result<Reply> {
                  // Marks first and notifies second: when the write fails, the handler returns
                  // before anyone is told of a change that did not happen.
                  if (Status done = st.moments().MarkMomentActivityRead(ctx); !done) {
                    return FailTranslated(done.error());
                  }
                  c.NotifyChanged("momentActivity");
                  return OkReply();
                });
  server.Handle("moment.reminder", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    Result<session::MomentReminderInfo> reminder = c.moments().MomentReminder(ctx);
    if (!reminder) return FailTranslated(reminder.error());
    Json j = Json::object();
    // Already text, so it is not put through Hex. It is left out when empty, while activityUnread
    // is always sent.
    if (!reminder->actor_user_id.empty()) j["actorUserId"] = reminder->actor_user_id;
    j["activityUnread"] = reminder->activity_unread;
    return j;
  });
  server.Handle("moment.acknowledgeReminder",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  AcknowledgeReminderParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  // All ids are parsed before the session is called, so one bad id means that none
                  // of the posts is acknowledged.
                  ASSIGN_OR_RETURN(std::vector<ID16> posts, ParseIDs(p.post_ids, "postIds"));
                  return OkOrTranslated(c.moments().AcknowledgeMomentReminder(ctx, posts));
                });
  server.Handle("moment.rotateEpoch", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    Result<session::Moments::Rotation> rotated = c.moments().RotateMomentsEpoch(ctx);
    // Two outcomes are checked in turn: the rotation as a whole, then the distribution of its key.
    // If only the second fails, the caller gets that error and not the new epoch id.
    if (!rotated) return FailTranslated(rotated.error());
    if (!rotated->distribution) return FailTranslated(rotated->distribution.error());
    return Json{{"epochId", rotated->epoch_id}};
  });
  server.Handle("moment.distributeKey",
                [&c](const Context& ctx, const Params& params) -> Result<Reply> {
                  DistributeKeyParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  // An empty list stands for the current epoch: [] becomes a list with that one
                  // id, while [3, 4] is passed on as it is.
                  if (p.epoch_ids.empty()) {
                    Result<store::MomentEpochKey> current = c.moments().CurrentMomentsEpoch(ctx);
                    if (!current) return FailTranslated(current.error());
                    p.epoch_ids.push_back(current->epoch_id);
                  }
                  return OkOrTranslated(c.moments().DistributeMomentsKey(ctx, p.epoch_ids));
                });
  server.Handle("search.moments", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    MomentSearchParams p;
    RETURN_IF_ERROR(Decode(params, p));
    // Checked before the store is asked, so a refused query never reaches the search.
    RETURN_IF_ERROR(CheckQueryText(p.query, "query"));
    return PostsReply(ctx, st, st.moments().SearchMoments(ctx, p.query, StoreLimit(p.limit)));
  });
}

}  // namespace norvalet::rpc
