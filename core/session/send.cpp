// The one send pipeline: every message the core encrypts, of whatever kind, passes through
// Deliver. Also the direct text sender, the choice of recipient devices, the push preview, the
// durable queues and their resend after each connect.
#include "core/session/send.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/log_ids.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;

// Tied to the envelope's own limit on wraps, so that Seal turns down an oversized device list
// before it makes a key or encrypts anything.
constexpr size_t kMaxRecipientDevices = wire::kMaxWraps;
// Counted in code points, not bytes: 120 Chinese characters of three bytes each pass whole, as 360
// bytes of UTF-8.
constexpr size_t kMaxPushCodePoints = 120;
// The flush loops stop at an empty page, not at a short one, so 250 queued entries take four
// reads: 100, 100, 50 and 0.
constexpr int kQueuePage = 100;

// The first four bytes of an ID, as the logs and some error texts name devices and messages.
// The first n code points of well-formed UTF-8.
std::string_view FirstCodePoints(std::string_view s, size_t n) {
  size_t seen = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Continuation bytes carry the top bits 10 and are not counted, so the cut falls just before a
    // lead byte and splits no code point. For "aé" and n = 1, 'a' raises seen to 1 and the lead
    // byte of 'é' ends the loop with "a".
    if ((static_cast<uint8_t>(s[i]) & 0xC0) != 0x80) {
      if (seen == n) return s.substr(0, i);
      ++seen;
    }
  }
  // Reached when s holds n code points or fewer. Either way the result is a view into s, so the
  // caller has to keep those bytes alive while using it.
  return s;
}

// An extension whose type occurs already replaces the earlier value in its place.
std::vector<wire::TLV> MergeExtensions(std::vector<wire::TLV> ext) {
  std::vector<wire::TLV> out;
  out.reserve(ext.size());
  for (wire::TLV& item : ext) {
    // Searches what has been kept so far, so the first occurrence fixes the position and the last
    // one the value: types A=1, B=2, A=3 come out as A=3, B=2.
    auto same = std::find_if(out.begin(), out.end(),
                             [&](const wire::TLV& t) { return t.Type == item.Type; });
    if (same != out.end()) {
      same->Value = std::move(item.Value);
    } else {
      out.push_back(std::move(item));
    }
  }
  return out;
}

}  // namespace

// The result can be shorter than devices, so match a wrap to its device by device_id and not by
// index.
Result<std::vector<DeviceWrap>> WrapMessageKey(const Identity& id, crypto::X25519Key& eph,
                                               ByteView header, ByteView mk,
                                               std::span<const VerifiedDevice> devices) {
  std::vector<DeviceWrap> wraps;
  wraps.reserve(devices.size());
  // The identity key is imported at the first wrap that needs it, once for all of them.
  std::optional<crypto::X25519Key> own_dh;
  for (const VerifiedDevice& d : devices) {
    // A device whose prekey is no usable key (one that does not import, or a low-order point
    // that agrees on nothing) cannot read the message; it must not keep the others from it.
    bool unusable_prekey = false;
    // The lambda gives the three fallible steps one result, while unusable_prekey records on the
    // side whether the device's own key was to blame. A new step that fails for the device's sake
    // must set that flag too, or it fails the whole envelope.
    auto wrap = [&]() -> Result<Bytes> {
      auto spk = crypto::X25519PeerKey::Import(d.SPKPub);
      if (!spk) {
        unusable_prekey = true;
        return Fail(Wrap("ss1", spk.error()));
      }
      if (!own_dh) {
        auto imported = crypto::X25519Key::Import(id.IKDh.priv);
        // Leaves unusable_prekey false: a fault in the sender's own key would hit the other
        // devices just the same, so it ends the call instead of skipping one device after another.
        if (!imported) return Fail(Wrap("ss2", imported.error()));
        own_dh = std::move(*imported);
      }
      auto wrapped = e2ee::WrapMK(eph, *own_dh, *spk, header, d.SPKID, d.DeviceID, mk);
      // A low-order point can pass the import and show itself at the key agreement, hence this
      // second check. Other errors of WrapMK leave the flag alone and fail the envelope.
      if (!wrapped && wrapped.error().Is(crypto::kErrLowOrderPoint)) unusable_prekey = true;
      return wrapped;
    }();
    if (!wrap && unusable_prekey) {
      log::Warn("跳过 SPK 无效的设备",
                {{"deviceID", HexEncode(ShortId(d.DeviceID))}, {"err", wrap.error()}});
      continue;
    }
    if (!wrap) {
      return Fail(
          Wrap(fmt::format("为设备 {} 包裹密钥", HexEncode(ShortId(d.DeviceID))), wrap.error()));
    }
    wraps.push_back(DeviceWrap{d.DeviceID, std::move(*wrap)});
  }
  // An empty device list is not an error here and gives an empty list of wraps. With two devices,
  // one skipped still succeeds with one wrap, and both skipped fails.
  if (wraps.empty() && !devices.empty()) return Fail(kErrNoValidPrekey);
  return wraps;
}

