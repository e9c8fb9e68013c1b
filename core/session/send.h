// The one send pipeline: every message the core encrypts, of whatever kind, passes through
// Deliver. Also the direct text sender, the choice of recipient devices, the push preview, the
// durable queues (outbox and control outbox) and their resend after each connect.
//
// Committed before sent: a text goes out only after its row, its attachments and its outbox entry
// are durable. They are written in one write batch, which the store commits together with the
// other writes of the moment (other sends, acceptances, received envelopes: group commit,
// store/commit_group.cpp); PersistOutgoing returns only after that commit, and the send follows
// it. A kill between the commit and the send loses nothing: the outbox entry goes out again after
// the next connect, as the same envelope, and the receiver stores a message ID once.
//
// DeliverDeferred keeps that rule without holding its caller's thread through the commit: it
// seals on the caller's thread, queues the writes (Database::WriteBatchAsync) and hands the
// envelope to the connection from the commit's answer, on the store's answering thread. The
// envelopes of texts committed together go out one after another in the order their writes were
// taken, each only after the commit that holds it; a failed commit sends none of its texts and
// fails exactly them. An envelope that finds the connection's queue full waits in the paced line
// (paced_sends.h), on the line's own thread: it delays the envelopes behind it and its own
// answer, never the answering thread and the answers it has still to give.
//
// Lock: none of its own (its late deliveries keep theirs, late_deliveries.h). The durable
// queues live in the store, whose writer serialises them; what a send needs of the connection
// it takes from ServerConnection::Current().
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/random.h"
#include "core/crypto/crypto.h"
#include "core/payload/payload.h"
#include "core/session/directory.h"
#include "core/session/identity.h"
#include "core/session/late_deliveries.h"
#include "core/session/paced_sends.h"
#include "core/wire/ext.h"
#include "core/wire/header.h"

namespace norvalet::store {
struct Message;
}  // namespace norvalet::store
namespace norvalet::transport {
class WsConnection;
}  // namespace norvalet::transport

namespace norvalet::session {

class Client;
class SessionCore;

// The argument record of Deliver.
struct DeliverRequest {
  payload::Payload payload;
  ID16 conv_id{};
  std::optional<ID16> peer_user_id;     // the own user for a note to self; absent for groups
  std::vector<VerifiedDevice> devices;  // wraps are written in this order
  uint8_t msg_class = wire::kClassNormal;
  bool push = false;
  std::string push_text;
  bool voip = false;
  bool local_only = false;  // set by Deliver itself for a note to self
  std::optional<ID16> msg_id;
  std::vector<wire::TLV> ext;
  // Set by a caller that has just read the conversation and found it with this peer (a staged
  // text): storing skips ensuring it, one read fewer per text.
  bool conversation_checked = false;
};

// The header fields of one envelope that its sender chooses; the rest comes from the identity.
struct EnvelopeFields {
  ID16 conv_id{};
  ID16 msg_id{};
  uint8_t msg_class = wire::kClassNormal;
  uint8_t flags = 0;
  int64_t sent_at_ms = 0;
  std::vector<wire::TLV> ext;
};
// Seals the push preview beside the body, from the encoded header and the message key; none
// when the message has no preview.
using PushSealer = std::function<Result<std::optional<Bytes>>(ByteView header, ByteView mk)>;

// The one way an envelope is made: a fresh message key and ephemeral key, the header, the sealed
// body, the signature, the push part (when push is given) and one key wrap per device, in the
// devices' order. A device whose prekey is no usable key is skipped with a warning, and
// kErrNoValidPrekey answers when that leaves none of the devices given; any other failure fails
// the whole envelope. keep, when given, receives the keys.
Result<Bytes> SealEnvelope(const Identity& id, Random& random, const EnvelopeFields& fields,
                           ByteView body, std::span<const VerifiedDevice> devices,
                           const PushSealer& push = nullptr, SealedKeys* keep = nullptr);

// One device's wrap of a message key; the envelope's wraps are views into its bytes.
struct DeviceWrap {
  ID16 device_id{};
  Bytes bytes;
};
// The wraps of mk for the devices, in their order, bound to the encoded header whose ephemeral
// key eph is. A device whose prekey is no usable key is skipped with a warning, and
// kErrNoValidPrekey answers when that leaves none of the devices given; any other failed wrap
// fails them all.
Result<std::vector<DeviceWrap>> WrapMessageKey(const Identity& id, crypto::X25519Key& eph,
                                               ByteView header, ByteView mk,
                                               std::span<const VerifiedDevice> devices);

// Keeps the body's bytes as the row's payload when it has a quote or mentions or is a call
// record, and sets reply_to from a quote's 16-byte message ID.
void KeepQuotePayload(store::Message& row, const payload::Payload& body);

class Sender {
 public:
  Sender(SessionCore& core, Client& owner);
  Sender(const Sender&) = delete;
  Sender& operator=(const Sender&) = delete;

