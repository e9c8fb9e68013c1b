// Moments: the epoch keys of each author, publishing, the feed refresh with its post storage, the
// post media, comments and likes, the notices and key recovery. One class owns the state; one
// source file per area:
//   moments.cpp               the epoch keys that travel as control messages
//   moments_keys.cpp          the own epochs: the current one, rotation, distribution
//   moments_publish.cpp       publishing a post and its audience
//   moments_feed.cpp          the feed refresh, opening and storing posts, deleting a post
//   moments_images.cpp        the local copies of post media (the registry of downloads)
//   moments_interactions.cpp  comments and likes
//   moments_notices.cpp       the activity and feed trackers, the reminder
//   moments_recovery.cpp      asking for missing epoch keys, answering such requests, and the
//                             update loop
// The post body shared by publishing, the feed and the RPC records is in moment_body.h.
//
// Locks:
//   epoch_mu_      makes creating an own epoch (the first or a rotation) one step at a time, so
//                  one process never makes two keys for one epoch; held across store writes but
//                  never across a request.
//   refresh_gate_  one feed refresh at a time, held for the whole refresh (requests included);
//                  its wait ends with the caller's context.
//   recovery_mu_   guards pending_ and replies_ (the key requests asked and answered) and
//                  refresh_for_test_; never held across a request or a store access.
// wake_ is a one-slot signal and needs no lock. The image download registry is process-wide and
// has its lock in moments_images.cpp. No lock of this class is held while another is taken.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/gate.h"
#include "core/base/sync.h"
#include "core/session/moment_body.h"
#include "core/store/moments.h"

namespace norvalet::payload {
struct Payload;
}  // namespace norvalet::payload
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire
namespace norvalet::transport {
struct MomentPostDTO;
struct MomentCommentDTO;
}  // namespace norvalet::transport

namespace norvalet::session {

class Client;
class SessionCore;
struct Identity;

// A post, comment or like whose author's epoch key this device does not hold.
inline const ErrorKind kErrMomentKeyMissing{"session: 没有这条动态所属纪元的密钥"};

// What one publish carries. No audience list means every contact; an empty list means nobody
// but the author.
struct MomentDraft {
  std::string text;
  std::vector<std::filesystem::path> image_paths;
  std::optional<MomentLink> link;  // dropped when its URL is empty
  std::filesystem::path video_path;
  std::filesystem::path video_poster_path;
  std::optional<std::vector<std::string>> audience;  // user IDs in hex, either case
};

// The counts of one refresh.
struct MomentRefreshCounts {
  int added = 0;         // posts stored
  int rejected = 0;      // posts, comments and likes refused as invalid
  int missing_keys = 0;  // posts (and posts' interactions) left for want of an epoch key

  bool operator==(const MomentRefreshCounts&) const = default;
};

// A timeline item that verified and opened.
struct OpenedMomentPost {
  store::MomentPost post;
  MomentPostBody body;
};

// ===== comments, likes, notices and key recovery (moments_interactions.cpp,
// moments_notices.cpp, moments_recovery.cpp) =====

// What the reminder badge shows: the user it points at (32 lower-case hex digits, empty when
// there is nothing to remind of) and the unread activity count.
struct MomentReminderInfo {
  std::string actor_user_id;
  int64_t activity_unread = 0;
};

// One key request, as it travels in the text of "momentsKeyRequest" and "momentsKeyShare".
struct MomentKeyRequest {
  std::string request_id;  // 32 lower-case hex digits
  std::string owner;       // 32 hex digits, as the timeline item wrote it
  int64_t epoch_id = 0;    // 0..4294967295
  std::string post_id;     // 32 hex digits
  std::string mek;         // standard base64 of 32 bytes, only in a share
};

// A request this device asked and waits to hear back on.
struct PendingMomentKeyRequest {
  MomentKeyRequest record;
  ID16 account{};        // the own user ID when it was asked
  int64_t asked_at = 0;  // ms
};

// The body text of a "momentsKeyRequest" or "momentsKeyShare", checked; nullopt when invalid.
std::optional<MomentKeyRequest> DecodeMomentKeyRequest(const payload::Payload& body);

// ===== end of the comments, likes, notices and recovery types =====

class Moments {
 public:
  Moments(SessionCore& core, Client& owner);
  Moments(const Moments&) = delete;
  Moments& operator=(const Moments&) = delete;