// The order of steps is fixed by what each one consumes: the header needs the ephemeral public
// key, the body is sealed against the encoded header, the signature takes header and ciphertext,
// and the push part and the wraps need the header bytes and the message key.
Result<Bytes> SealEnvelope(const Identity& id, Random& random, const EnvelopeFields& fields,
                           ByteView body, std::span<const VerifiedDevice> devices,
                           const PushSealer& push, SealedKeys* keep) {
  SecretBytes mk(e2ee::kMessageKeySize);
  if (auto st = random.Fill(mk.span()); !st) return Fail(Wrap("生成消息密钥", st.error()));
  // Imported once for every device's wrap, with the public key OpenSSL derived on the way.
  auto eph = crypto::X25519Key::Generate(random);
  if (!eph) return Fail(Wrap("生成临时密钥", eph.error()));

  wire::Header header;
  header.Version = 1;
  header.Suite = 1;
  header.Class = fields.msg_class;
  header.Flags = fields.flags;
  header.ConversationID = fields.conv_id;
  header.MessageID = fields.msg_id;
  header.SenderUserID = id.UserID;
  header.SenderDeviceID = id.DeviceID;
  header.SentAtMillis = fields.sent_at_ms;
  header.SenderEphPub = eph->pub();
  header.Ext = fields.ext;
  auto encoded_header = header.Encode();
  if (!encoded_header) return Fail(Wrap("编码 header", encoded_header.error()));
  // Signed, sealed over and wrapped against exactly these bytes.
  const Bytes& hdr = *encoded_header;

  auto ct = e2ee::SealBody(hdr, body, mk);
  if (!ct) return Fail(Wrap("加密消息体", ct.error()));
  ASSIGN_OR_RETURN(Sig64 sig, e2ee::SignEnvelope(id.IKSig.priv, hdr, *ct));
  // Declared outside the branch because env.Push becomes a view into it, which has to stay valid
  // until env.Encode() below. It stays empty when there is no push sealer or when the sealer
  // answers that there is no preview.
  std::optional<Bytes> push_part;
  if (push) {
    ASSIGN_OR_RETURN(push_part, push(hdr, mk));
  }

  wire::Envelope env;
  env.EnvVersion = 1;
  env.Hdr = hdr;
  env.Sig = sig;
  env.Ct = *ct;
  if (push_part) env.Push = ByteView(*push_part);
  // The envelope's wraps are views into these buffers.
  ASSIGN_OR_RETURN(std::vector<DeviceWrap> wraps, WrapMessageKey(id, *eph, hdr, mk, devices));
  env.Wraps.reserve(wraps.size());
  for (const DeviceWrap& w : wraps) env.Wraps.push_back(wire::Wrap{w.device_id, w.bytes});
  auto envelope = env.Encode();
  if (!envelope) return Fail(Wrap("编码信封", envelope.error()));
  // Comes last because it moves both keys away: the wraps still needed them above. A failure
  // before this point leaves keep untouched.
  if (keep) {
    keep->eph = std::move(*eph);
    keep->mk = std::move(mk);
  }
  return std::move(*envelope);
}

void KeepQuotePayload(store::Message& row, const payload::Payload& body) {
  if (body.quote || !body.mentions.empty() || body.t == payload::kKindCallLog) {
    // A payload that does not encode is passed over without an error; the row is then stored
    // without it.
    if (auto encoded = body.Encode()) row.payload = std::move(*encoded);
  }
  if (body.quote) {
    // Takes 32 hex digits in upper or lower case. A quote whose ID does not decode to 16 bytes
    // leaves reply_to as it was, and the rest of the message goes on.
    if (auto mid = HexDecodeFixed<16>(body.quote->mid, HexCase::kEither)) row.reply_to = *mid;
  }
}

