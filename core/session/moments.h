// Moments as far as messaging reaches them: the refresh loop of a connection and the epoch keys
// that travel as control messages. The feed itself and key recovery land here with the moments
// service.
//
// Lock: recovery_mu_ guards pending_ and replies_ (the key requests asked and answered);
// refresh_gate_ makes one feed refresh run at a time. wake_ is a one-slot signal and needs no
// lock.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>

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

namespace norvalet::session {

class Client;
class SessionCore;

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

 private:
  friend struct MomentsSeam;

  SessionCore& core_;
  Client& owner_;
  WakeSignal wake_;
  std::mutex recovery_mu_;
  std::map<std::string, int64_t> pending_;  // request key -> when it was asked (ms)
  std::map<std::string, int64_t> replies_;
  std::shared_ptr<std::mutex> refresh_gate_ = std::make_shared<std::mutex>();
};

}  // namespace norvalet::session