  // --- moments.cpp ---
  // Brings the next refresh forward.
  void Wake() { wake_.Notify(); }
  Status SendMomentsKeyTo(const Context& ctx, const payload::Payload& body, const ID16& user_id);
  // Sends user_id the newest epoch key of this account, if there is one; failures are logged.
  void SendNewestMomentsKey(const Context& ctx, const ID16& user_id);
  // A received "momentsKey".
  Status ApplyMomentsKey(const Context& ctx, const wire::Header& header,
                         const payload::Payload& body);

  // --- moments_keys.cpp ---
  // The own newest epoch; epoch 1 is made (not distributed) on first use.
  Result<store::MomentEpochKey> CurrentMomentsEpoch(const Context& ctx);
  // Adds the next epoch and hands it to every contact and the own devices. The new epoch is
  // stored and current even when the distribution failed: that failure comes back in
  // `distribution` beside the new epoch's number.
  struct Rotation {
    uint32_t epoch_id = 0;
    Status distribution;
  };
  Result<Rotation> RotateMomentsEpoch(const Context& ctx);
  // Sends each listed own epoch to every contact and the own devices; every contact is tried,
  // the failed ones are named at the end.
  Status DistributeMomentsKey(const Context& ctx, std::span<const int64_t> epoch_ids);

  // --- moments_publish.cpp ---
  // Publishes one post and answers its ID. When the server took the post but the local copy
  // could not be stored, the answer is a CommittedMessageError (groups.h) naming the post, and
  // the next refresh stores the post from the server.
  Result<ID16> PublishMomentMediaTo(const Context& ctx, const MomentDraft& draft);
  // The audience as the server receives it: distinct contacts other than own_user, in hex.
  Result<std::vector<std::string>> MomentAudience(
      const Context& ctx, const std::optional<std::vector<std::string>>& audience,
      const ID16& own_user);

  // --- moments_feed.cpp ---
  // One page of the server's timeline (before <= 0: the newest; limit <= 0: the server's own),
  // verified, opened and stored, with the interactions of every stored post.
  Result<MomentRefreshCounts> RefreshMoments(const Context& ctx, int64_t before, int limit);
  Result<OpenedMomentPost> OpenMomentPost(const Context& ctx, const Identity& id,
                                          const transport::MomentPostDTO& item);
  // Stores the post with one medium row per image, video and poster; local_paths, in that
  // order, are the local copies the media already have (may be fewer or none).
  Status SaveMomentPost(const Context& ctx, std::span<const std::filesystem::path> local_paths,
                        store::MomentPost post, const MomentPostBody& body);
  // The key that verifies user_id's posts and comments.
  Result<Key32> MomentAuthorKey(const Context& ctx, const Identity& id, const ID16& user_id);
  Status DeleteMoment(const Context& ctx, const ID16& post_id);

  // --- moments_images.cpp ---
  // The local copy of one post medium, downloaded once however many ask at the same time.
  Result<std::filesystem::path> FetchMomentImage(const Context& ctx, const ID16& blob_id);

  // ===== comments, likes, notices and key recovery =====
  // Comments and likes (moments_interactions.cpp). Each changes the database only after the
  // server took the change. A comment the server took but that could not be stored here comes
  // back as a CommittedMessageError (groups.h) naming the comment, and the next refresh stores
  // it from the server.
  Result<ID16> CommentOnMoment(const Context& ctx, const ID16& post_id, std::string_view text,
                               const std::optional<ID16>& reply_to);
  Status DeleteMomentComment(const Context& ctx, const ID16& post_id, const ID16& comment_id);
  Status SetMomentLike(const Context& ctx, const ID16& post_id, bool liked);
  // Loads, verifies and stores the post's comments and likes, then reconciles the notices and
  // posts the change; answers how many comments and likes were refused.
  Result<int> LoadMomentInteractions(const Context& ctx, const ID16& post_id);
  // The same without notices or change notice: the refresh's step for each post it stored. A
  // missing epoch key fails with kErrMomentKeyMissing.
  Result<int> LoadPostInteractions(const Context& ctx, const ID16& post_id);
  // Removes the post's stored comments that the server no longer has; failures are let go.
  void ReconcileMomentComments(const Context& ctx, const ID16& post_id);
  // Verifies, opens and stores one received comment of post under its epoch key.
  Status SaveMomentComment(const Context& ctx, const Identity& id, ByteView mek,
                           const store::MomentPost& post,
                           const transport::MomentCommentDTO& comment);

