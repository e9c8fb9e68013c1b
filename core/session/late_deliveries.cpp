// Delivery of an accepted message to the devices its envelope lacked.
//
// States of one message, by message ID, under mu_:
// - remembered: sealed by this process and handed to the server; the record holds the envelope
//   and the two keys a further wrap needs.
// - reported: remembered, and the server named devices the envelope lacked.
// - gone: its acceptance was handled (a reported record moves to a task that delivers it to
//   the named devices; any other is dropped), it was pushed out as the oldest, or this process
//   never sealed it (it was sealed before a restart).
// Transitions: Remember -> remembered (a record of the same ID is replaced); OnMissingDevices:
// remembered -> reported (a report for a message without a record is only logged);
// OnAccepted: remembered or reported -> gone.
// Invariants: a message's keys leave memory with its record; a record is taken once, so a
// message gets at most one late delivery per process, and a second report or acceptance of the
// same ID finds nothing; the late envelope is queued only after the first one's acceptance
// removed that from its queue, so the queue holds the late one until its own acceptance.
// The pump handles the report and the acceptance in arrival order, and the server sends the
// report first; a server that never reports leaves every record to be dropped at acceptance.
#include "core/session/late_deliveries.h"

#include <algorithm>
#include <set>
#include <utility>

#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/log_ids.h"
#include "core/session/send.h"
#include "core/store/store.h"
#include "core/wire/envelope.h"