Sender::Sender(SessionCore& core, Client& owner)
    : core_(core), owner_(owner), late_(core, owner), paced_(core.clock()) {}

Result<ID16> Sender::SendTextWith(const Context& ctx, const ID16& peer, std::string_view text,
                                  const std::optional<payload::Quote>& quote,
                                  const std::vector<std::string>& mentions) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  const ID16 conv_id = e2ee::ConversationID(id->UserID, peer);
  // With the own user as peer this gives the account's other devices. If there are none the list
  // is empty, which Deliver takes for a note to self.
  ASSIGN_OR_RETURN(std::vector<VerifiedDevice> targets, EncryptionTargets(ctx, peer));
  DeliverRequest req;
  req.payload.t = payload::kKindText;
  req.payload.b = std::string(text);
  req.payload.quote = quote;
  req.payload.mentions = mentions;
  req.conv_id = conv_id;
  req.peer_user_id = peer;
  req.devices = std::move(targets);
  req.msg_class = wire::kClassNormal;
  req.push = true;
  return Deliver(ctx, std::move(req));
}

Result<std::vector<VerifiedDevice>> Sender::EncryptionTargets(const Context& ctx,
                                                              const ID16& peer) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  auto peer_entry = owner_.directory().RefreshPeer(ctx, peer);
  // Without the peer's devices there is nobody to encrypt for, so this failure ends the send,
  // unlike the one for the own directory below.
  if (!peer_entry) return Fail(Wrap("取对端目录", peer_entry.error()));

  // Starting with this device's ID keeps the sender out of its own targets. The same set drops
  // repeats across both lists: peer devices P1, P2 and own devices S1 (this one), S2 give P1, P2,
  // S2.
  std::set<ID16> seen{id->DeviceID};
  std::vector<VerifiedDevice> targets;
  targets.reserve(peer_entry->Devices.size());
  for (VerifiedDevice& d : peer_entry->Devices) {
    if (seen.insert(d.DeviceID).second) targets.push_back(std::move(d));
  }
  auto own = owner_.directory().RefreshPeer(ctx, id->UserID);
  // The peer can still be reached, so the send goes on; the sender's other devices get no wrap for
  // this message.
  if (!own) {
    log::Warn("取自己的设备目录失败，本条消息只发给对端", {{"err", own.error()}});
    return targets;
  }
  for (VerifiedDevice& d : own->Devices) {
    if (seen.insert(d.DeviceID).second) targets.push_back(std::move(d));
  }
  return targets;
}

// The writes of one chat message and what they need, kept together so that a batch that runs
// later (DeliverDeferred) owns them.
struct Sender::Outgoing {
  Sender* sender = nullptr;
  Context ctx;
  store::Message row;
  std::string preview;
  payload::Payload body;
  std::optional<Bytes> envelope;
  bool local_only = false;
  // The first failing step's answer, set by Write.
  Status step = Ok();

  // The row, its attachments and its queue entry (for a note to self, its sent state). A step
  // that fails keeps what the steps before it wrote, as when each committed on its own.
  void Write() {
    // Write runs as a batch callback and returns nothing, so its outcome stays in step, where
    // Stored picks it up once the batch is over.
    step = [&]() -> Status {
      store::Store& st = sender->core_.store();
      // A staged text's row exists already and is kept as it is.
      if (auto inserted = st.messages().InsertMessage(ctx, row, preview, false); !inserted) {
        return Fail(Wrap("落库", inserted.error()));
      }
      if (!body.att.empty()) {
        if (auto done = sender->owner_.attachments().RegisterAttachments(ctx, body, row.msg_id,
                                                                         row.conv_id);
            !done) {
          return Fail(Wrap("登记附件", done.error()));
        }
      }
      // A note to self has no delivery to wait for: its row, inserted as pending, turns sent
      // within the same batch and gets no outbox entry.
      if (local_only) return st.messages().MarkMessageSent(ctx, row.msg_id, 0);
      if (!envelope) return Ok();
      // created_at takes the row's sent time; together with msg_id it is the position by which
      // FlushOutbox pages through the queue.
      if (auto queued = st.outbox().EnqueueOutbox(ctx, store::Outbox{.msg_id = row.msg_id,
                                                                     .conv_id = row.conv_id,
                                                                     .envelope = *envelope,
                                                                     .created_at = row.sent_at});
          !queued) {
        return Fail(Wrap("排进发件箱", queued.error()));
      }
      return Ok();
    }();
  }
};

