// The signalling of one-to-one voice calls, end-to-end encrypted like any message. The core
// keeps no call state: it checks what arrives just enough to drop nonsense and hands the rest to
// the user interface, which runs the call. Only the final call record is stored.
//
// Lock: none; there is no state to guard.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::payload {
struct Payload;
struct CallCandidate;
}  // namespace norvalet::payload
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire

namespace norvalet::session {

class Client;
class SessionCore;

struct TurnCredentials {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  int64_t ttl = 0;
};

class Calls {
 public:
  Calls(SessionCore& core, Client& owner);
  Calls(const Calls&) = delete;
  Calls& operator=(const Calls&) = delete;

  Result<session::TurnCredentials> TurnCredentials(const Context& ctx);
  Status SendCallInvite(const Context& ctx, const ID16& peer, std::string_view call_id,
                        std::string_view sdp, int64_t expires_at_ms);
  Status SendCallHangup(const Context& ctx, const ID16& peer, std::string_view call_id,
                        std::string_view reason, std::string_view to_device);
  Status SendCallCandidates(const Context& ctx, const ID16& peer, std::string_view call_id,
                            const std::vector<payload::CallCandidate>& cands);
  Status SendCallNegotiate(const Context& ctx, const ID16& peer, std::string_view call_id,
                           std::string_view sdp, std::string_view sdp_type, int64_t seq);
  Result<ID16> SendCallLog(const Context& ctx, const ID16& peer, std::string_view call_id,
                           std::string_view outcome, int64_t duration_sec);
  Result<ID16> SendCall(const Context& ctx, const payload::Payload& body, bool push, bool voip,
                        std::string_view push_text, const ID16& peer);
  // A received call signal of any of the call kinds.
  Status ApplyCallSignal(const Context& ctx, const wire::Header& header,
                         const payload::Payload& body);

  static inline const ErrorKind kErrInviteNeedsConnection{"session: 语音邀请需要已建立的长连接"};
  static inline const ErrorKind kErrBadNegotiate{
      "session: 通话协商要求非空 sdp、offer/answer sdpType 和正整数 seq"};

 private:
  SessionCore& core_;
  Client& owner_;
};

}  // namespace norvalet::session
