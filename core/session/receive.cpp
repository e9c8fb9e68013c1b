// The receive pipeline: every deliver frame is checked, verified against the sender's directory,
// opened with this device's signed prekeys, applied, and only then acknowledged. Which failures
// of opening are acknowledged (dropped for good) and which are left for the server to redeliver
// is the opener's rule (envelope_opener.cpp); which of applying, this file's.
#include "core/session/receive.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <shared_mutex>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/account_sync.h"
#include "core/session/attachments.h"
#include "core/session/calls.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/log_ids.h"
#include "core/session/moments.h"
#include "core/session/profiles.h"
#include "core/session/recall.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// Returns the first group epoch extension, or null, which callers take to mean a direct message.
// The pointer leads into header.Ext and lives no longer than the header. The length of the value
// is not checked here, so a reader must do that first.
const wire::TLV* GroupEpochExt(const wire::Header& header) {
  for (const wire::TLV& tlv : header.Ext) {
    if (tlv.Type == wire::kExtGroupEpoch) return &tlv;
  }
  return nullptr;
}

}  // namespace

// Every control kind and the concern that applies it, in one place.
std::map<std::string, Receiver::ControlHandler, std::less<>> Receiver::ControlTable(
    Client& c, Receiver& self) {
  using H = const wire::Header&;
  using P = const payload::Payload&;
  // One handler serves the six call kinds below; it passes the whole payload on, so the kind can
  // still be told from body.t.
  const ControlHandler call_signal = [&c](const Context& ctx, H h, P b) {
    return c.calls().ApplyCallSignal(ctx, h, b);
  };
  return {
      {std::string(payload::kKindRecall),
       [&c](const Context& ctx, H h, P b) { return c.marks().ApplyRecall(ctx, h, b); }},
      {std::string(payload::kKindTyping),
       [&self](const Context& ctx, H h, P b) { return self.ApplyTyping(ctx, h, b); }},
      {std::string(payload::kKindProfile),
       [&c](const Context& ctx, H h, P b) {
         return c.profiles().ApplyProfile(ctx, b, h.SenderUserID);
       }},
      {std::string(payload::kKindReceipt),
       [&c](const Context& ctx, H h, P b) -> Status {
         // Receipts other than attachment view syncs are accepted without effect. Returning Ok
         // matters, since an error would leave the frame unacknowledged and bring it back.
         if (!b.IsAttachmentViewSync()) return Ok();
         return c.attachments().ApplyAttachmentViewSync(ctx, h, b);
       }},
      {std::string(payload::kKindSyncBump),
       [&c](const Context& ctx, H h, P) -> Status {
         // Nothing is reported back from the sync, so the frame counts as applied whatever comes
         // of it.
         c.account_sync().HandleSyncBump(ctx, h.SenderUserID);
         return Ok();
       }},
      {std::string(payload::kKindGroupMeta),
       [&c](const Context& ctx, H h, P b) { return c.groups().ApplyGroupMeta(ctx, h, b); }},
      {std::string(payload::kKindCallInvite), call_signal},
      {std::string(payload::kKindCallAnswer), call_signal},
      {std::string(payload::kKindCallHangup), call_signal},
      {std::string(payload::kKindCallRinging), call_signal},
      {std::string(payload::kKindCallNegotiate), call_signal},
      {std::string(payload::kKindCallCandidates), call_signal},
      {std::string(payload::kKindMomentsKey),
       [&c](const Context& ctx, H h, P b) { return c.moments().ApplyMomentsKey(ctx, h, b); }},
      {std::string(payload::kKindMomentsKeyShare),
       [&c](const Context& ctx, H h, P b) { return c.moments().ApplyMomentKeyShare(ctx, h, b); }},
      {std::string(payload::kKindMomentsKeyRequest),
       [&c](const Context& ctx, H h, P b) {
         return c.moments().AnswerMomentKeyRequest(ctx, h, b);
       }},
  };
}

// The table keeps references to owner and to this object but calls neither while it is built,
// which is necessary because both are still under construction. A handler that called into them at
// this point would reach unfinished objects.
Receiver::Receiver(SessionCore& core, Client& owner, PeerDirectory& directory)
    : core_(core),
      owner_(owner),
      opener_(core, directory),
      control_handlers_(ControlTable(owner, *this)) {}

// A batch of one. The span points at a local, which is fine because ReceiveEnvelopes finishes its
// work before it returns.
void Receiver::ReceiveEnvelope(const Context& ctx, int64_t env_id, ByteView envelope) {
  const Delivery one{env_id, envelope};
  ReceiveEnvelopes(ctx, std::span(&one, 1));
}

