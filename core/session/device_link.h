// The device link as the new computer runs it: it shows a link offer, waits in the relay for the
// authorizing device's hello and shows the confirmation code, then waits for the sealed
// authorization payload, installs the account identity with its own fresh device keys, logs in
// and imports the history that came with it.
//
// States (one attempt at a time, compared by pointer):
//   idle      no attempt; at start, after CancelDeviceLink and after an installation
//   offered   attempt without hello                BeginDeviceLink
//   confirmed attempt whose hello was accepted     AwaitDeviceLink
//   received  attempt and the cached payload       AdoptDeviceLink, once the payload opened
// BeginDeviceLink replaces whatever attempt there is, from any state; CancelDeviceLink ends it.
// A time-out changes no state. Begin and adopt are refused while an account is installed.
//
// Invariants: a wait holds its attempt only weakly and touches it only under mu_ after checking
// that it is still the current one, so a cancelled or replaced attempt (its private keys and
// the cached payload) is wiped the moment it is dropped, and a wait on it ends at its next take.
// Adoption copies what it needs out under the lock; every copy of secret material is a
// SecretBytes that wipes itself. Nothing is held under mu_ across a request or a wait.
//
// Lock: mu_ guards attempt_, payload_ and deadline_; holders read or swap them and release it,
// except the two mailbox handlers, which accept the hello or open the payload under it (both
// are quick and local). The installed identity is the SessionCore's.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/e2ee/link.h"

namespace norvalet::session {

class Client;
class SessionCore;

// No attempt, or the attempt was cancelled or replaced during a wait (shared with the
// authorizing side, where it means nothing is pending).
inline const ErrorKind kErrNoLinkInProgress{"session: 没有正在进行的设备链接"};
// Adoption before a hello was accepted.
inline const ErrorKind kErrLinkNotAuthorized{"session: 还没有收到已登录设备的授权"};
// The waiting window ended (shared with the authorizing side's expiry).
inline const ErrorKind kErrLinkTimeout{"session: 等待扫码超时，请重新生成二维码"};
// The payload was sealed under another hello than the one whose code the user compared.
inline const ErrorKind kErrLinkMismatch{
    "session: 两段链接数据不一致，可能有人在中间冒充，请重新链接"};

inline constexpr std::chrono::seconds kLinkWindow{600};
inline constexpr std::chrono::seconds kLinkPrekeyValidity{604800};
inline constexpr std::chrono::seconds kLinkPollPeriod{2};

// What the new device shows.
struct LinkOfferInfo {
  std::string QRString;
  ID16 SessionID{};
  ID16 DeviceID{};
  int64_t ExpiresIn = 0;  // as the relay answered
};

struct LinkPayload;

class DeviceLink {
 public:
  DeviceLink(SessionCore& core, Client& owner);
  DeviceLink(const DeviceLink&) = delete;
  DeviceLink& operator=(const DeviceLink&) = delete;

  // Starts an attempt, replacing any earlier one once both mailboxes exist.
  Result<LinkOfferInfo> BeginDeviceLink(const Context& ctx);
  // Waits for the hello and answers the six-digit code; a timeout of 0 or less waits until the
  // end of the link window, a positive one that long from now.
  Result<std::string> AwaitDeviceLink(const Context& ctx, Clock::Duration timeout);
  // Waits for the payload (or takes the cached one), installs the account, logs in and imports
  // the history; answers the number of imported messages.
  Result<int64_t> AdoptDeviceLink(const Context& ctx);
  // Forgets the attempt and wipes its keys and payload; never fails.
  void CancelDeviceLink();

 private:
  friend struct DeviceLinkSeam;

  // The one waiting loop: takes from mailbox at once and then every two seconds until a deposit
  // comes (handed to handler, whose result ends the wait), the attempt is no longer the current
  // one, the deadline has passed after a take, or ctx ends.
  Status PollLinkBox(const Context& ctx, const std::weak_ptr<e2ee::LinkAttempt>& attempt,
                     Clock::TimePoint deadline, const ID16& mailbox,
                     const std::function<Status(ByteView)>& handler);
  Result<SecretBytes> AwaitLinkPayload(const Context& ctx,
                                       const std::weak_ptr<e2ee::LinkAttempt>& attempt,
                                       Clock::TimePoint deadline, const ID16& main_box);

  // Downloads and imports the history of an installed account; answers the imported count.
  Result<int64_t> ImportLinkedHistory(const Context& ctx, const LinkPayload& payload);

  SessionCore& core_;
  Client& owner_;
  mutable std::shared_mutex mu_;
  std::shared_ptr<e2ee::LinkAttempt> attempt_;
  SecretBytes payload_;  // the opened payload's JSON once received; empty otherwise
  Clock::TimePoint deadline_{};
};

}  // namespace norvalet::session
