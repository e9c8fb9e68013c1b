// Moments: posts with an audience, comments, likes, and the checks the moments service makes.
// Bodies are sealed by the devices; the server keeps them as given.
#include <algorithm>

#include "core/base/codec.h"
#include "testing/server/routes.h"
#include "testing/server/server_frames.h"

namespace norvalet::testserver {
namespace {

constexpr int64_t kDefaultTimelineLimit = 20;
constexpr int64_t kMaxTimelineLimit = 100;
constexpr size_t kMaxIdText = 128;
// Longest id list a check request may carry; a longer one is refused whole, not cut.
constexpr size_t kMaxCheckList = 1000;

// Ids come back later as single path segments, so one with a slash could never be addressed. The
// length limit counts bytes.
bool ValidIdText(const std::optional<std::string>& id) {
  return id && !id->empty() && id->size() <= kMaxIdText && id->find('/') == std::string::npos;
}

// An expires_at of zero or less means the post never expires. Otherwise it is gone from the very
// millisecond it names: with expires_at 5000 it is alive at 4999 and not at 5000.
bool Alive(const Post& post, int64_t now) {
  return !post.deleted && (post.expires_at <= 0 || post.expires_at > now);
}

// The author sees the post without being in the audience, but not even the author sees a deleted
// or expired one.
bool Visible(const Post& post, const ID16& user, int64_t now) {
  return Alive(post, now) &&
         (post.author == user ||
          std::find(post.audience.begin(), post.audience.end(), user) != post.audience.end());
}

// One element that is not a string rejects the whole list, so callers never work on part of what
// was asked. An empty array is valid and gives an empty list.
std::optional<std::vector<std::string>> GetTextList(const Json& body, std::string_view key) {
  auto it = body.find(key);
  if (it == body.end() || !it->is_array() || it->size() > kMaxCheckList) return std::nullopt;
  std::vector<std::string> out;
  for (const Json& v : *it) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

// Everyone who sees the post, device by device, except the device that changed it.
std::vector<ID16> Watchers(const State& st, const Post& post, const ID16& except) {
  // Reads users and devices from the state, so the caller must hold st.mu.
  std::vector<ID16> users = post.audience;
  users.push_back(post.author);
  std::vector<ID16> devices;
  for (const ID16& u : users) {
    auto it = st.users.find(u);
    // An audience may name users this server has no record of; they are passed over.
    if (it == st.users.end()) continue;
    for (const Device* d : st.LiveDevices(it->second)) {
      // The author can also be listed in the audience, and an audience can repeat a user, so
      // devices already collected are skipped to send each one a single frame.
      if (d->id != except && std::find(devices.begin(), devices.end(), d->id) == devices.end())
        devices.push_back(d->id);
    }
  }
  return devices;
}

// Takes the author as text because served moments carry author_uid in that form, while stored
// posts convert their binary id first. Both kinds thus come out in the same shape.
Json ItemJson(const std::string& id, const std::string& author, int64_t epoch, const Bytes& hdr,
              const Bytes& ct, const Bytes& sig, int64_t created_at) {
  return Json{{"postId", id},           {"authorUid", author},
              {"epochId", epoch},       {"hdr", Base64Encode(hdr)},
              {"ct", Base64Encode(ct)}, {"sig", Base64Encode(sig)},
              {"createdAt", created_at}};
}

Json PostJson(const Post& p) {
  return ItemJson(p.id, IdHex(p.author), p.epoch, p.hdr, p.ct, p.sig, p.created_at);
}

// Handles one request: it is built after authentication, used for one handler and dropped. Each
// public handler takes st_.mu itself, so none may call another while holding it. The time is read
// once at construction, so visibility checks and the timestamps written agree within a request.
class Moments {
 public:
  Moments(Env& env, const Request& req, const Principal& p)
      : env_(env), st_(env.state), req_(req), p_(p), now_(env.NowMs()) {}

  // Gathers all matching entries first, then sorts and cuts, because the two sources are not in
  // time order with each other. To page, a client passes the createdAt of the last post it got as
  // before.
  Reply Timeline() {
    int64_t before = 0;
    int64_t limit = kDefaultTimelineLimit;
    if (auto text = req_.Query("before")) {
      auto v = ParseDecimal(*text);
      if (!v) return BadRequest("before 无效");
      before = *v;
    }
    if (auto text = req_.Query("limit")) {
      auto v = ParseDecimal(*text);
      if (!v) return BadRequest("limit 无效");
      // Zero keeps the default of 20, and 250 is cut to 100.
      if (*v > 0) limit = std::min(*v, kMaxTimelineLimit);
    }
    struct Entry {
      int64_t created_at;
      std::string id;
      Json item;
    };
    std::vector<Entry> entries;
    std::lock_guard lock(st_.mu);
    for (const auto& [id, post] : st_.posts) {
      // The comparison is strict, so the post whose time was used as the cursor does not come back
      // on the next page. A before of zero or less means no cursor.
      if (Visible(post, p_.user, now_) && (before <= 0 || post.created_at < before))
        entries.push_back({post.created_at, post.id, PostJson(post)});
    }
    // These entries are bound to a single viewer and skip the audience and expiry checks that
    // stored posts go through.
    for (const ServedMoment& m : st_.served_moments) {
      if (m.viewer != p_.user || (before > 0 && m.created_at >= before)) continue;
      entries.push_back(
          {m.created_at, m.post_id,
           ItemJson(m.post_id, m.author_uid, m.epoch, m.hdr, m.ct, m.sig, m.created_at)});
    }
    // Newest first; equal times fall back to descending id, which keeps the order fixed between
    // requests.
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
      return a.created_at != b.created_at ? a.created_at > b.created_at : a.id > b.id;
    });
    Json list = Json::array();
    // Moving the items out is fine here because entries is not read again.
    for (size_t i = 0; i < entries.size() && static_cast<int64_t>(i) < limit; ++i)
      list.push_back(std::move(entries[i].item));
    return JsonReply(Json{{"posts", list}});
  }

