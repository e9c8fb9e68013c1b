#include "core/rpc/handlers_favorites.h"

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/rpc/decode.h"
#include "core/session/client.h"
#include "core/session/favorites.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

constexpr std::string_view kFavoriteQuotaWarning = "favorite_quota_full";

struct FavoriteListParams {
  std::string kind;
  int64_t limit = 0;
};
void DecodeFields(FieldReader& r, FavoriteListParams& p) {
  r("kind", p.kind);
  r("limit", p.limit);
}

struct FavIDParams {
  std::string fav_id;
};
void DecodeFields(FieldReader& r, FavIDParams& p) { r("favId", p.fav_id); }

struct FavTagsParams {
  std::string fav_id;
  std::vector<std::string> tags;
};
void DecodeFields(FieldReader& r, FavTagsParams& p) {
  r("favId", p.fav_id);
  r("tags", p.tags);
}

struct FavoriteSearchParams {
  std::string query;
  int64_t limit = 0;
};
void DecodeFields(FieldReader& r, FavoriteSearchParams& p) {
  r("query", p.query);
  r("limit", p.limit);
}

struct FavoriteAddParams {
  std::string fav_id;
  std::string kind;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::string source_msg_id;
  std::string source_conv_id;
  std::string source_sender_id;
  std::optional<int64_t> source_sent_at;
  std::string blob_id;
  std::optional<std::string> local_path;
  std::optional<int64_t> size_bytes;
  std::vector<std::string> tags;
};
void DecodeFields(FieldReader& r, FavoriteAddParams& p) {
  r("favId", p.fav_id);
  r("kind", p.kind);
  r("title", p.title);
  r("body", p.body);
  r("sourceMsgId", p.source_msg_id);
  r("sourceConvId", p.source_conv_id);
  r("sourceSenderId", p.source_sender_id);
  r("sourceSentAt", p.source_sent_at);
  r("blobId", p.blob_id);
  r("localPath", p.local_path);
  r("sizeBytes", p.size_bytes);
  r("tags", p.tags);
}

struct PinnedBlobParams {
  std::string blob_id;
};
void DecodeFields(FieldReader& r, PinnedBlobParams& p) { r("blobId", p.blob_id); }

Json FavoriteDTO(const store::Favorite& f, bool quota_warning = false) {
  Json j = Json::object();
  if (quota_warning) j["warning"] = kFavoriteQuotaWarning;
  j["favId"] = Hex(f.fav_id);
  j["kind"] = f.kind;
  if (f.title && !f.title->empty()) j["title"] = *f.title;
  if (f.body && !f.body->empty()) j["body"] = *f.body;
  if (f.source_msg_id) j["sourceMsgId"] = Hex(*f.source_msg_id);
  if (f.source_conv_id) j["sourceConvId"] = Hex(*f.source_conv_id);
  if (f.source_sender_id) j["sourceSenderId"] = Hex(*f.source_sender_id);
  if (f.source_sent_at) j["sourceSentAt"] = *f.source_sent_at;
  if (f.pin) {
    j["blobId"] = f.pin->blob_id;
  } else if (f.blob_id) {
    j["blobId"] = Hex(*f.blob_id);
  }
  if (f.local_path && !f.local_path->empty()) j["localPath"] = *f.local_path;
  if (!f.tags.empty()) j["tags"] = f.tags;
  if (f.size_bytes && *f.size_bytes != 0) j["sizeBytes"] = *f.size_bytes;
  j["createdAt"] = f.created_at;
  return j;
}

Json FavoriteList(const std::vector<store::Favorite>& favorites) {
  Json list = Json::array();
  for (const store::Favorite& f : favorites) list.push_back(FavoriteDTO(f));
  return Json{{"favorites", std::move(list)}};
}

Result<ID16> ParseFavID(const Params& params) {
  FavIDParams p;
  RETURN_IF_ERROR(Decode(params, p));
  return ParseID(p.fav_id, "favId");
}

