// Synced favorites: saving, re-tagging and removing a favorite as an account-sync item of the
// favorite domain, and the favorite's own pinned copy of the file it saves, so that every device
// of the account can still open it once the source message and its blob are gone.
//
// Locks: this class has no state of its own. Adding holds the account-sync lock for its whole
// length (the download and upload of the file included), removing only while it stages, and
// fetching holds the attachment transfer gate instead. The deletion queue of pinned blobs takes
// no lock: its entries make a repeated deletion harmless.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/payload/payload.h"

namespace norvalet::store {
struct Favorite;
}  // namespace norvalet::store

namespace norvalet::session {

class Client;
class SessionCore;

// The favorite was saved and synced, but the server refused its pinned copy for lack of quota:
// only this device holds the file. A warning, never a failure.
inline const ErrorKind kErrFavoriteQuotaFull{"favorite_quota_full"};
inline const ErrorKind kErrFavoriteNotFound{"收藏不存在"};
inline const ErrorKind kErrFavoriteExpired{"文件已过期"};
inline const ErrorKind kErrFavoritePinID{"收藏副本的 blobId 无效"};

// A usable local file of a favorite: a regular file (no folder, link or special file) of exactly
// size bytes when a size is given.
bool FavoriteFileExists(const std::optional<std::string>& path, std::optional<int64_t> size);
// The pin's blob ID as 16 bytes.
Result<ID16> FavoritePinID(const payload::Attachment& pin);
// The pin as the favorite's row keeps it: its JSON without thumbnail; none without a pin.
Result<std::optional<std::string>> FavoritePinJSON(const std::optional<payload::Attachment>& pin);

class Favorites {
 public:
  Favorites(SessionCore& core, Client& owner);
  Favorites(const Favorites&) = delete;
  Favorites& operator=(const Favorites&) = delete;

  // Adds or updates a favorite on every device, pinning a copy of the file it saves the first
  // time one can be made. kErrFavoriteQuotaFull when the server had no room for the copy.
  Status AddFavoriteSynced(const Context& ctx, store::Favorite fav);
  // Removes a favorite on every device; its pinned blob goes once the removal has been pushed.
  Status RemoveFavoriteSynced(const Context& ctx, const ID16& fav_id);
  // The local path of the favorite's file, downloading the pinned copy when there is none.
  Result<std::filesystem::path> FetchFavorite(const Context& ctx, const ID16& fav_id);
  // Deletes on the server the pinned blobs of removals the server has accepted; failures stay
  // queued for the next call.
  void RetryFavoriteBlobDeletions(const Context& ctx);

 private:
  // Makes fav's pin from its local file or its source attachment; no pin where none can be
  // made. kErrFavoriteQuotaFull after a plain local copy took the pin's place.
  Status PrepareFavoritePin(const Context& ctx, store::Favorite& fav);
  // The plain copy kept when the server refuses the pin: "favorite-<id><suffix>" in blobs.
  Result<std::filesystem::path> CopyFavoriteFile(const std::filesystem::path& source,
                                                 const ID16& fav_id);
  // Records path in the favorite's row only while the row holds the same blob and pin.
  Status RecordFavoritePath(const Context& ctx, const ID16& fav_id,
                            const std::optional<ID16>& blob_id,
                            const std::optional<std::string>& pin_json, const std::string& path,
                            bool match_blob);

  SessionCore& core_;
  Client& owner_;
};

}  // namespace norvalet::session
