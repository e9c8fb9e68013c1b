// Moments as far as messaging reaches them: the refresh loop of a connection and the epoch keys
// that travel as control messages. The feed itself and key recovery land here with the moments
// service.
//
// Lock: recovery_mu_ guards pending_ and replies_ (the key requests asked and answered);
// refresh_gate_ makes one feed refresh run at a time. wake_ is a one-slot signal and needs no
// lock.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/sync.h"

namespace norvalet::payload {
struct Payload;
}  // namespace norvalet::payload
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire
namespace norvalet::store {
struct MomentPost;
}  // namespace norvalet::store
namespace norvalet::transport {
struct MomentCommentDTO;
}  // namespace norvalet::transport

namespace norvalet::session {

class Client;
class SessionCore;
struct Identity;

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
  ID16 account{};         // the own user ID when it was asked
  int64_t asked_at = 0;   // ms
};

// The body text of a "momentsKeyRequest" or "momentsKeyShare", checked; nullopt when invalid.
std::optional<MomentKeyRequest> DecodeMomentKeyRequest(const payload::Payload& body);

// ===== end of the comments, likes, notices and recovery declarations =====

class Moments {
 public:
  Moments(SessionCore& core, Client& owner);
  Moments(const Moments&) = delete;
  Moments& operator=(const Moments&) = delete;

  // Refreshes on a five-minute grid and soon after each Wake, until ctx ends.
  void MomentsUpdateLoop(const Context& ctx);
  // Brings the next refresh forward.
  void Wake() { wake_.Notify(); }
  Status SendMomentsKeyTo(const Context& ctx, const payload::Payload& body, const ID16& user_id);
  // Sends user_id the newest epoch key of this account, if there is one; failures are logged.
  void SendNewestMomentsKey(const Context& ctx, const ID16& user_id);
  // A received "momentsKey".
  Status ApplyMomentsKey(const Context& ctx, const wire::Header& header,
                         const payload::Payload& body);
  // A received "momentsKeyRequest".
  Status AnswerMomentKeyRequest(const Context& ctx, const wire::Header& header,
                                const payload::Payload& body);
  // A received "momentsKeyShare".
  Status ApplyMomentKeyShare(const Context& ctx, const wire::Header& header,
                             const payload::Payload& body);

  // ===== comments, likes, notices and key recovery =====
  // Comments and likes (moments_interactions.cpp). Each changes the database only after the
  // server took the change. A comment the server took but that could not be stored here comes
  // back as a CommittedMessageError naming the comment ID.
  Result<ID16> CommentOnMoment(const Context& ctx, const ID16& post_id, std::string_view text,
                               const std::optional<ID16>& reply_to);
  Status DeleteMomentComment(const Context& ctx, const ID16& post_id, const ID16& comment_id);
  Status SetMomentLike(const Context& ctx, const ID16& post_id, bool liked);
  // Loads, verifies and stores the post's comments and likes, then reconciles the notices and
  // posts the change; answers how many comments and likes were refused.
  Result<int> LoadMomentInteractions(const Context& ctx, const ID16& post_id);
  // The same without notices or change; the refresh's step for each post it stored. A missing
  // epoch key fails with ErrMomentKeyMissing.
  Result<int> LoadMomentInteractionsQuietly(const Context& ctx, const ID16& post_id);
  // Removes the stored comments of the post that the server no longer has; failures are let go.
  void ReconcileMomentComments(const Context& ctx, const ID16& post_id);
  // Verifies, opens and stores one received comment of post under its epoch key.
  Status SaveMomentComment(const Context& ctx, const Identity& id, ByteView mek,
                           const store::MomentPost& post,
                           const transport::MomentCommentDTO& comment);

  // Notices (moments_notices.cpp).
  // Switches the activity and feed trackers on, once per database.
  Status PrepareMomentNotices(const Context& ctx);
  // Brings the trackers in line with the stored posts, comments and likes; never fails.
  void ReconcileMomentNotices(const Context& ctx);
  Result<MomentReminderInfo> MomentReminder(const Context& ctx);
  Status AcknowledgeMomentReminder(const Context& ctx, std::span<const ID16> post_ids);

  // Key recovery (moments_recovery.cpp): asks the own devices and the author for an epoch key
  // that a correctly signed post needs. At most one request per owner and epoch in 5 minutes.
  void RequestMissingMomentKey(const Context& ctx, std::string_view post_id,
                               std::string_view author, int64_t epoch);
  // Tests put a refresh of their own in place of the loop's feed refresh to count and hold
  // refreshes; an empty function puts the feed refresh back.
  void SetMomentsRefreshForTest(std::function<Status(const Context&)> refresh);
  // ===== end of comments, likes, notices and key recovery =====

 private:
  friend struct MomentsSeam;

  // The update loop's refresh: the newest page of 30 posts, or the test's refresh.
  Status LoopRefresh(const Context& ctx);

  SessionCore& core_;
  Client& owner_;
  WakeSignal wake_;
  std::mutex recovery_mu_;
  std::map<std::string, PendingMomentKeyRequest> pending_;  // by request ID
  std::map<std::string, int64_t> replies_;  // device hex + owner + ":" + epoch -> answered (ms)
  std::function<Status(const Context&)> refresh_for_test_;  // under recovery_mu_
  std::shared_ptr<std::mutex> refresh_gate_ = std::make_shared<std::mutex>();
};

}  // namespace norvalet::session
