// The receive pipeline: every deliver frame is checked, verified against the sender's directory,
// opened with this device's signed prekeys, applied, and only then acknowledged. Control
// messages go through one table of kind -> handler, each handler on the concern that owns it.
// The direct chat messages among frames that arrived together are stored in one write batch
// (one commit, shared with the other writers of the moment), and each is acknowledged, and
// announced, only after that commit.
//
// Lock: none of its own; the handler table is built once, in the constructor, and only read.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/payload/payload.h"
#include "core/wire/header.h"

namespace norvalet::store {
struct Conversation;
}  // namespace norvalet::store

namespace norvalet::session {

class Client;
class SessionCore;
struct Identity;

class Receiver {
 public:
  Receiver(SessionCore& core, Client& owner);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  // One deliver frame; the envelope's bytes are the caller's.
  struct Delivery {
    int64_t env_id = 0;
    ByteView envelope;
  };
  // Handles one deliver frame; acknowledges it once it is applied or refused for good.
  void ReceiveEnvelope(const Context& ctx, int64_t env_id, ByteView envelope);
  // Handles frames that arrived together, in their order: the direct chat messages among them
  // are stored in one write batch and acknowledged after its commit; any other message first
  // lets the ones before it commit, then is applied on its own, as ReceiveEnvelope does.
  void ReceiveEnvelopes(const Context& ctx, std::span<const Delivery> frames);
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

  // A frame after its checks, and what is left to do with it: drop it (the server delivers it
  // again), acknowledge it unapplied (refused for good), or apply it and then acknowledge it.
  struct Opened {
    enum class Next { kDrop, kAck, kApply };
    Next next = Next::kDrop;
    wire::Header header;
    payload::Payload body;
  };
  // What a stored message announces once it is committed.
  struct Arrival {
    bool inserted = false;  // false for a message stored before, or one set aside
    bool attachments = false;
    ID16 conv_id{};
    ID16 msg_id{};
    bool outgoing = false;
    ID16 sender_user_id{};
  };

  static std::map<std::string, ControlHandler, std::less<>> ControlTable(Client& c, Receiver& self);
  Opened Open(const Context& ctx, int64_t env_id, ByteView envelope);
  // True for a message whose storing needs neither the network nor what is stored before it
  // commits: a direct chat message from another account.
  bool StoresAlone(const Opened& opened) const;
  // Stores a chat message (its conversation, row and attachments); the events wait for Announce.
  Result<Arrival> StoreMessage(const Context& ctx, const wire::Header& header,
                               const payload::Payload& body, int64_t env_id);
  void Announce(const Context& ctx, const Arrival& arrival);
  void AckTo(int64_t env_id);
  Status ApplyTyping(const Context& ctx, const wire::Header& header, const payload::Payload& body);

  SessionCore& core_;
  Client& owner_;
  // Control kind -> its handler; a kind not listed is ignored.
  const std::map<std::string, ControlHandler, std::less<>> control_handlers_;
};

}  // namespace norvalet::session