// With frames A and B as direct texts, C as a group message and D as a text, A and B wait, C first
// commits them and is then applied alone, and D waits for the final flush. A refused frame waits
// for nobody: if it sits between A and B, its acknowledgement goes out before theirs.
void Receiver::ReceiveEnvelopes(const Context& ctx, std::span<const Delivery> frames) {
  using Next = OpenedEnvelope::Next;
  // The chat messages opened so far that wait for the batch's commit, in arrival order.
  struct Waiting {
    int64_t env_id = 0;
    OpenedEnvelope opened;
    Status stored = Ok();
    Arrival arrival;
  };
  std::vector<Waiting> waiting;
  auto flush = [&] {
    if (waiting.empty()) return;
    // Each message's outcome is kept in its own entry and not returned to the batch, so one
    // message that cannot be stored does not undo its neighbours.
    const Status batch = core_.store().WriteBatch(ctx, [&] {
      for (Waiting& w : waiting) {
        // Each message whole or not at all within the batch.
        w.stored = core_.store().WriteTransaction(ctx, [&](store::SqlConnection&) -> Status {
          ASSIGN_OR_RETURN(w.arrival, StoreMessage(ctx, w.opened.header, w.opened.body, w.env_id));
          return Ok();
        });
      }
    });
    for (Waiting& w : waiting) {
      // If the batch itself failed, its error stands for all waiting messages, including those
      // whose own transaction reported success, because that success was never committed.
      const Status& st = batch ? w.stored : batch;
      if (!st) {
        // Without an acknowledgement the server delivers this message again. The loop goes on, so
        // the others are still announced and acknowledged.
        log::Error("消息落库失败，保留待重推", {{"envID", w.env_id}, {"err", st.error()}});
        continue;
      }
      Announce(ctx, w.arrival);
      AckTo(w.env_id);
    }
    // Leaves the list empty for the next run of texts; otherwise a later flush would store and
    // announce these again.
    waiting.clear();
  };
  EnvelopeOpener::Batch batch = opener_.Open(ctx, frames);
  // Moves forward when the rest is opened again. After a reopening behind frame 1, first is 2, and
  // frame 3 is found at batch.opened[1].
  size_t first = 0;  // the frame batch.opened[0] stands for
  for (size_t i = 0; i < frames.size(); ++i) {
    const int64_t env_id = frames[i].env_id;
    // Refers into the current batch, so it must not be used after batch is assigned anew at the
    // end of the loop body.
    OpenedEnvelope& opened = batch.opened[i - first];
    EnvelopeOpener::Report(env_id, opened);
    // A frame marked neither kAck nor kApply passes both checks without an acknowledgement and is
    // thereby left for redelivery.
    if (opened.next == Next::kAck) AckTo(env_id);
    if (opened.next != Next::kApply) continue;
    if (StoresAlone(opened)) {
      waiting.push_back(Waiting{.env_id = env_id, .opened = std::move(opened)});
      continue;
    }
    // What is applied otherwise may depend on the messages before it.
    flush();
    // A failure here concerns this frame alone: it stays unacknowledged and the loop carries on
    // with the next one.
    if (auto st = ApplyIncoming(ctx, opened.header, opened.body, env_id); !st) {
      log::Error("消息落库失败，保留待重推", {{"envID", env_id}, {"err", st.error()}});
    } else {
      AckTo(env_id);
    }
    // And what it applied may change how the frames after it open.
    if (i + 1 < frames.size() && !opener_.Current(batch.stamp)) {
      batch = opener_.Open(ctx, frames.subspan(i + 1));
      first = i + 1;
    }
  }
  // Stores the texts after the last barrier; a batch made up of texts alone is stored entirely
  // here.
  flush();
}

bool Receiver::StoresAlone(const OpenedEnvelope& opened) const {
  // A direct message from the account's own other device may need the network to find its peer.
  const IdentityPtr id = core_.Identity();
  // Without an identity this is false, so a chat message takes the ApplyIncoming path, where
  // StoreMessage fails with kErrNoIdentity and the frame is kept for redelivery.
  return id && opened.header.SenderUserID != id->UserID && !opened.body.IsControl() &&
         payload::IsChatMessage(opened.body.t) && GroupEpochExt(opened.header) == nullptr;
}

Status Receiver::ApplyIncoming(const Context& ctx, const wire::Header& header,
                               const payload::Payload& body, int64_t env_id) {
  if (body.IsControl()) return ApplyControl(ctx, header, body);
  // An unknown kind is reported as applied, so it is acknowledged and dropped; an error would have
  // the server send it forever.
  if (!payload::IsChatMessage(body.t)) {
    log::Debug("忽略未知载荷类型", {{"t", body.t}});
    return Ok();
  }
  ASSIGN_OR_RETURN(Arrival arrival, StoreMessage(ctx, header, body, env_id));
  Announce(ctx, arrival);
  return Ok();
}

