// The receive pipeline: every deliver frame is checked, verified against the sender's directory,
// opened with this device's signed prekeys, applied, and only then acknowledged. Control
// messages go through one table of kind -> handler, each handler on the concern that owns it.
//
// Lock: none of its own; the handler table is built once, in the constructor, and only read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/secret.h"

namespace norvalet::payload {
struct Payload;
}  // namespace norvalet::payload
namespace norvalet::store {
struct Conversation;
}  // namespace norvalet::store
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire

namespace norvalet::session {

class Client;
class SessionCore;
struct Identity;

class Receiver {
 public:
  Receiver(SessionCore& core, Client& owner);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // Handles one deliver frame; acknowledges it once it is applied or refused for good.
  void ReceiveEnvelope(const Context& ctx, int64_t env_id, ByteView envelope);
  Result<SecretBytes> UnwrapWithRetainedSPKs(const session::Identity& id, ByteView eph_pub,
                                             ByteView sender_ik_dh_pub, ByteView header,
                                             ByteView wrap);
  Status ApplyIncoming(const Context& ctx, const wire::Header& header, const payload::Payload& body,
                       int64_t env_id);
  Status ApplyControl(const Context& ctx, const wire::Header& header, const payload::Payload& body);
  Result<store::Conversation> EnsureGroupConversation(const Context& ctx, const ID16& conv_id);

  // EnsureGroupConversation for an ID that is stored as a direct chat, which group code must
  // never take over.
  static inline const ErrorKind kErrNotGroupConversation{"session: 单聊会话不能当作群"};

 private:
  using ControlHandler =
      std::function<Status(const Context&, const wire::Header&, const payload::Payload&)>;

  static std::map<std::string, ControlHandler, std::less<>> ControlTable(Client& c, Receiver& self);
  void AckTo(int64_t env_id);
  Status ApplyTyping(const Context& ctx, const wire::Header& header, const payload::Payload& body);

  SessionCore& core_;
  Client& owner_;
  // Control kind -> its handler; a kind not listed is ignored.
  const std::map<std::string, ControlHandler, std::less<>> control_handlers_;
};

}  // namespace norvalet::session
