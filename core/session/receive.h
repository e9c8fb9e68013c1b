// The receive pipeline: every deliver frame is checked, verified against the sender's directory,
// opened with this device's signed prekeys (envelope_opener.h), applied, and only then
// acknowledged. Control messages go through one table of kind -> handler, each handler on the
// concern that owns it.
//
// Design note of a batch (the frames the pump took at once, ReceiveEnvelopes). The whole batch
// is opened first (parsed, its senders resolved, the cryptography on kept threads); then each
// frame, in arrival order, is one of:
// - refused: its reason logged, and acknowledged when refused for good or left unacknowledged
//   for the server to deliver again; it needs no commit, so it is settled when reached;
// - waiting: a direct chat message from another account, queued for the batch's commit;
// - a barrier: anything else (control, group, a message of the account's own other device)
//   first lets the waiting ones commit, then is applied on its own and acknowledged;
// - committed: at a barrier or the batch's end the waiting ones are stored in one write batch,
//   each whole or not at all, then each stored one is announced and acknowledged, in arrival
//   order; one that failed to store is left for redelivery.
// Invariants: the applied frames are stored, announced and acknowledged in arrival order, each
// text only after the commit that stored it; a barrier sees everything before it stored and is
// applied before anything after it; a frame is judged as if opened after the frames before it
// were applied: once a barrier may have changed that (the directory's cache or the identity
// moved), the rest of the batch is opened again before any of it is used.
// What each step may assume: opening stores nothing but the directory's own fetches and
// acknowledges nothing; storing and acknowledging happen on the calling thread alone (the
// pump); AckTo takes the current connection.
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
#include "core/session/envelope_opener.h"
#include "core/wire/header.h"

namespace norvalet::store {
struct Conversation;
}  // namespace norvalet::store

namespace norvalet::session {

class Client;
class PeerDirectory;
class SessionCore;
struct Identity;

class Receiver {
 public:
  // The directory is owner's, passed on its own since owner is still being built.
  Receiver(SessionCore& core, Client& owner, PeerDirectory& directory);
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  using Delivery = session::Delivery;
  // Handles one deliver frame; acknowledges it once it is applied or refused for good.
  void ReceiveEnvelope(const Context& ctx, int64_t env_id, ByteView envelope);
  // Handles frames that arrived together, in their order: the direct chat messages among them
  // are stored in one write batch and acknowledged after its commit; any other message first
  // lets the ones before it commit, then is applied on its own, as ReceiveEnvelope does.
  void ReceiveEnvelopes(const Context& ctx, std::span<const Delivery> frames);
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
  // True for a message whose storing needs neither the network nor what is stored before it
  // commits: a direct chat message from another account.
  bool StoresAlone(const OpenedEnvelope& opened) const;
  // Stores a chat message (its conversation, row and attachments); the events wait for Announce.
  Result<Arrival> StoreMessage(const Context& ctx, const wire::Header& header,
                               const payload::Payload& body, int64_t env_id);
  void Announce(const Context& ctx, const Arrival& arrival);
  void AckTo(int64_t env_id);
  Status ApplyTyping(const Context& ctx, const wire::Header& header, const payload::Payload& body);

  friend struct ReceiverSeam;

  SessionCore& core_;
  Client& owner_;
  EnvelopeOpener opener_;
  // Control kind -> its handler; a kind not listed is ignored.
  const std::map<std::string, ControlHandler, std::less<>> control_handlers_;
};

}  // namespace norvalet::session