// An id parameter that may be left empty.
Result<std::optional<ID16>> OptionalID(const std::string& text, std::string_view field) {
  if (text.empty()) return std::optional<ID16>();
  ASSIGN_OR_RETURN(ID16 id, ParseID(text, field));
  return std::optional<ID16>(id);
}

// The favorite a "favorite.add" describes, created and updated now.
Result<store::Favorite> NewFavorite(session::Client& c, const Params& params) {
  FavoriteAddParams p;
  RETURN_IF_ERROR(Decode(params, p));
  if (p.kind.empty()) return Fail(BadRequest("收藏类型不能为空"));
  const int64_t now = c.clock().NowUnixMillis();
  store::Favorite f;
  f.kind = p.kind;
  f.title = std::move(p.title);
  f.body = std::move(p.body);
  f.tags = std::move(p.tags);
  f.source_sent_at = p.source_sent_at;
  f.local_path = std::move(p.local_path);
  f.size_bytes = p.size_bytes;
  f.created_at = now;
  f.updated_at = now;
  if (!p.fav_id.empty()) {
    ASSIGN_OR_RETURN(f.fav_id, ParseID(p.fav_id, "favId"));
  } else if (Status filled = c.random().Fill(f.fav_id); !filled) {
    return FailTranslated(filled.error());
  }
  ASSIGN_OR_RETURN(f.source_msg_id, OptionalID(p.source_msg_id, "sourceMsgId"));
  ASSIGN_OR_RETURN(f.source_conv_id, OptionalID(p.source_conv_id, "sourceConvId"));
  ASSIGN_OR_RETURN(f.source_sender_id, OptionalID(p.source_sender_id, "sourceSenderId"));
  ASSIGN_OR_RETURN(f.blob_id, OptionalID(p.blob_id, "blobId"));
  return f;
}

// The add, re-tag and remove of one set of handlers: on the store alone when there is no
// session, else synced through the session's favorites.
struct FavoriteHandlers {
  store::Store& st;
  session::Client& c;
  bool synced = false;

  Result<Reply> Add(const Context& ctx, const Params& params) const {
    ASSIGN_OR_RETURN(store::Favorite fav, NewFavorite(c, params));
    if (!synced) {
      if (Status added = st.favorites().AddFavorite(ctx, fav); !added) {
        return FailTranslated(added.error());
      }
      return FavoriteDTO(fav);
    }
    bool quota_full = false;
    if (Status added = c.favorites().AddFavoriteSynced(ctx, fav); !added) {
      if (!added.error().Is(session::kErrFavoriteQuotaFull)) return FailTranslated(added.error());
      quota_full = true;
    }
    auto stored = st.favorites().Favorite(ctx, fav.fav_id);
    if (!stored) return FailTranslated(stored.error());
    if (!*stored) return Fail(NotFound("收藏已删除"));
    return FavoriteDTO(**stored, quota_full);
  }

  Result<Reply> SetTags(const Context& ctx, const Params& params) const {
    FavTagsParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 fav_id, ParseID(p.fav_id, "favId"));
    const int64_t now = c.clock().NowUnixMillis();
    if (!synced) return OkOrTranslated(st.favorites().SetFavoriteTags(ctx, fav_id, p.tags, now));
    auto stored = st.favorites().Favorite(ctx, fav_id);
    if (!stored) return FailTranslated(stored.error());
    if (!*stored) return Fail(NotFound("收藏不存在"));
    store::Favorite fav = std::move(**stored);
    fav.tags = std::move(p.tags);
    fav.updated_at = now;
    if (Status added = c.favorites().AddFavoriteSynced(ctx, std::move(fav));
        !added && !added.error().Is(session::kErrFavoriteQuotaFull)) {
      return FailTranslated(added.error());
    }
    return OkReply();
  }

  Result<Reply> Remove(const Context& ctx, const Params& params) const {
    ASSIGN_OR_RETURN(ID16 fav_id, ParseFavID(params));
    if (!synced) return OkOrTranslated(st.favorites().RemoveFavorite(ctx, fav_id));
    return OkOrTranslated(c.favorites().RemoveFavoriteSynced(ctx, fav_id));
  }
};