  // Stores the post and tells the devices of the author and audience that moments changed, leaving
  // out the publishing device.
  Reply Publish() {
    auto body = ParseObject(req_.body);
    if (!body) return BadRequest("请求体不是 JSON 对象");
    auto id = GetString(*body, "postId");
    auto epoch = GetUint32(*body, "epochId");
    auto hdr = GetBase64(*body, "hdr");
    auto ct = GetBase64(*body, "ct");
    auto sig = GetBase64(*body, "sig");
    auto audience = GetIdList(*body, "audience");
    auto expires = GetInt(*body, "expiresAt");
    if (!ValidIdText(id) || !epoch || !hdr || !ct || !sig || !audience || !expires)
      return BadRequest("动态字段缺失或格式错误");
    // Filled under the lock and used after it is released, so the notify callback runs without
    // st_.mu held.
    std::vector<ID16> notify;
    {
      std::lock_guard lock(st_.mu);
      // Deleted posts remain in the map, so the id of one still counts as taken.
      if (st_.posts.contains(*id)) return ErrorReply(409, "post_exists", "动态已存在");
      Post& post = st_.posts[*id];
      post.id = *id;
      post.author = p_.user;
      post.epoch = *epoch;
      post.hdr = *hdr;
      post.ct = *ct;
      post.sig = *sig;
      post.audience = *audience;
      post.created_at = now_;
      post.expires_at = *expires;
      // Drawn under the lock, so posts published at the same time get different numbers.
      post.seq = ++st_.post_seq;
      notify = Watchers(st_, post, p_.device);
    }
    env_.notify(notify, MomentsChangedFrame());
    return JsonReply(Json::object());
  }

  // A post that is missing, already deleted or owned by someone else gives the same 404, so the
  // reply does not reveal that another user's post exists.
  Reply Delete(const std::string& post_id) {
    std::lock_guard lock(st_.mu);
    auto it = st_.posts.find(post_id);
    if (it == st_.posts.end() || it->second.deleted || it->second.author != p_.user)
      return NotFound();
    // Only a mark is set and the entry stays, which keeps the id reserved and lets DeletedPosts go
    // on reporting it.
    it->second.deleted = true;
    it->second.comments.clear();
    it->second.likes.clear();
    return JsonReply(Json::object());
  }

  // Two checks apply: the caller must see the post, or the answer is 404, and then allowed says
  // whether the named user sees it. A user outside the audience gives allowed false with a normal
  // reply.
  Reply KeyAccess(const std::string& post_id, const std::string& user_hex) {
    auto user = ParseId(user_hex);
    if (!user) return BadRequest("用户 ID 格式错误");
    std::lock_guard lock(st_.mu);
    const Post* post = Find(post_id);
    if (post == nullptr) return NotFound();
    return JsonReply(Json{{"allowed", Visible(*post, *user, now_)}, {"epochId", post->epoch}});
  }