// The result decides the fate of the frame. An error leaves it for redelivery, an empty Arrival
// means it was set aside on purpose and is acknowledged without an event, and a filled one
// describes what to announce. Callers must not announce before the storing has succeeded.
Result<Receiver::Arrival> Receiver::StoreMessage(const Context& ctx, const wire::Header& header,
                                                 const payload::Payload& body, int64_t env_id) {
  Arrival none;
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);

  const ID16& conv_id = header.ConversationID;
  const ID16& sender = header.SenderUserID;
  if (const wire::TLV* epoch_ext = GroupEpochExt(header)) {
    if (body.t == payload::kKindCallLog) return none;

    ASSIGN_OR_RETURN(std::optional<store::Conversation> existing,
                     core_.store().conversations().Conversation(ctx, conv_id));
    // The group extension is the sender's claim, not the conversation's kind: a direct chat
    // stays direct and hears nothing from a "group" that shares its ID.
    if (existing && existing->kind != store::ConversationKind::kGroup) {
      log::Warn("群消息指向单聊会话，丢弃",
                {{"convID", ByteView(conv_id)}, {"sender", ShortId(sender)}});
      return none;
    }
    std::optional<GroupStatus> status;
    bool sync_unsure = false;
    // An unknown group counts as epoch 0, so a message claiming epoch 1 or higher triggers a sync.
    const int64_t stored_epoch = existing ? existing->group_epoch : 0;
    // The length is checked before four bytes are read. The bytes 00 00 00 05 give epoch 5: with 4
    // stored the group is synced first, with 5 stored the local state is used. A value of another
    // length causes no sync, and membership is still checked below.
    if (epoch_ext->Value.size() == 4 && stored_epoch < GetU32BE(epoch_ext->Value.data())) {
      auto synced = owner_.groups().SyncGroup(ctx, conv_id);
      if (synced) {
        status = std::move(*synced);
      } else {
        log::Warn("接收群消息时同步群状态失败",
                  {{"convID", ByteView(conv_id)}, {"err", synced.error()}});
        // The server refusing the request is an answer; anything else may heal on redelivery.
        const auto* refusal = synced.error().Detail<transport::ServerError>();
        // A 403 or 404 makes this false, and the stored state then decides. A 500, or an error
        // that carries no server answer, makes it true.
        sync_unsure = !(refusal && refusal->status >= 400 && refusal->status < 500);
      }
    }
    // Reached when no sync was needed or when the sync failed; the state already held is used in
    // both cases.
    if (!status) {
      ASSIGN_OR_RETURN(GroupStatus replayed, owner_.groups().GroupState(ctx, conv_id));
      status = std::move(replayed);
    }
    if (!status->state.members.contains(sender)) {
      // A sender missing from a possibly outdated member list may have joined since. Failing keeps
      // the message for another try, whereas the drop below is final.
      if (sync_unsure) {
        return Fail(
            Error(fmt::format("session: 群 {} 的成员尚未确认，稍后重试", HexEncode(conv_id))));
      }
      log::Warn("群消息发送者不在群中，丢弃",
                {{"convID", ByteView(conv_id)}, {"sender", ShortId(sender)}});
      return none;
    }
    // Comes after the membership check, so a message from a non-member does not create a
    // conversation row.
    RETURN_IF_ERROR(EnsureGroupConversation(ctx, conv_id));
  } else {
    std::optional<ID16> peer = owner_.directory().ResolveDirectPeer(ctx, conv_id, sender);
    // A direct conversation's ID follows from its two users, so another account can write only
    // into the one it shares with this user. The account's own devices are exempt: their messages
    // belong to a conversation with a third party, which the two IDs at hand cannot yield.
    if (sender != id->UserID && conv_id != e2ee::ConversationID(id->UserID, sender)) {
      log::Warn("单聊消息的会话不属于发送者，丢弃",
                {{"convID", ByteView(conv_id)}, {"sender", ShortId(sender)}});
      return none;
    }
    RETURN_IF_ERROR(owner_.directory().EnsureConversation(ctx, peer, conv_id));
  }

  store::Message row;
  row.msg_id = header.MessageID;
  row.conv_id = conv_id;
  row.sender_user_id = sender;
  row.sender_device_id = header.SenderDeviceID;
  row.env_id = env_id;
  row.sent_at = header.SentAtMillis;
  // sent_at is the sender's claim from the header, while this time comes from the local clock, so
  // the two can differ in either direction.
  row.received_at = core_.clock().NowUnixMillis();
  row.kind = body.t;
  // An empty text leaves the column unset and does not store an empty string.
  if (!body.b.empty()) row.body = body.b;
  row.state = store::MessageState::kDelivered;
  row.outgoing = sender == id->UserID;
  row.verified = true;
  KeepQuotePayload(row, body);
  // What the account's other devices sent is the user's own writing, never unread.
  ASSIGN_OR_RETURN(bool inserted, core_.store().messages().InsertMessage(
                                      ctx, row, body.ListPreview(), !row.outgoing));

  // Within a batch this shares a transaction with the row above, so a failure here takes the row
  // back as well.
  RETURN_IF_ERROR(owner_.attachments().RegisterAttachments(ctx, body, row.msg_id, conv_id));
  return Arrival{.inserted = inserted,
                 .attachments = !body.att.empty(),
                 .conv_id = conv_id,
                 .msg_id = row.msg_id,
                 .outgoing = row.outgoing,
                 .sender_user_id = sender};
}