// The attachment request for a favorite's pinned blob, which has no attachment row; any other
// blob goes to the wrapped request unchanged.
Handler PinnedBlobWrapper(Handler wrapped, std::string method, session::Client& c) {
  return [wrapped = std::move(wrapped), method = std::move(method), &c](
             const Context& ctx, const Params& params) -> Result<Reply> {
    PinnedBlobParams p;
    RETURN_IF_ERROR(Decode(params, p));
    ASSIGN_OR_RETURN(ID16 blob, ParseID(p.blob_id, "blobId"));
    auto fav = c.Store().favorites().FavoriteByPinnedBlob(ctx, blob);
    if (!fav) return FailTranslated(fav.error());
    if (!*fav) return wrapped(ctx, params);
    if (method == "attachment.fetch") {
      auto fetched = c.favorites().FetchFavorite(ctx, (*fav)->fav_id);
      if (!fetched) return FailTranslated(fetched.error());
      return OkReply();
    }
    const std::optional<std::string>& path = (*fav)->local_path;
    return Json{{"localPath", path && !path->empty() ? Json(*path) : Json(nullptr)}};
  };
}

}  // namespace

void RegisterFavoriteHandlers(Server& server, HostDeps& deps) {
  store::Store& st = deps.store;
  const FavoriteHandlers plain{st, deps.client, /*synced=*/false};

  server.Handle("favorite.list", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    FavoriteListParams p;
    if (!params.empty()) RETURN_IF_ERROR(Decode(params, p));
    auto favorites = st.favorites().Favorites(ctx, p.kind, p.limit);
    if (!favorites) return FailTranslated(favorites.error());
    return FavoriteList(*favorites);
  });
  server.Handle("favorite.add", [plain](const Context& ctx, const Params& params) {
    return plain.Add(ctx, params);
  });
  server.Handle("favorite.get", [&st](const Context& ctx, const Params& params) -> Result<Reply> {
    ASSIGN_OR_RETURN(ID16 fav_id, ParseFavID(params));
    auto fav = st.favorites().Favorite(ctx, fav_id);
    if (!fav) return FailTranslated(fav.error());
    if (!*fav) return Fail(NotFound("收藏不存在"));
    return FavoriteDTO(**fav);
  });
  server.Handle("favorite.remove", [plain](const Context& ctx, const Params& params) {
    return plain.Remove(ctx, params);
  });
  server.Handle("favorite.setTags", [plain](const Context& ctx, const Params& params) {
    return plain.SetTags(ctx, params);
  });
  server.Handle("search.favorites",
                [&st](const Context& ctx, const Params& params) -> Result<Reply> {
                  FavoriteSearchParams p;
                  RETURN_IF_ERROR(Decode(params, p));
                  auto found = st.favorites().SearchFavorites(ctx, p.query, p.limit);
                  if (!found) return FailTranslated(found.error());
                  return FavoriteList(*found);
                });
}

void RegisterFavoriteSyncHandlers(Server& server, HostDeps& deps) {
  session::Client& c = deps.client;
  const FavoriteHandlers synced{c.Store(), c, /*synced=*/true};
  server.Replace("favorite.add", [synced](const Context& ctx, const Params& params) {
    return synced.Add(ctx, params);
  });
  server.Replace("favorite.remove", [synced](const Context& ctx, const Params& params) {
    return synced.Remove(ctx, params);
  });
  server.Replace("favorite.setTags", [synced](const Context& ctx, const Params& params) {
    return synced.SetTags(ctx, params);
  });
  for (const char* method : {"attachment.localPath", "attachment.fetch"}) {
    std::optional<Handler> wrapped = server.Lookup(method);
    if (!wrapped) continue;
    server.Replace(method, PinnedBlobWrapper(std::move(*wrapped), method, c));
  }
}

}  // namespace norvalet::rpc