  Result<ID16> SendTextWith(const Context& ctx, const ID16& peer, std::string_view text,
                            const std::optional<payload::Quote>& quote,
                            const std::vector<std::string>& mentions);
  Result<std::vector<VerifiedDevice>> EncryptionTargets(const Context& ctx, const ID16& peer);
  Result<ID16> Deliver(const Context& ctx, DeliverRequest req);
  // The answer of DeliverDeferred.
  using Delivered = std::move_only_function<void(Result<ID16>)>;
  // Deliver of a chat message without holding this thread through its commit: done gets what
  // Deliver would have answered, once the commit is over and the envelope handed to the
  // connection, on the store's answering thread (or on this thread, before this returns, for a
  // request that fails before its commit or stores nothing). ctx is kept until then.
  void DeliverDeferred(const Context& ctx, DeliverRequest req, Delivered done);
  // Sends what the outbox and then the control outbox hold, on the current connection.
  Status FlushOutbox(const Context& ctx);

  // The messages this process sealed, kept until their acceptance for the devices the server
  // may name as missing.
  LateDeliveries& late_deliveries() { return late_; }

  static constexpr ErrorKind kErrNoEncryptionTargets{"session: 没有可用的加密目标"};
  static constexpr ErrorKind kErrTooManyAttachments{"session: 一条消息的附件过多"};
  static constexpr ErrorKind kErrTooManyDevices{"session: 收件设备过多"};
  static constexpr ErrorKind kErrVoIPNeedsConnection{"session: 语音邀请需要已建立的长连接"};

 private:
  friend struct SenderSeam;
  // A staged text that was encrypted before goes out again as the same envelope.
  friend class StagedTexts;
  // A late envelope goes out paced like every other.
  friend class LateDeliveries;

  // A request as Deliver has made it ready to store and send.
  struct Sealed;
  // The checks, the message ID and the envelope (none for a note to self).
  Result<Sealed> Seal(DeliverRequest req);
  // What follows the commit of what s stores: the notices of a note to self, or remembering the
  // envelope for late deliveries and handing it to the connection; done gets Deliver's answer,
  // now or once the paced line has sent the envelope. Never waits.
  void AfterStored(const Context& ctx, Sealed& s, Delivered done);
  // The writes of a chat message (PersistOutgoing), to run in one batch.
  struct Outgoing;
  Result<std::shared_ptr<Outgoing>> PrepareOutgoing(const Context& ctx, int64_t sent_at_ms,
                                                    const std::optional<Bytes>& envelope,
                                                    const DeliverRequest& req, const ID16& msg_id);
  // Answers a finished batch of o, and tells the user interface of the row it stored.
  Status Stored(const Outgoing& o, const Status& batch);

  Result<std::optional<Bytes>> BuildPush(ByteView header, ByteView mk, const DeliverRequest& req,
                                         const ID16& msg_id);
  // Stores what a send keeps before it goes out: the control outbox entry of a control message,
  // or the conversation, the message row, its attachments and then its outbox entry (for a note
  // to self its sent state instead), the row and what follows it in one commit.
  Status PersistOutgoing(const Context& ctx, int64_t sent_at_ms,
                         const std::optional<Bytes>& envelope, const DeliverRequest& req,
                         const ID16& msg_id);
  // Sends through the paced line and waits for the answer: with growing pauses while the
  // connection's queue is full (30 s at most).
  Status SendPaced(const Context& ctx, const std::shared_ptr<transport::WsConnection>& conn,
                   ByteView envelope);
  Status FlushControlOutbox(const Context& ctx,
                            const std::shared_ptr<transport::WsConnection>& conn);

  SessionCore& core_;
  Client& owner_;
  LateDeliveries late_;
  PacedSends paced_;
};

}  // namespace norvalet::session