  Reply Comment(const std::string& post_id) {
    auto body = ParseObject(req_.body);
    if (!body) return BadRequest("请求体不是 JSON 对象");
    auto id = GetString(*body, "commentId");
    auto hdr = GetBase64(*body, "hdr");
    auto ct = GetBase64(*body, "ct");
    auto sig = GetBase64(*body, "sig");
    if (!ValidIdText(id) || !hdr || !ct || !sig) return BadRequest("评论字段缺失或格式错误");
    std::vector<ID16> notify;
    {
      std::lock_guard lock(st_.mu);
      Post* post = Find(post_id);
      if (post == nullptr) return NotFound();
      // Comment ids need to be unique only within their post; the same id may be used under
      // another one.
      for (const auto& c : post->comments) {
        if (c.id == *id) return ErrorReply(409, "comment_exists", "评论已存在");
      }
      // The type is fully qualified because inside this class Comment names the method. The last
      // member, attestation, starts out empty.
      post->comments.push_back(
          ::norvalet::testserver::Comment{*id, p_.user, *hdr, *ct, *sig, now_, {}});
      notify = Watchers(st_, *post, p_.device);
    }
    env_.notify(notify, MomentsChangedFrame());
    return JsonReply(Json::object());
  }

  Reply Interactions(const std::string& post_id) {
    std::lock_guard lock(st_.mu);
    const Post* post = Find(post_id);
    if (post == nullptr) return NotFound();
    Json comments = Json::array();
    for (const auto& c : post->comments) {
      comments.push_back(Json{{"commentId", c.id},
                              {"postId", post->id},
                              {"commenterUid", IdHex(c.commenter)},
                              {"hdr", Base64Encode(c.hdr)},
                              {"ct", Base64Encode(c.ct)},
                              {"sig", Base64Encode(c.sig)},
                              {"attestation", Base64Encode(c.attestation)},
                              {"createdAt", c.created_at}});
    }
    Json likes = Json::array();
    for (const auto& l : post->likes) {
      likes.push_back(Json{
          {"likerUid", IdHex(l.liker)}, {"ct", Base64Encode(l.ct)}, {"createdAt", l.created_at}});
    }
    return JsonReply(Json{{"comments", comments}, {"likes", likes}});
  }

  // Either the comment's writer or the post's author may remove it; anyone else gets the same 404
  // as for an unknown comment. The entry is really erased, so its id can be used again.
  Reply DeleteComment(const std::string& post_id, const std::string& comment_id) {
    std::lock_guard lock(st_.mu);
    Post* post = Find(post_id);
    if (post == nullptr) return NotFound();
    auto it = std::find_if(post->comments.begin(), post->comments.end(),
                           [&](const auto& c) { return c.id == comment_id; });
    if (it == post->comments.end() || (it->commenter != p_.user && post->author != p_.user))
      return NotFound();
    post->comments.erase(it);
    return JsonReply(Json::object());
  }

  // Sets the caller's like, replacing an earlier one, so repeating the request is harmless.
  Reply Like(const std::string& post_id) {
    auto body = ParseObject(req_.body);
    auto ct = body ? GetBase64(*body, "ct") : std::nullopt;
    if (!ct) return BadRequest("ct 无效");
    std::vector<ID16> notify;
    {
      std::lock_guard lock(st_.mu);
      Post* post = Find(post_id);
      if (post == nullptr) return NotFound();
      // Removing first keeps at most one like per user. A replaced like gets a new time and moves
      // to the end of the list that Interactions returns.
      std::erase_if(post->likes, [&](const auto& l) { return l.liker == p_.user; });
      post->likes.push_back(::norvalet::testserver::Like{p_.user, *ct, now_});
      notify = Watchers(st_, *post, p_.device);
    }
    env_.notify(notify, MomentsChangedFrame());
    return JsonReply(Json::object());
  }

  // Succeeds even when the caller had no like on the post, so a retry gets the same answer.
  Reply Unlike(const std::string& post_id) {
    std::lock_guard lock(st_.mu);
    Post* post = Find(post_id);
    if (post == nullptr) return NotFound();
    std::erase_if(post->likes, [&](const auto& l) { return l.liker == p_.user; });
    return JsonReply(Json::object());
  }

  Reply DeletedPosts() {
    auto body = ParseObject(req_.body);
    auto ids = body ? GetTextList(*body, "postIds") : std::nullopt;
    if (!ids) return BadRequest("postIds 无效");
    std::lock_guard lock(st_.mu);
    Json gone = Json::array();
    for (const std::string& id : *ids) {
      auto it = st_.posts.find(id);
      // Ids the server has never seen are reported as deleted too, along with deleted and expired
      // posts. Visibility is not consulted, so a live post outside the caller's audience is not
      // listed.
      if (it == st_.posts.end() || !Alive(it->second, now_)) gone.push_back(id);
    }
    return JsonReply(Json{{"deletedPostIds", gone}});
  }

