// The operations on favorites: things the user saved (a message text, an attachment, a link, a
// moment, a video, a note of the user's own), with tags, searched through the trigram index over
// title and body. A favorite of an attachment may pin its own copy of the attachment's
// descriptor, so it can fetch the blob after the source message is gone; `favoriteBlobDeletion`
// queues the server blobs of deleted pinned favorites until their deletion has been synced.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/payload/payload.h"
#include "core/store/database.h"
#include "core/store/search_text.h"

namespace norvalet::store {

// One row of `favorite`.
struct Favorite {
  // The favorite's own copy of an attachment descriptor; stored without its thumbnail.
  std::optional<payload::Attachment> pin;
  ID16 fav_id{};
  // "text", "image", "file", "voice", "video", "link" or "moment"; any text is stored as given.
  std::string kind;
  std::optional<std::string> title;
  std::optional<std::string> body;
  std::optional<ID16> source_msg_id;
  std::optional<ID16> source_conv_id;
  std::optional<ID16> source_sender_id;
  std::optional<int64_t> source_sent_at;  // ms
  std::optional<ID16> blob_id;            // the saved attachment's blob
  std::optional<std::string> local_path;  // the local copy of that blob
  std::optional<int64_t> size_bytes;
  std::vector<std::string> tags;
  int64_t created_at = 0;  // ms: first saved; the list order
  int64_t updated_at = 0;  // ms
};

// List limits outside these ranges fall back to the defaults.
inline constexpr int64_t kMaxFavoritesLimit = 1000;
inline constexpr int64_t kDefaultFavoritesLimit = 200;
inline constexpr int64_t kMaxFavoriteSearchLimit = 500;
inline constexpr int64_t kDefaultFavoriteSearchLimit = 50;

class FavoriteTable {
 public:
  // Inserts the favorite, or refreshes the row with its ID in place: createdAt stays, and the
  // stored pin stays when the new favorite has none.
  Status AddFavorite(const Context& ctx, const store::Favorite& fav);
  // Newest first, of the given kind unless it is empty.
  Result<std::vector<store::Favorite>> Favorites(const Context& ctx, std::string_view kind,
                                                 int64_t limit);
  // Absent, without error, when there is no row.
  Result<std::optional<store::Favorite>> Favorite(const Context& ctx, const ID16& fav_id);
  // Deletes the row only: nothing is queued for blob deletion and nothing is synced here.
  Status RemoveFavorite(const Context& ctx, const ID16& fav_id);
  // An unknown ID changes nothing and is no error. Tag limits are not checked here.
  Status SetFavoriteTags(const Context& ctx, const ID16& fav_id, std::span<const std::string> tags,
                         int64_t updated_at_ms);
  // Trimmed query over title and body, newest first: shorter than 3 code points by substring,
  // else as one phrase through the trigram index. A blank query gives nothing.
  Result<std::vector<store::Favorite>> SearchFavorites(const Context& ctx, std::string_view query,
                                                       int64_t limit);
  // A favorite whose pin names this blob; the blobID column is not consulted.
  Result<std::optional<store::Favorite>> FavoriteByPinnedBlob(const Context& ctx,
                                                              const ID16& blob_id);
  // Queued blobs whose favorite's deletion has been synced (its sync item is clean and marks it
  // deleted). No defined order.
  Result<std::vector<ID16>> PendingFavoriteBlobDeletions(const Context& ctx);
  Status CompleteFavoriteBlobDeletion(const Context& ctx, const ID16& blob_id);

  explicit FavoriteTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

namespace detail {

// The text form of a pin: NULL (absent) for no pin, else the descriptor's JSON object without
// its thumbnail. Its "blobId" is what pinned-blob lookups match.
Result<std::optional<std::string>> PinJSON(const std::optional<payload::Attachment>& pin);

// "a, b,\n c" of table t becomes "t.a, t.b, t.c": a table's columns selected unambiguously in a
// join with its full-text index.
std::string Prefixed(std::string_view columns, std::string_view table);

}  // namespace detail

}  // namespace norvalet::store
