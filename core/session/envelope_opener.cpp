#include "core/session/envelope_opener.h"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <utility>

#include "core/base/log.h"
#include "core/e2ee/seal.h"
#include "core/e2ee/step_threads.h"
#include "core/session/directory.h"
#include "core/session/log_ids.h"
#include "core/session/session_core.h"
#include "core/wire/envelope.h"

namespace norvalet::session {
namespace {

using Next = OpenedEnvelope::Next;
using Refusal = OpenedEnvelope::Refusal;

void Refuse(OpenedEnvelope& out, Refusal why, Next next, std::optional<Error> error = {}) {
  out.refusal = why;
  out.next = next;
  out.error = std::move(error);
}

// The steps after the directory, on whichever thread: they read the envelope, the sender's
// entry and the identity, and write out alone.
void OpenSealed(const Identity& id, const VerifiedPeer& peer, const wire::Envelope& env,
                OpenedEnvelope& out) {
  out.body = {};
  if (!e2ee::VerifyEnvelope(peer.IKSigPub, env.Hdr, env.Ct, env.Sig)) {
    return Refuse(out, Refusal::kBadSignature, Next::kDrop);
  }
  // Every device of an account signs with the account key, so the signature alone would let a
  // device removed from the account go on speaking for it.
  if (!ListsDevice(peer, out.header.SenderDeviceID)) {
    return Refuse(out, Refusal::kUnlistedDevice, Next::kAck);
  }
  auto wrap = std::find_if(env.Wraps.begin(), env.Wraps.end(),
                           [&](const wire::Wrap& w) { return w.DeviceID == id.DeviceID; });
  if (wrap == env.Wraps.end()) return Refuse(out, Refusal::kNoWrap, Next::kAck);
  // Both X25519 public keys arrive as fixed 32-byte fields, which is all a public key must be;
  // a low-order key fails the agreement inside the unwrap below.
  auto mk = UnwrapWithRetainedSPKs(id, out.header.SenderEphPub, peer.IKDhPub, env.Hdr, wrap->Bytes);
  if (!mk) return Refuse(out, Refusal::kUnwrap, Next::kAck, mk.error());
  auto plain = e2ee::OpenBody(env.Hdr, env.Ct, *mk);
  if (!plain) return Refuse(out, Refusal::kBody, Next::kAck, plain.error());
  auto body = payload::Parse(*plain);
  Wipe(*plain);
  if (!body) return Refuse(out, Refusal::kPayload, Next::kAck, body.error());
  out.next = Next::kApply;
  out.refusal = Refusal::kNone;
  out.error.reset();
  out.body = std::move(*body);
}

}  // namespace

Result<SecretBytes> UnwrapWithRetainedSPKs(const Identity& id, ByteView eph_pub,
                                           ByteView sender_ik_dh_pub, ByteView header,
                                           ByteView wrap) {
  struct Candidate {
    uint32_t spk_id;
    const crypto::X25519KeyPair* pair;
  };
  std::vector<Candidate> candidates;
  if (id.SPKs.empty()) {
    candidates.push_back({id.SPKID, &id.SPK});
  } else {
    for (const RetainedSPK& spk : id.SPKs) candidates.push_back({spk.ID, &spk.Key});
    std::stable_sort(candidates.begin(), candidates.end(),
                     [](const Candidate& a, const Candidate& b) { return a.spk_id > b.spk_id; });
  }
  std::vector<Error> failures;
  for (const Candidate& c : candidates) {
    auto mk = [&]() -> Result<SecretBytes> {
      // A prekey that does not import fails as the agreement it would have ended.
      auto loan = id.kept_prekeys.Borrow(c.spk_id, *c.pair);
      if (!loan) return Fail(Wrap("ss1", loan.error()));
      return e2ee::UnwrapMK(loan->key(), eph_pub, sender_ik_dh_pub, header, c.spk_id, id.DeviceID,
                            wrap);
    }();
    if (mk) return mk;
    failures.push_back(Wrap(fmt::format("spkId {}", c.spk_id), mk.error()));
  }
  return Fail(JoinLines(failures));
}

struct EnvelopeOpener::Frame {
  std::optional<wire::Envelope> env;
  const VerifiedPeer* peer = nullptr;  // into the batch's own copies of the entries
  OpenedEnvelope out;
};

EnvelopeOpener::EnvelopeOpener(SessionCore& core, PeerDirectory& directory, size_t helpers,
                               e2ee::StepThreads* threads)
    : core_(core), directory_(directory), helpers_(helpers), threads_(threads) {}

bool EnvelopeOpener::Current(const Stamp& stamp) const {
  return directory_.Changes() == stamp.directory_changes &&
         core_.Identity().get() == stamp.identity;
}

EnvelopeOpener::Batch EnvelopeOpener::Open(const Context& ctx, std::span<const Delivery> frames) {
  Batch batch;
  // Taken before the first look-up, so that any change while the batch opens, its own fetches
  // included, counts as one that may have come after.
  batch.stamp.directory_changes = directory_.Changes();
  const IdentityPtr id = core_.Identity();
  batch.stamp.identity = id.get();
  std::vector<Frame> work(frames.size());
  if (id) {
    // Parsed; the senders in the order they first appear.
    std::vector<ID16> senders;
    std::vector<size_t> parsed;
    for (size_t i = 0; i < frames.size(); ++i) {
      OpenedEnvelope& out = work[i].out;
      auto env = wire::ParseEnvelope(frames[i].envelope);
      if (!env) {
        Refuse(out, Refusal::kBadEnvelope, Next::kDrop, env.error());
        continue;
      }
      auto header = wire::ParseHeader(env->Hdr);
      if (!header) {
        Refuse(out, Refusal::kBadHeader, Next::kDrop, header.error());
        continue;
      }
      out.header = std::move(*header);
      if (out.header.SenderDeviceID == id->DeviceID) {
        Refuse(out, Refusal::kOwnDevice, Next::kAck);
        continue;
      }
      work[i].env = std::move(*env);
      if (std::find(senders.begin(), senders.end(), out.header.SenderUserID) == senders.end()) {
        senders.push_back(out.header.SenderUserID);
      }
      parsed.push_back(i);
    }

    // Resolved: one look-up per sender.
    std::map<ID16, Result<VerifiedPeer>> entries;
    for (const ID16& sender : senders) entries.emplace(sender, directory_.RefreshPeer(ctx, sender));
    std::vector<size_t> opening;
    for (size_t i : parsed) {
      const Result<VerifiedPeer>& entry = entries.at(work[i].out.header.SenderUserID);
      if (!entry) {
        Refuse(work[i].out, Refusal::kNoDirectory, Next::kDrop, entry.error());
        continue;
      }
      work[i].peer = &*entry;
      opening.push_back(i);
    }
    OpenAll(*id, work, opening);

    // A device added since the cached entry was fetched earns its sender one fresh look; the
    // frames from the first one that asked onwards see what it found.
    struct Look {
      Result<VerifiedPeer> entry;
      bool differs = false;
    };
    std::map<ID16, Look> looks;
    std::vector<size_t> again;
    for (size_t i : opening) {
      Frame& f = work[i];
      const ID16& sender = f.out.header.SenderUserID;
      auto look = looks.find(sender);
      if (look == looks.end()) {
        if (f.out.refusal != Refusal::kUnlistedDevice) continue;
        directory_.InvalidatePeerCache(sender);
        Result<VerifiedPeer> fresh = directory_.RefreshPeer(ctx, sender);
        const bool differs = fresh && !(*fresh == *f.peer);
        look = looks.emplace(sender, Look{std::move(fresh), differs}).first;
      }
      if (!look->second.entry) {
        Refuse(f.out, Refusal::kNoDirectory, Next::kDrop, look->second.entry.error());
      } else if (look->second.differs) {
        f.peer = &*look->second.entry;
        again.push_back(i);
      }
    }
    OpenAll(*id, work, again);
  }
  batch.opened.reserve(work.size());
  for (Frame& f : work) batch.opened.push_back(std::move(f.out));
  return batch;
}

void EnvelopeOpener::OpenAll(const Identity& id, std::vector<Frame>& frames,
                             std::span<const size_t> which) {
  std::atomic<size_t> next{0};
  const std::function<void()> open = [&] {
    for (size_t k; (k = next.fetch_add(1, std::memory_order_relaxed)) < which.size();) {
      Frame& f = frames[which[k]];
      OpenSealed(id, *f.peer, *f.env, f.out);
      if (opened_hook_) opened_hook_(which[k]);
    }
  };
  const size_t helpers = which.size() > 1 ? std::min(helpers_, which.size() - 1) : 0;
  if (helpers == 0) return open();
  const std::vector<std::function<void()>> jobs(helpers, open);
  // Without a thread to be had (the process is ending) nothing ran: the caller opens them all.
  e2ee::StepThreads& threads = threads_ ? *threads_ : e2ee::StepThreads::Shared();
  if (!threads.Run(jobs, open)) open();
}

void EnvelopeOpener::Report(int64_t env_id, const OpenedEnvelope& opened) {
  const Error none("");
  const Error& err = opened.error ? *opened.error : none;
  const wire::Header& h = opened.header;
  switch (opened.refusal) {
    case Refusal::kNone:
    case Refusal::kNoIdentity:
    case Refusal::kOwnDevice:
      return;
    case Refusal::kBadEnvelope:
      return log::Warn("信封解析失败，丢弃", {{"envID", env_id}, {"err", err}});
    case Refusal::kBadHeader:
      return log::Warn("header 解析失败，丢弃", {{"envID", env_id}, {"err", err}});
    case Refusal::kNoDirectory:
      return log::Warn("取不到发送者目录，丢弃消息", {{"envID", env_id}, {"err", err}});
    case Refusal::kBadSignature:
      return log::Error("信封签名验证失败，丢弃",
                        {{"envID", env_id}, {"sender", ShortId(h.SenderUserID)}});
    case Refusal::kUnlistedDevice:
      return log::Warn("发送设备不在发送者的已验证设备中，丢弃",
                       {{"envID", env_id},
                        {"sender", ShortId(h.SenderUserID)},
                        {"device", ShortId(h.SenderDeviceID)}});
    case Refusal::kNoWrap:
      return log::Warn("信封里没有给本机的密钥包", {{"envID", env_id}});
    case Refusal::kUnwrap:
      return log::Error("解开消息密钥失败，丢弃", {{"envID", env_id}, {"err", err}});
    case Refusal::kBody:
      return log::Error("解密消息体失败，丢弃", {{"envID", env_id}, {"err", err}});
    case Refusal::kPayload:
      return log::Warn("消息明文格式不对，丢弃", {{"envID", env_id}, {"err", err}});
  }
}

}  // namespace norvalet::session