Result<std::shared_ptr<Sender::Outgoing>> Sender::PrepareOutgoing(
    const Context& ctx, int64_t sent_at_ms, const std::optional<Bytes>& envelope,
    const DeliverRequest& req, const ID16& msg_id) {
  const payload::Payload& body = req.payload;
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  // Done ahead of the batch, so a conversation that cannot be ensured fails the send before any of
  // the message's writes are queued.
  if (!req.conversation_checked) {
    RETURN_IF_ERROR(owner_.directory().EnsureConversation(ctx, req.peer_user_id, req.conv_id));
  }

  auto o = std::make_shared<Outgoing>(Outgoing{.sender = this, .ctx = ctx});
  o->preview = body.ListPreview();
  store::Message& row = o->row;
  row.msg_id = msg_id;
  row.conv_id = req.conv_id;
  row.sender_user_id = id->UserID;
  row.sender_device_id = id->DeviceID;
  row.sent_at = sent_at_ms;
  row.received_at = sent_at_ms;
  row.kind = body.t;
  // An empty text leaves the column unset instead of storing an empty string.
  if (!body.b.empty()) row.body = body.b;
  row.state = store::MessageState::kPending;
  row.outgoing = true;
  row.verified = true;
  KeepQuotePayload(row, body);
  // Body and envelope are copied into the record, because a deferred batch can run after the
  // request's owner has returned.
  o->body = body;
  o->envelope = envelope;
  o->local_only = req.local_only;
  return o;
}

Status Sender::Stored(const Outgoing& o, const Status& batch) {
  // Looked at before the batch's own answer, since it names the write that failed; the batch error
  // covers the case where the steps went through and the commit did not.
  RETURN_IF_ERROR(o.step);
  if (!batch) return Fail(Wrap("落库", batch.error()));
  // A note to self sends its notice from AfterStored. For the others the notices come after the
  // commit, so that a listener reading the store finds the row.
  if (o.local_only || !o.envelope) return Ok();
  core_.NotifyChanged("message", HexEncode(o.row.conv_id));
  core_.NotifyChanged("conversation");
  return Ok();
}

struct Sender::Sealed {
  DeliverRequest req;
  ID16 msg_id{};
  int64_t now_ms = 0;
  bool note_to_self = false;
  // None for a note to self.
  std::optional<Bytes> envelope;
  SealedKeys keys;
};