  // Notices (moments_notices.cpp).
  // Switches the activity and feed trackers on (once).
  Status PrepareMomentNotices(const Context& ctx);
  // Brings the trackers in line with the stored posts, comments and likes; never fails.
  void ReconcileMomentNotices(const Context& ctx);
  Result<MomentReminderInfo> MomentReminder(const Context& ctx);
  Status AcknowledgeMomentReminder(const Context& ctx, std::span<const ID16> post_ids);

  // Key recovery and the update loop (moments_recovery.cpp).
  // Refreshes on a five-minute grid and soon after each Wake, until ctx ends.
  void MomentsUpdateLoop(const Context& ctx);
  // Asks the own devices and the author for an epoch key a signed post needs; at most one
  // request per owner and epoch in 5 minutes.
  void RequestMissingMomentKey(const Context& ctx, std::string_view post_id,
                               std::string_view author, int64_t epoch_id);
  // A received "momentsKeyRequest".
  Status AnswerMomentKeyRequest(const Context& ctx, const wire::Header& header,
                                const payload::Payload& body);
  // A received "momentsKeyShare".
  Status ApplyMomentKeyShare(const Context& ctx, const wire::Header& header,
                             const payload::Payload& body);
  // Tests put a refresh of their own in place of the loop's feed refresh to count and hold
  // refreshes; an empty function puts the feed refresh back.
  void SetMomentsRefreshForTest(std::function<Status(const Context&)> refresh);
  // ===== end of comments, likes, notices and key recovery =====

 private:
  friend struct MomentsSeam;

  // --- moments_keys.cpp ---
  // CurrentMomentsEpoch for a caller that holds epoch_mu_.
  Result<store::MomentEpochKey> CurrentEpochHeld(const Context& ctx, const ID16& own_user);
  // Stores a fresh key for the own epoch (replacing one of that epoch). Callers hold epoch_mu_.
  Result<store::MomentEpochKey> NewMomentsEpoch(const Context& ctx, uint32_t epoch_id);

  // --- moments_feed.cpp ---
  // The refresh once the gate is held and the notices are prepared.
  Result<MomentRefreshCounts> RefreshHeld(const Context& ctx, int64_t before, int limit);
  // Deletes the stored posts that the server reports deleted; failures are let go.
  void PruneDeletedMoments(const Context& ctx);

  // --- moments_images.cpp ---
  Result<std::filesystem::path> DownloadMomentImage(const Context& ctx, const ID16& blob_id);

  // --- moments_recovery.cpp ---
  // The update loop's refresh: the newest page of 30 posts, or the test's refresh.
  Status LoopRefresh(const Context& ctx);

  SessionCore& core_;
  Client& owner_;
  WakeSignal wake_;
  std::mutex epoch_mu_;
  CancellableGate refresh_gate_;

  // ===== recovery state (moments_recovery.cpp) =====
  std::mutex recovery_mu_;
  std::map<std::string, PendingMomentKeyRequest> pending_;  // by request ID
  std::map<std::string, int64_t> replies_;  // device hex + owner + ":" + epoch -> answered (ms)
  std::function<Status(const Context&)> refresh_for_test_;
};

// Deletes each file; one already gone is fine, other failures are logged.
void RemoveAll(std::span<const std::filesystem::path> paths);
// 32 hex digits (either case) as 16 bytes.
Result<ID16> DecodeHexID(std::string_view text);

}  // namespace norvalet::session