namespace norvalet::session {
namespace {

// Whether the message of this conversation was meant for the user: the own account, the peer
// of a direct conversation, or a current member of a group.
bool MeantFor(store::Store& store, const Context& ctx, const Identity& id, const ID16& conv_id,
              const ID16& user) {
  if (user == id.UserID || e2ee::ConversationID(id.UserID, user) == conv_id) return true;
  auto members = store.groups().GroupMembers(ctx, conv_id);
  if (!members) return false;
  return std::any_of(members->begin(), members->end(), [&](const store::GroupMember& m) {
    return m.user_id == user && !m.left_epoch;
  });
}

}  // namespace

LateDeliveries::LateDeliveries(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

void LateDeliveries::Remember(const ID16& msg_id, const ID16& conv_id, Bytes envelope,
                              SealedKeys keys, Queue queue, bool voip) {
  auto rec = std::make_unique<Record>();
  rec->msg_id = msg_id;
  rec->conv_id = conv_id;
  rec->envelope = std::move(envelope);
  rec->keys = std::move(keys);
  rec->queue = queue;
  rec->voip = voip;
  std::lock_guard lock(mu_);
  TakeLocked(msg_id);
  bytes_ += rec->envelope.size();
  rec->pos = order_.insert(order_.end(), msg_id);
  records_.emplace(msg_id, std::move(rec));
  while (records_.size() > kMaxRemembered || bytes_ > kMaxRememberedBytes) {
    TakeLocked(order_.front());
  }
}

std::unique_ptr<LateDeliveries::Record> LateDeliveries::TakeLocked(const ID16& msg_id) {
  auto it = records_.find(msg_id);
  if (it == records_.end()) return nullptr;
  std::unique_ptr<Record> rec = std::move(it->second);
  records_.erase(it);
  order_.erase(rec->pos);
  bytes_ -= rec->envelope.size();
  return rec;
}

void LateDeliveries::OnMissingDevices(const ID16& msg_id,
                                      std::vector<wire::MissingDevice> missing) {
  std::lock_guard lock(mu_);
  auto it = records_.find(msg_id);
  if (it == records_.end()) {
    log::Debug("服务端报告缺少设备的消息不是本进程发出的，忽略",
               {{"msgID", ShortId(msg_id)}, {"count", missing.size()}});
    return;
  }
  it->second->missing = std::move(missing);
}

void LateDeliveries::OnAccepted(const Context& ctx, const ID16& msg_id) {
  std::shared_ptr<Record> rec;
  {
    std::lock_guard lock(mu_);
    auto it = records_.find(msg_id);
    if (it == records_.end()) return;
    if (!it->second->missing) {
      TakeLocked(msg_id);
      return;
    }
    rec = TakeLocked(msg_id);
  }
  // Off the pump: the directory request must not hold up the frames behind this one.
  owner_.connection().GoCounted([this, ctx, rec] { DeliverLate(ctx, *rec); });
}

size_t LateDeliveries::RememberedCount() const {
  std::lock_guard lock(mu_);
  return records_.size();
}

void LateDeliveries::DeliverLate(const Context& ctx, Record& rec) {
  const IdentityPtr id = core_.Identity();
  if (!id || !rec.missing || !rec.keys.eph) return;
  auto env = wire::ParseEnvelope(rec.envelope);
  if (!env) {
    log::Warn("补发新设备时信封解析失败", {{"msgID", ShortId(rec.msg_id)}, {"err", env.error()}});
    return;
  }
  std::set<ID16> seen{id->DeviceID};
  for (const wire::Wrap& w : env->Wraps) seen.insert(w.DeviceID);

  // The server's report only says whom to look up: what is sealed for is what the user's
  // verified directory lists.
  std::map<ID16, std::vector<ID16>> wanted;
  std::vector<ID16> users;
  for (const wire::MissingDevice& m : *rec.missing) {
    // A server that names anyone else gets nothing sealed for them.
    if (!MeantFor(core_.store(), ctx, *id, rec.conv_id, m.UserID)) {
      log::Warn("服务端报告的缺少设备不属于这条消息的收件人，忽略",
                {{"msgID", ShortId(rec.msg_id)}, {"user", ShortId(m.UserID)}});
      continue;
    }
    auto [it, fresh] = wanted.try_emplace(m.UserID);
    if (fresh) users.push_back(m.UserID);
    it->second.push_back(m.DeviceID);
  }
  std::vector<VerifiedDevice> targets;
  for (const ID16& user : users) {
    const std::vector<ID16>& devices = wanted[user];
    auto peer = owner_.directory().RefreshPeerCovering(ctx, user, devices);
    if (!peer) {
      log::Warn("补发新设备前取目录失败", {{"msgID", ShortId(rec.msg_id)}, {"err", peer.error()}});
      continue;
    }
    for (const VerifiedDevice& d : peer->Devices) {
      if (std::find(devices.begin(), devices.end(), d.DeviceID) == devices.end()) continue;
      if (seen.insert(d.DeviceID).second) targets.push_back(d);
    }
  }
  if (targets.empty()) {
    log::Debug("服务端报告的缺少设备都不在已验证目录里", {{"msgID", ShortId(rec.msg_id)}});
    return;
  }

  auto wraps = WrapMessageKey(*id, *rec.keys.eph, env->Hdr, rec.keys.mk, targets);
  if (!wraps) {
    log::Warn("补发新设备时包裹密钥失败", {{"msgID", ShortId(rec.msg_id)}, {"err", wraps.error()}});
    return;
  }
  wire::Envelope late = *env;
  late.Wraps.clear();
  for (const DeviceWrap& w : *wraps) late.Wraps.push_back(wire::Wrap{w.device_id, w.bytes});
  auto encoded = late.Encode();
  if (!encoded) {
    log::Warn("补发新设备时编码信封失败",
              {{"msgID", ShortId(rec.msg_id)}, {"err", encoded.error()}});
    return;
  }

  // Queued like the first envelope, so a connection lost now sends it after the next connect.
  const store::Outbox entry{.msg_id = rec.msg_id,
                            .conv_id = rec.conv_id,
                            .envelope = *encoded,
                            .created_at = core_.clock().NowUnixMillis()};
  Status queued = Ok();
  if (rec.queue == Queue::kOutbox) queued = core_.store().outbox().EnqueueOutbox(ctx, entry);
  if (rec.queue == Queue::kControlOutbox) {
    queued = core_.store().outbox().EnqueueControlOutbox(ctx, entry);
  }
  if (!queued) log::Warn("补发新设备的信封未能排队", {{"err", queued.error()}});

  const std::shared_ptr<transport::WsConnection> conn = owner_.connection().Current();
  if (!conn) {
    log::Info("长连接未建立，补发新设备的消息留在发件箱", {{"msgID", ShortId(rec.msg_id)}});
    return;
  }
  const Status sent =
      rec.voip ? conn->SendVoIP(*encoded) : owner_.sender().SendPaced(ctx, conn, *encoded);
  if (!sent) {
    log::Warn("补发新设备失败", {{"msgID", ShortId(rec.msg_id)}, {"err", sent.error()}});
    return;
  }
  log::Info("已把消息补发给对方新加入的设备",
            {{"msgID", ShortId(rec.msg_id)}, {"count", targets.size()}});
}

}  // namespace norvalet::session