Result<Sender::Sealed> Sender::Seal(DeliverRequest req) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  Sealed s;
  // False when no peer is given, as for a group, so a group without devices fails with
  // kErrNoEncryptionTargets and does not pass as a note to self.
  const bool to_self = req.peer_user_id && *req.peer_user_id == id->UserID;
  if (req.devices.empty()) {
    if (!to_self) return Fail(kErrNoEncryptionTargets);
    // Set on an empty device list alone: a message to oneself while other own devices exist is
    // sealed and sent like any other.
    s.note_to_self = true;
  }
  if (req.payload.att.size() > payload::kMaxAttachments) {
    return Fail(Error::Make(fmt::format("session: 一条消息最多 {} 个附件，给了 {} 个",
                                        payload::kMaxAttachments, req.payload.att.size()),
                            &kErrTooManyAttachments, {}));
  }
  if (req.devices.size() > kMaxRecipientDevices) {
    return Fail(Error::Make(fmt::format("session: 收件设备 {} 台，超过上限 {}", req.devices.size(),
                                        kMaxRecipientDevices),
                            &kErrTooManyDevices, {}));
  }

  // One reading of the clock serves both the new message ID and the sent time, so the two agree.
  const Clock::TimePoint now = core_.clock().Now();
  s.now_ms = UnixMillis(now);
  if (req.msg_id) {
    s.msg_id = *req.msg_id;
  } else {
    ASSIGN_OR_RETURN(s.msg_id, e2ee::NewMessageID(now, core_.random()));
  }
  // Leaves before any key is made, but after the attachment limit has been checked and the message
  // has its ID.
  if (s.note_to_self) {
    req.local_only = true;
    s.req = std::move(req);
    return s;
  }

  ASSIGN_OR_RETURN(Bytes body, req.payload.Encode());
  EnvelopeFields fields;
  fields.conv_id = req.conv_id;
  fields.msg_id = s.msg_id;
  fields.msg_class = req.msg_class;
  fields.flags = req.push ? wire::kFlagHasPush : 0;
  fields.sent_at_ms = s.now_ms;
  fields.ext = MergeExtensions(std::move(req.ext));
  PushSealer push;
  if (req.push) {
    // Captures req and s by reference, which holds because SealEnvelope calls it before returning.
    // For the same reason req moves into s.req only after the envelope is made; its ext is already
    // moved out here, and BuildPush does not read it.
    push = [&](ByteView hdr, ByteView mk) { return BuildPush(hdr, mk, req, s.msg_id); };
  }
  // A transient notice is not worth a late delivery to a device that joined meanwhile.
  const bool lasting = req.msg_class == wire::kClassNormal;
  auto envelope = SealEnvelope(*id, core_.random(), fields, body, req.devices, push,
                               lasting ? &s.keys : nullptr);
  if (!envelope) return Fail(envelope.error());
  s.envelope = std::move(*envelope);
  s.req = std::move(req);
  return s;
}

Result<ID16> Sender::Deliver(const Context& ctx, DeliverRequest req) {
  // A control message to an account without other devices has nobody to reach.
  if (req.devices.empty() && !payload::IsChatMessage(req.payload.t)) {
    const IdentityPtr id = core_.Identity();
    if (!id) return Fail(kErrNoIdentity);
    // Has to come before Seal, which would take the empty list for a note to self and go on to
    // store it. The answer is success with an all-zero ID, since no message was made.
    if (req.peer_user_id && *req.peer_user_id == id->UserID) return ID16{};
  }
  ASSIGN_OR_RETURN(Sealed s, Seal(std::move(req)));
  const bool lasting = s.req.msg_class == wire::kClassNormal;
  // Notes to self and normal-class messages that are not voice invitations are stored first. If
  // storing fails, the return comes before AfterStored and nothing goes out.
  if (s.note_to_self || (lasting && !s.req.voip)) {
    RETURN_IF_ERROR(PersistOutgoing(ctx, s.now_ms, s.envelope, s.req, s.msg_id));
  }
  return AwaitAnswer<Result<ID16>>([&](Delivered done) { AfterStored(ctx, s, std::move(done)); });
}

void Sender::DeliverDeferred(const Context& ctx, DeliverRequest req, Delivered done) {
  // Only a chat message's writes are worth not waiting for; the rest store nothing or little.
  if (!payload::IsChatMessage(req.payload.t) || req.voip || req.msg_class != wire::kClassNormal) {
    // Here done runs on the calling thread before this function returns, so a caller must not hold
    // a lock that its callback takes.
    done(Deliver(ctx, std::move(req)));
    return;
  }
  auto sealed = Seal(std::move(req));
  if (!sealed) {
    done(Fail(sealed.error()));
    return;
  }
  // Shared because the batch's answer may come after this frame is gone; the lambda's copies keep
  // s and the writes alive until then.
  auto s = std::make_shared<Sealed>(std::move(*sealed));
  auto out = PrepareOutgoing(ctx, s->now_ms, s->envelope, s->req, s->msg_id);
  if (!out) {
    done(Fail(out.error()));
    return;
  }
  // The batch refers to s and *out, which its answer keeps until the batch is over.
  core_.store().WriteBatchAsync(
      ctx, [o = *out] { o->Write(); },
      [this, ctx, s, o = *out, done = std::move(done)](Status batch) mutable {
        // A failed write or commit ends here, so the envelope is neither remembered for late
        // deliveries nor handed to the connection.
        if (Status st = Stored(*o, batch); !st) {
          done(Fail(st.error()));
          return;
        }
        AfterStored(ctx, *s, std::move(done));
      });
}