  Reply CommentPresence(const std::string& post_id) {
    auto body = ParseObject(req_.body);
    auto ids = body ? GetTextList(*body, "commentIds") : std::nullopt;
    if (!ids) return BadRequest("commentIds 无效");
    std::lock_guard lock(st_.mu);
    const Post* post = Find(post_id);
    if (post == nullptr) return NotFound();
    Json present = Json::array();
    // The answer follows the order of the request, and an id asked for twice appears twice.
    for (const std::string& id : *ids) {
      for (const auto& c : post->comments) {
        if (c.id == id) {
          present.push_back(id);
          break;
        }
      }
    }
    return JsonReply(Json{{"existingCommentIds", present}});
  }

 private:
  // A post the caller may see, or nullptr. Holds st_.mu.
  Post* Find(const std::string& post_id) {
    // The pointer refers into st_.posts, so it may be used only while the caller still holds the
    // lock. Deleted, expired and hidden posts all look missing here.
    auto it = st_.posts.find(post_id);
    if (it == st_.posts.end() || !Visible(it->second, p_.user, now_)) return nullptr;
    return &it->second;
  }

  Env& env_;
  State& st_;
  const Request& req_;
  Principal p_;
  int64_t now_;
};

}  // namespace

// Works in two steps: the path and method choose an Op, then the caller is authenticated and the
// handler runs.
std::optional<Reply> RouteMoments(Env& env, const Request& req) {
  const auto& s = req.segments;
  if (s.size() < 2 || s[0] != "v1" || s[1] != "moments" || s.size() > 5) return std::nullopt;
  const std::string& m = req.method;
  // Which handler the path and method name, before any authentication.
  enum class Op {
    kNone,
    kTimeline,
    kPublish,
    kDeleted,
    kDelete,
    kKeyAccess,
    kComment,
    kInteractions,
    kPresence,
    kDeleteComment,
    kLike,
    kUnlike
  };
  Op op = Op::kNone;
  bool path_known = true;
  if (s.size() == 2) {
    op = m == "GET" ? Op::kTimeline : m == "POST" ? Op::kPublish : Op::kNone;
  } else if (s.size() == 4 && s[2] == "posts" && s[3] == "deleted") {
    op = m == "POST" ? Op::kDeleted : Op::kNone;
  } else if (s.size() == 3) {
    op = m == "DELETE" ? Op::kDelete : Op::kNone;
  } else if (s.size() == 5 && s[3] == "key-access") {
    op = m == "GET" ? Op::kKeyAccess : Op::kNone;
  } else if (s.size() == 4 && s[3] == "comments") {
    op = m == "POST" ? Op::kComment : m == "GET" ? Op::kInteractions : Op::kNone;
  } else if (s.size() == 5 && s[3] == "comments" && s[4] == "presence" && m == "POST") {
    // Has to be tested before the general comment branch. It matches POST only, so a DELETE on the
    // same path falls through and removes a comment whose id is "presence".
    op = Op::kPresence;
  } else if (s.size() == 5 && s[3] == "comments") {
    op = m == "DELETE" ? Op::kDeleteComment : Op::kNone;
  } else if (s.size() == 4 && s[3] == "like") {
    op = m == "PUT" ? Op::kLike : m == "DELETE" ? Op::kUnlike : Op::kNone;
  } else {
    path_known = false;
  }
  // An unknown path goes back to the dispatcher, which tries the next route; a known path with the
  // wrong method ends here with 405.
  if (!path_known) return std::nullopt;
  if (op == Op::kNone) return MethodNotAllowed();
  auto who = Authenticate(env, req);
  if (auto* fail = std::get_if<Reply>(&who)) return *fail;
  Moments moments(env, req, std::get<Principal>(who));
  switch (op) {
    case Op::kTimeline:
      return moments.Timeline();
    case Op::kPublish:
      return moments.Publish();
    case Op::kDeleted:
      return moments.DeletedPosts();
    case Op::kDelete:
      return moments.Delete(s[2]);
    case Op::kKeyAccess:
      return moments.KeyAccess(s[2], s[4]);
    case Op::kComment:
      return moments.Comment(s[2]);
    case Op::kInteractions:
      return moments.Interactions(s[2]);
    case Op::kPresence:
      return moments.CommentPresence(s[2]);
    case Op::kDeleteComment:
      return moments.DeleteComment(s[2], s[4]);
    case Op::kLike:
      return moments.Like(s[2]);
    case Op::kUnlike:
      return moments.Unlike(s[2]);
    // Already answered above; the case is listed so that the switch covers every Op.
    case Op::kNone:
      break;
  }
  return MethodNotAllowed();
}

}  // namespace norvalet::testserver
