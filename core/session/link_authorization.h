// The device link as an account's device runs it for a new computer: it reads the scanned offer,
// deposits its hello and shows the confirmation code; once the user has compared the codes it
// registers the new device, hands it the current moments key, optionally exports, seals and
// uploads the message history, and deposits the sealed account keys in the new device's mailbox.
//
// States (at most one pending authorization per Client):
//   none      nothing pending; at start, after a cancel, a completion, or a drop
//   prepared  offer, ephemeral key and code; nothing sealed yet     PrepareAuthorization
//   sealed    the payload is sealed and the options are fixed       an authorization that failed
//             (and the history archive, when one was asked for)     after sealing
// A prepared or sealed authorization lives ten minutes from its preparation. A prepare while an
// unexpired one of the same identity is pending is refused; an expired one, or one of another
// identity, is replaced. The same identity means the same account, device and identity key: the
// changed copy a prekey rotation publishes meanwhile is still the same. An authorization that fails after sealing may be repeated with the same
// options; it then registers the device, sends the key, uploads and deposits again, from the
// same sealed payload and archive.
//
// Invariants: the plain history never outlives the call that exported it: only the sealed
// archive stays on disk, and only while its authorization is pending in the sealed state. The
// folder of an authorization ("link-history-*" under the data folder's cache, 0700) goes with
// the authorization, whichever way it goes (completed, cancelled, replaced, expired, of a gone
// identity, or with the Client). The secret payload is wiped as soon as it is sealed.
//
// Lock: mu_ guards pending_ and is held for the whole of each public call, across every request
// and file operation, so prepare, authorize and cancel of one Client run one at a time (a
// cancel during an authorization waits for it). It is taken before any other lock and no other
// concern calls back into this one.
//
// Nothing pending (kErrNoLinkInProgress) and an expired authorization (kErrLinkTimeout) are the
// sentinels the new device's side declares in device_link.h; both sides answer them alike.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::transport {
class RestClient;
}  // namespace norvalet::transport

namespace norvalet::session {

class Client;
class SessionCore;
struct Identity;

// How much history goes with a link. Other values are refused.
enum HistoryLinkMode : int {
  kHistoryLinkNone = 0,
  kHistoryLinkRecent = 1,  // the messages of the last 30 days
  kHistoryLinkAll = 2,
};

// What a completed authorization reports (JSON: deviceId, historyIncluded, message, messages).
struct LinkAuthorizationResult {
  std::string DeviceID;  // the new device, 32 lower-case hex digits
  bool HistoryIncluded = false;
  std::string Message;
  int64_t Messages = 0;  // messages exported; 0 without history
};

class LinkAuthorization {
 public:
  LinkAuthorization(SessionCore& core, Client& owner);
  // Removes the folder of an authorization still pending.
  ~LinkAuthorization();
  LinkAuthorization(const LinkAuthorization&) = delete;
  LinkAuthorization& operator=(const LinkAuthorization&) = delete;

  // Reads the offer, deposits the hello and answers the six-digit code to show.
  Result<std::string> PrepareAuthorization(const Context& ctx, std::string_view qr_text);
  // After the user compared the codes: registers the new device (platform 1 iOS, 2 macOS,
  // 3 Windows, 4 Android), sends it the account with the history asked for.
  Result<LinkAuthorizationResult> AuthorizeDeviceLinkWithHistory(const Context& ctx,
                                                                 uint8_t platform,
                                                                 HistoryLinkMode mode);
  // Drops the pending authorization, if any; never fails.
  void CancelLinkAuthorization();

  static inline const ErrorKind kErrLinkPlatform{"session: 缺少或不支持的新设备平台"};
  static inline const ErrorKind kErrLinkHistoryMode{"session: 不支持的历史范围"};
  static inline const ErrorKind kErrLinkPending{"session: 已有待确认授权，请先取消"};
  // Joined with the parser's or the preparation's error.
  static inline const ErrorKind kErrLinkQRUnreadable{"session: 二维码无法识别"};
  // The relay has no hello mailbox for the offer: the new device predates it.
  static inline const ErrorKind kErrLinkPeerTooOld{"session: 新设备版本过旧，请先升级再链接"};
  static inline const ErrorKind kErrLinkQRUsed{"session: 这个二维码已经用过，请在新设备上重新生成"};
  // A repeated authorization asked for another platform or history than the sealed payload's.
  static inline const ErrorKind kErrLinkOptionsChanged{"session: 授权选项已改变，请取消后重新扫码"};

 private:
  struct Pending;

  // Removes the pending authorization's folder and forgets it; mu_ held.
  void DropLocked();
  // The first attempt's sealing: the options, the archive (for a history mode) and the sealed
  // payload. A failure leaves p as prepared, without a folder.
  Status SealLocked(const Context& ctx, const Identity& id, Pending& p, uint8_t platform,
                    HistoryLinkMode mode);
  // Exports the history into a fresh folder and seals it; only the sealed archive stays.
  Status ExportLocked(const Context& ctx, Pending& p, HistoryLinkMode mode);
  // Every attempt's hand-over: register the device, re-send the moments key, upload the
  // archive, deposit the payload.
  Status HandOverLocked(const Context& ctx, transport::RestClient& api, const Identity& id,
                        const Pending& p);
  Status SendCurrentMomentsKey(const Context& ctx, const Identity& id);

  SessionCore& core_;
  Client& owner_;
  std::mutex mu_;
  std::unique_ptr<Pending> pending_;
};

}  // namespace norvalet::session