void Sender::AfterStored(const Context& ctx, Sealed& s, Delivered done) {
  DeliverRequest& req = s.req;
  if (s.note_to_self) {
    core_.NotifyChanged("message", HexEncode(req.conv_id));
    return done(s.msg_id);
  }
  const Bytes& envelope = *s.envelope;
  const bool lasting = req.msg_class == wire::kClassNormal;
  // Taken once and held, so the choices below all rest on the same connection even if the current
  // one changes meanwhile.
  const std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
  // A voice invitation without a connection is about to fail below, so it is not remembered.
  if (lasting && (conn || !req.voip)) {
    using Queue = LateDeliveries::Queue;
    const Queue queue = req.voip                                ? Queue::kNone
                        : payload::IsChatMessage(req.payload.t) ? Queue::kOutbox
                                                                : Queue::kControlOutbox;
    // Comes before the send, so that the record exists by the time the server can answer. It moves
    // the keys out of s, so s cannot be remembered a second time.
    late_.Remember(s.msg_id, req.conv_id, envelope, std::move(s.keys), queue, req.voip);
  }
  if (conn && req.voip) {
    // An invitation sits in no durable queue and would not be resent, so its failure goes back to
    // the caller; it also goes straight to the connection instead of through the paced line.
    if (auto st = conn->SendVoIP(envelope); !st) {
      return done(Fail(Wrap("发送语音邀请", st.error())));
    }
    return done(s.msg_id);
  }
  if (conn) {
    // The text is stored and queued: a send that fails leaves it to the next connect's resend.
    return paced_.Send(ctx, conn, envelope,
                       [msg_id = s.msg_id, done = std::move(done)](Status st) mutable {
                         if (!st) log::Warn("发送失败，消息留在发件箱", {{"err", st.error()}});
                         done(msg_id);
                       });
  }
  if (req.voip) return done(Fail(kErrVoIPNeedsConnection));
  log::Info("长连接未建立，消息留在发件箱", {{"msgID", ShortId(s.msg_id)}});
  done(s.msg_id);
}

Result<std::optional<Bytes>> Sender::BuildPush(ByteView header, ByteView mk,
                                               const DeliverRequest& req, const ID16& msg_id) {
  const IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  std::string text = req.push_text.empty() ? req.payload.ListPreview() : req.push_text;
  // No text means no push part, which is a success and not an error; the message itself still goes
  // out.
  if (text.empty()) return std::optional<Bytes>();
  payload::PushPayload preview;
  preview.s = id->Username;
  preview.b = std::string(FirstCodePoints(text, kMaxPushCodePoints));
  preview.c = HexEncode(req.conv_id);
  preview.m = HexEncode(msg_id);
  preview.k = req.payload.PushKind();
  ASSIGN_OR_RETURN(Bytes encoded, preview.Encode());
  // Sealed under the message key and against the same header bytes as the body, which ties the
  // preview to this one envelope.
  auto sealed = e2ee::SealPush(header, encoded, mk);
  if (!sealed) return Fail(Wrap("加密推送预览", sealed.error()));
  return std::optional<Bytes>(std::move(*sealed));
}

Status Sender::PersistOutgoing(const Context& ctx, int64_t sent_at_ms,
                               const std::optional<Bytes>& envelope, const DeliverRequest& req,
                               const ID16& msg_id) {
  // A control message needs a single queue entry: it has no row, no attachments and no change
  // notice.
  if (!payload::IsChatMessage(req.payload.t)) {
    if (!envelope) return Ok();
    return core_.store().outbox().EnqueueControlOutbox(ctx,
                                                       store::Outbox{.msg_id = msg_id,
                                                                     .conv_id = req.conv_id,
                                                                     .envelope = *envelope,
                                                                     .created_at = sent_at_ms});
  }
  ASSIGN_OR_RETURN(std::shared_ptr<Outgoing> o,
                   PrepareOutgoing(ctx, sent_at_ms, envelope, req, msg_id));
  // The writes pay for one commit, shared with the writes of other sends in flight; the batch
  // answers once that commit is durable, and only then does the caller send. A failed commit
  // applies none of them.
  const Status batch = core_.store().WriteBatch(ctx, [&] { o->Write(); });
  return Stored(*o, batch);
}

