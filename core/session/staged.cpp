// Staged texts: the user interface stores a text as a pending outgoing message first, so it shows
// before any network or cryptographic work, and asks for its transmission afterwards. One flight
// per message ID encrypts and sends it once, however many callers ask at the same time.
#include "core/session/staged.h"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/groups.h"
#include "core/session/log_ids.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/transport/websocket.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {

StagedTexts::StagedTexts(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

Result<ID16> StagedTexts::StageText(const Context& ctx, const ID16& conv_id, std::string_view text,
                                    const std::optional<payload::Quote>& quote,
                                    const std::vector<std::string>& mentions) {
  return AwaitAnswer<Result<ID16>>([&](Staged done) {
    StageTextDeferred(ctx, conv_id, text, quote, mentions, std::move(done));
  });
}

void StagedTexts::StageTextDeferred(const Context& ctx, const ID16& conv_id, std::string_view text,
                                    const std::optional<payload::Quote>& quote,
                                    const std::vector<std::string>& mentions, Staged done) {
  struct Row {
    store::Message row;
    Status step = Ok();
  };
  auto prepared = [&]() -> Result<std::shared_ptr<Row>> {
    const IdentityPtr id = core_.Identity();
    if (!id) return Fail(kErrNoIdentity);

    payload::Payload body;
    body.t = payload::kKindText;
    body.b = std::string(text);
    body.quote = quote;
    body.mentions = mentions;
    ASSIGN_OR_RETURN(Bytes encoded, body.Encode());

    const Clock::TimePoint now = core_.clock().Now();
    ASSIGN_OR_RETURN(ID16 msg_id, e2ee::NewMessageID(now, core_.random()));
    RETURN_IF_ERROR(owner_.directory().EnsureConversation(ctx, std::nullopt, conv_id));

    auto r = std::make_shared<Row>();
    store::Message& row = r->row;
    row.msg_id = msg_id;
    row.conv_id = conv_id;
    row.sender_user_id = id->UserID;
    row.sender_device_id = id->DeviceID;
    row.sent_at = UnixMillis(now);
    row.received_at = core_.clock().NowUnixMillis();
    row.kind = payload::kKindText;
    row.body = body.b;
    row.payload = std::move(encoded);
    row.state = store::MessageState::kPending;
    row.outgoing = true;
    row.verified = true;
    return r;
  }();
  if (!prepared) {
    done(Fail(prepared.error()));
    return;
  }
  deferred_.Add();
  core_.store().WriteBatchAsync(
      ctx,
      [this, ctx, r = *prepared] {
        // Set by every run: the batch runs again when a neighbour ended its transaction.
        auto inserted = core_.store().messages().InsertMessage(ctx, r->row, *r->row.body, false);
        r->step = Ok();
        if (!inserted) r->step = Fail(inserted.error());
      },
      [this, r = *prepared, done = std::move(done)](Status batch) mutable {
        Result<ID16> staged = r->row.msg_id;
        if (!r->step) {
          staged = Fail(r->step.error());
        } else if (!batch) {
          staged = Fail(batch.error());
        } else {
          core_.NotifyChanged("message", HexEncode(r->row.conv_id));
        }
        done(std::move(staged));
        deferred_.Done();
      });
}

struct StagedTexts::Checked {
  // The answer, when there is no send left to make.
  Status answer = Ok();
  std::optional<DeliverRequest> send;
  ID16 conv_id{};
};

void StagedTexts::MarkFailed(const Context& ctx, const ID16& msg_id, const ID16& conv_id,
                             const Error& err, Transmitted done) {
  // A caller that gave up leaves the message pending: its marking could not run anyway.
  if (ctx.Done()) return done(Fail(err));
  auto marked = std::make_shared<Status>(Ok());
  core_.store().WriteBatchAsync(
      ctx,
      [this, ctx, msg_id, marked] {
        *marked = core_.store().messages().MarkMessageFailed(ctx, msg_id);
      },
      [this, conv_id, marked, err, done = std::move(done)](Status batch) mutable {
        if (batch && *marked) core_.NotifyChanged("message", HexEncode(conv_id));
        done(Fail(err));
      });
}

StagedTexts::Checked StagedTexts::Check(const Context& ctx, const ID16& msg_id) {
  // The row, its conversation and its queue entry, read on one reader in a row (a text's send is
  // mostly these three reads under a burst); the conversation and entry are not looked at when
  // the row settles the answer.
  Result<std::optional<store::Message>> found;
  Result<std::optional<store::Conversation>> conv;
  Result<std::optional<store::Outbox>> queued;
  auto read = [&] {
    found = core_.store().messages().Message(ctx, msg_id);
    if (!found || !*found) return;
    conv = core_.store().conversations().Conversation(ctx, (*found)->conv_id);
    queued = core_.store().outbox().Outbox(ctx, msg_id);
  };
  if (Status leased = core_.store().ReadTogether(ctx, read); !leased) {
    return {.answer = Fail(leased.error())};
  }
  if (!found) return {.answer = Fail(found.error())};
  if (!*found) return {.answer = Fail(kErrStagedNotFound)};
  const store::Message& msg = **found;
  const IdentityPtr id = core_.Identity();
  if (!id) return {.answer = Fail(kErrNoIdentity)};
  if (msg.sender_user_id != id->UserID || msg.sender_device_id != id->DeviceID) {
    return {.answer = Fail(kErrStagedNotOwn)};
  }

  // From here on a failure leaves the message failed, from where it can be sent again.
  auto failed = [&](const Error& err) -> Checked {
    return {.answer = AwaitAnswer<Status>([&](Transmitted done) {
              MarkFailed(ctx, msg_id, msg.conv_id, err, std::move(done));
            })};
  };

  if (!msg.outgoing || msg.recalled) return {};
  if (msg.state != store::MessageState::kPending && msg.state != store::MessageState::kFailed) {
    return {};
  }
  if (!conv) return failed(conv.error());
  if (!conv->has_value()) return failed(kErrStagedNoConversation);
  auto body = payload::Parse(msg.payload.value_or(Bytes{}));
  if (!body) return failed(body.error());
  if (!queued) return failed(queued.error());

  if (queued->has_value()) {
    // Encrypted before and not yet accepted: the same envelope goes out again.
    const std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
    if (!conn) return failed(kErrStagedNotConnected);
    if (auto st = owner_.sender().SendPaced(ctx, conn, (*queued)->envelope); !st) {
      // A connection that is not up yet (just started, or between two links) flushes the
      // outbox as soon as it is, and this entry with it: the text is on its way, as for a
      // send while offline, and is neither failed nor reported as a failure.
      if (st.error().Is(transport::kErrNotConnected)) {
        log::Info("长连接尚未建立，消息留在发件箱", {{"msgID", ShortId(msg_id)}});
        return {};
      }
      return failed(st.error());
    }
    return {};
  }
  const store::Conversation& c = **conv;
  if (c.kind == store::ConversationKind::kGroup) {
    if (auto sent = owner_.groups().SendToGroupPrepared(ctx, *body, true, msg_id, c.conv_id);
        !sent) {
      return failed(sent.error());
    }
    return {};
  }
  if (!c.peer_user_id) return failed(kErrStagedNoPeer);
  auto targets = owner_.sender().EncryptionTargets(ctx, *c.peer_user_id);
  if (!targets) return failed(targets.error());
  DeliverRequest req;
  req.payload = std::move(*body);
  req.conv_id = msg.conv_id;
  req.peer_user_id = c.peer_user_id;
  req.devices = std::move(*targets);
  req.msg_class = wire::kClassNormal;
  req.push = true;
  req.msg_id = msg_id;
  req.conversation_checked = true;
  return {.send = std::move(req), .conv_id = msg.conv_id};
}

Status StagedTexts::TransmitStagedText(const Context& ctx, const ID16& msg_id) {
  return AwaitAnswer<Status>(
      [&](Transmitted done) { TransmitStagedTextDeferred(ctx, msg_id, std::move(done)); });
}

void StagedTexts::TransmitStagedTextDeferred(const Context& ctx, const ID16& msg_id,
                                             Transmitted done) {
  std::shared_ptr<StagedFlight> flight;
  bool owner = false;
  {
    std::lock_guard lock(flights_mu_);
    auto [it, inserted] = flights_.try_emplace(msg_id);
    if (inserted) it->second = std::make_shared<StagedFlight>();
    flight = it->second;
    owner = inserted;
  }
  if (!owner) {
    // Rare (the same text asked for twice at once): waiting here is simpler than a list of
    // answers on the flight.
    if (flight->done.Wait(ctx)) {
      done(flight->err);
    } else {
      done(Fail(*ctx.Err()));
    }
    return;
  }

  // The flight ends before the answer, so that a caller that has its answer finds none.
  auto finish = [this, msg_id, flight = std::move(flight),
                 done = std::move(done)](Status result) mutable {
    flight->err = result;
    flight->done.Close();
    flight.reset();
    {
      std::lock_guard lock(flights_mu_);
      flights_.erase(msg_id);
    }
    done(std::move(result));
  };
  Checked checked = Check(ctx, msg_id);
  if (!checked.send) {
    finish(std::move(checked.answer));
    return;
  }
  deferred_.Add();
  Transmitted answer = [this, finish = std::move(finish)](Status result) mutable {
    finish(std::move(result));
    deferred_.Done();
  };
  owner_.sender().DeliverDeferred(ctx, std::move(*checked.send),
                                  [this, ctx, msg_id, conv_id = checked.conv_id,
                                   answer = std::move(answer)](Result<ID16> sent) mutable {
                                    if (sent) return answer(Ok());
                                    MarkFailed(ctx, msg_id, conv_id, sent.error(),
                                               std::move(answer));
                                  });
}

void StagedTexts::TransmitPendingStaged(const Context& ctx) {
  int64_t cursor_sent_at = 0;
  ID16 cursor_msg_id{};
  for (;;) {
    auto page = core_.store().messages().PendingOutgoingMessagesAfter(ctx, cursor_sent_at,
                                                                      cursor_msg_id, 100);
    if (!page) {
      log::Warn("读取暂存消息失败", {{"err", page.error()}});
      return;
    }
    if (page->empty()) return;
    for (const store::Message& m : *page) {
      auto entry = core_.store().outbox().Outbox(ctx, m.msg_id);
      if (!entry) log::Warn("读取暂存发件箱失败", {{"err", entry.error()}});
      // A message with an outbox entry is the outbox flush's to send.
      if (!entry || !entry->has_value()) {
        if (auto st = owner_.staged().TransmitStagedText(ctx, m.msg_id); !st) {
          log::Warn("补发暂存消息失败", {{"msgID", ShortId(m.msg_id)}, {"err", st.error()}});
        }
      }
      cursor_sent_at = m.sent_at;
      cursor_msg_id = m.msg_id;
    }
  }
}

}  // namespace norvalet::session