// Must follow the storing, since listeners may read the row as soon as they hear of it. Attachment
// work starts even for a message stored before, but events and change notices are sent only for a
// new row, so a redelivered message is not shown as a second arrival.
void Receiver::Announce(const Context& ctx, const Arrival& arrival) {
  if (arrival.attachments) owner_.attachments().StartAttachmentTiering(ctx);
  if (!arrival.inserted) return;
  core_.PostEvent(MessageReceived{.conv_id = arrival.conv_id,
                                  .msg_id = arrival.msg_id,
                                  .outgoing = arrival.outgoing,
                                  .sender_user_id = arrival.sender_user_id});
  core_.NotifyChanged("message", HexEncode(arrival.conv_id));
  core_.NotifyChanged("conversation");
}

Status Receiver::ApplyControl(const Context& ctx, const wire::Header& header,
                              const payload::Payload& body) {
  auto handler = control_handlers_.find(body.t);
  // An unlisted control kind returns Ok and is therefore acknowledged and dropped.
  if (handler == control_handlers_.end()) return Ok();
  return handler->second(ctx, header, body);
}

// Stores nothing; a valid notice becomes an event and no more. Missing identity and foreign
// conversations both end in Ok, so the notice is dropped for good, while a failed store or group
// read is returned as an error and keeps the frame.
Status Receiver::ApplyTyping(const Context& ctx, const wire::Header& header,
                             const payload::Payload& body) {
  IdentityPtr id = core_.Identity();
  if (!id) return Ok();
  const ID16& sender = header.SenderUserID;
  // A typing notice speaks only for a conversation the sender is part of.
  bool belongs = header.ConversationID == e2ee::ConversationID(id->UserID, sender);
  // The direct case is settled by comparing IDs. Only when that fails is the store asked, and then
  // the conversation must be a known group with the sender among its members; an unknown
  // conversation belongs to nobody.
  if (!belongs) {
    ASSIGN_OR_RETURN(std::optional<store::Conversation> conv,
                     core_.store().conversations().Conversation(ctx, header.ConversationID));
    if (conv && conv->kind == store::ConversationKind::kGroup) {
      ASSIGN_OR_RETURN(GroupStatus status, owner_.groups().GroupState(ctx, header.ConversationID));
      belongs = status.state.members.contains(sender);
    }
  }
  if (!belongs) {
    log::Debug("忽略不属于发送者会话的输入提示",
               {{"convID", ByteView(header.ConversationID)}, {"sender", ShortId(sender)}});
    return Ok();
  }
  core_.PostEvent(TypingNotice{.conv_id = header.ConversationID,
                               .user_id = sender,
                               .device_id = header.SenderDeviceID,
                               .active = body.active.value_or(false)});
  return Ok();
}

// Returns the stored group or creates a row with just the ID and the group kind. An ID already
// held by a direct chat is an error and the row is left untouched, so its kind cannot be switched.
Result<store::Conversation> Receiver::EnsureGroupConversation(const Context& ctx,
                                                              const ID16& conv_id) {
  ASSIGN_OR_RETURN(std::optional<store::Conversation> existing,
                   core_.store().conversations().Conversation(ctx, conv_id));
  if (existing) {
    if (existing->kind != store::ConversationKind::kGroup) {
      return Fail(Annotate(Error(kErrNotGroupConversation), HexEncode(conv_id)));
    }
    return std::move(*existing);
  }
  store::Conversation conv;
  conv.conv_id = conv_id;
  conv.kind = store::ConversationKind::kGroup;
  if (auto st = core_.store().conversations().UpsertConversation(ctx, conv); !st) {
    return Fail(Wrap("建群会话", st.error()));
  }
  return conv;
}

// Best effort. An ID of 0 has nothing to acknowledge, and without a connection, or when the send
// fails, the frame stays open on the server. That costs only a repeated delivery: for a chat
// message, InsertMessage then reports the row as already present and no second event is posted.
void Receiver::AckTo(int64_t env_id) {
  if (env_id == 0) return;
  std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
  if (!conn) return;
  if (auto st = conn->Ack(env_id); !st) {
    log::Debug("ack 发送失败，重连后会重来", {{"err", st.error()}});
  }
}

}  // namespace norvalet::session