Status Sender::SendPaced(const Context& ctx, const std::shared_ptr<transport::WsConnection>& conn,
                         ByteView envelope) {
  // The view is copied into a buffer of its own because the paced line works on its own thread.
  return paced_.SendAndWait(ctx, conn, Bytes(envelope.begin(), envelope.end()));
}

Status Sender::FlushOutbox(const Context& ctx) {
  const std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
  // Being offline is no failure: the entries stay queued for the flush after the next connect.
  if (!conn) return Ok();

  int64_t cursor_at = 0;
  ID16 cursor_id{};
  int processed = 0;
  int broken = 0;
  for (;;) {
    ASSIGN_OR_RETURN(std::vector<store::Outbox> page, core_.store().outbox().PendingOutboxAfter(
                                                          ctx, cursor_at, cursor_id, kQueuePage));
    if (page.empty()) break;
    for (const store::Outbox& entry : page) {
      ++processed;
      // Parsed before sending, because an envelope that does not parse would come back at each
      // flush. It is dropped and its message marked failed; errors in that cleanup are logged and
      // do not stop the loop.
      if (auto env = wire::ParseEnvelope(entry.envelope); !env) {
        log::Warn("丢弃发件箱里封坏的信封", {{"msgID", entry.msg_id}, {"err", env.error()}});
        if (auto st = core_.store().outbox().RemoveOutbox(ctx, entry.msg_id); !st) {
          log::Warn("移出发件箱失败", {{"err", st.error()}});
        }
        if (auto st = core_.store().messages().MarkMessageFailed(ctx, entry.msg_id); !st) {
          log::Warn("标记发送失败失败", {{"err", st.error()}});
        }
        ++broken;
        continue;
      }
      if (auto st = SendPaced(ctx, conn, entry.envelope); !st) {
        log::Warn("补发中断", {{"err", st.error()}});
        // The remaining texts stay in the outbox, and the control queue still gets its try on the
        // same connection.
        return FlushControlOutbox(ctx, conn);
      }
    }
    // An entry that went out is not removed in this loop, so the position has to move or the same
    // page would return. The ID is part of it because two entries can share a millisecond: if the
    // 100th and 101st do, the time alone could not tell them apart.
    cursor_at = page.back().created_at;
    cursor_id = page.back().msg_id;
  }
  // One notice covers the whole run, with the count, instead of one for each broken entry.
  if (broken > 0) {
    core_.NotifyChanged("message");
    core_.PostEvent(ErrorNotice{
        fmt::format("有 {} 条积压的消息封装有误，已从发送队列里清掉，请重新发送", broken)});
  }
  if (processed > 0) log::Info("已补发发件箱", {{"count", processed}});
  return FlushControlOutbox(ctx, conn);
}

Status Sender::FlushControlOutbox(const Context& ctx,
                                  const std::shared_ptr<transport::WsConnection>& conn) {
  int64_t cursor_at = 0;
  ID16 cursor_id{};
  int processed = 0;
  for (;;) {
    ASSIGN_OR_RETURN(
        std::vector<store::Outbox> page,
        core_.store().outbox().PendingControlOutboxAfter(ctx, cursor_at, cursor_id, kQueuePage));
    if (page.empty()) break;
    for (const store::Outbox& entry : page) {
      ++processed;
      if (auto env = wire::ParseEnvelope(entry.envelope); !env) {
        log::Warn("丢弃控制队列里封坏的信封", {{"msgID", entry.msg_id}, {"err", env.error()}});
        if (auto st = core_.store().outbox().RemoveControlOutbox(ctx, entry.msg_id); !st) {
          log::Warn("移出控制队列失败", {{"err", st.error()}});
        }
        // A control message has no row to mark as failed, so dropping it is logged and the user is
        // told nothing.
        continue;
      }
      if (auto st = SendPaced(ctx, conn, entry.envelope); !st) {
        log::Warn("控制消息补发中断", {{"err", st.error()}});
        // A send that breaks off is not an error of the flush: the entries not yet sent stay
        // queued, and the answer is Ok.
        return Ok();
      }
    }
    cursor_at = page.back().created_at;
    cursor_id = page.back().msg_id;
  }
  if (processed > 0) log::Info("已补发控制队列", {{"count", processed}});
  return Ok();
}

}  // namespace norvalet::session
