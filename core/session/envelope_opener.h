// Opening the deliver frames of one batch: each envelope checked, verified against its sender's
// directory entry and opened with this device's prekeys, the cryptography of the batch shared
// among a few kept threads.
//
// Design note. Each frame of a batch goes through these states, every one but "opened" on the
// calling thread (the receiver's pump):
// - arrived -> parsed: the envelope and its header parse; otherwise refused (dropped), and a
//   frame of this device itself is settled (acknowledged unapplied) here.
// - parsed -> resolved: the directory entry of every sender of the batch is looked up once,
//   in the order the senders first appear, from the cache or fetched on a miss. A sender whose
//   entry cannot be had leaves each of its frames dropped, for the server to deliver again.
// - resolved -> opened: on the kept threads, in no particular order, each frame's signature is
//   checked against its entry, its device looked for in it, its key unwrapped with a kept
//   prekey (each thread borrows its own) and its body opened and parsed. This step reads only
//   the frame, the entry and the identity, all fixed for the step, and writes only its own
//   frame's result: no store, no network, no log, no lock but the kept prekeys' own.
// - a frame whose device the entry does not list, though the signature checked out, earns the
//   sender one fresh look (once per batch, however many of its frames ask); when the fresh entry
//   differs, that frame and every later one of the sender are opened again against it, as if
//   opened one after another; when the look fails, they are dropped. A device still missing is
//   refused (acknowledged unapplied).
// The results come back in the frames' order whatever order the threads finished in, each with
// the reason it was refused, which Report logs when the caller reaches the frame: the logs, like
// the effects, follow the arrival order.
// Invariants: one frame's failure changes no other frame's result; what a frame comes to is
// what opening it alone at the same moment would have given, except that a sender's entry is
// fetched (and failing, failed) once per batch instead of once per frame; nothing is stored,
// acknowledged or announced here.
// What the caller may assume: Open returns only after every frame's result is written, with a
// Stamp of the directory's cache and the identity as they were before it looked anything up.
// Once the caller applied something that may have changed either (a control message, a frame
// that reached the directory), Current tells it whether the later frames' results still hold;
// when anything moved since the stamp (by then or meanwhile, on any thread, the batch's own
// fetches included), they are opened again.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/secret.h"
#include "core/payload/payload.h"
#include "core/session/identity.h"
#include "core/wire/header.h"

namespace norvalet::e2ee {
class StepThreads;
}  // namespace norvalet::e2ee

namespace norvalet::session {

class PeerDirectory;
class SessionCore;

// One deliver frame; the envelope's bytes are the caller's.
struct Delivery {
  int64_t env_id = 0;
  ByteView envelope;
};

// A frame after its checks, and what is left to do with it: drop it (the server delivers it
// again), acknowledge it unapplied (refused for good), or apply it and then acknowledge it.
struct OpenedEnvelope {
  enum class Next { kDrop, kAck, kApply };
  // Why a frame is not applied; each has its own log record.
  enum class Refusal {
    kNone,
    kNoIdentity,
    kBadEnvelope,
    kBadHeader,
    kOwnDevice,
    kNoDirectory,
    kBadSignature,
    kUnlistedDevice,
    kNoWrap,
    kUnwrap,
    kBody,
    kPayload,
  };
  Next next = Next::kDrop;
  Refusal refusal = Refusal::kNoIdentity;
  std::optional<Error> error;  // the cause, for the refusals that have one
  wire::Header header;         // once parsed
  payload::Payload body;       // when applied
};

// The message key of a wrap, tried with the identity's retained prekeys newest first (its
// current prekey alone when it retains none); the failure joins every prekey's.
Result<SecretBytes> UnwrapWithRetainedSPKs(const Identity& id, ByteView eph_pub,
                                           ByteView sender_ik_dh_pub, ByteView header,
                                           ByteView wrap);

class EnvelopeOpener {
 public:
  // Threads that open a batch beside the caller's; the kept pool holds them and more.
  static constexpr size_t kHelpers = 3;

  // Helpers other than kHelpers are for benchmarks. threads, when given, must outlive the
  // opener; without it the process's shared pool is taken when first needed, never before an
  // envelope is opened, so that the pool is made (and stopped at exit) after the crypto library
  // has set itself up (step_threads.h).
  EnvelopeOpener(SessionCore& core, PeerDirectory& directory, size_t helpers = kHelpers,
                 e2ee::StepThreads* threads = nullptr);
  EnvelopeOpener(const EnvelopeOpener&) = delete;
  EnvelopeOpener& operator=(const EnvelopeOpener&) = delete;

  // What a batch's results were opened against.
  struct Stamp {
    uint64_t directory_changes = 0;
    const Identity* identity = nullptr;
  };
  struct Batch {
    std::vector<OpenedEnvelope> opened;  // one per frame, in the frames' order
    Stamp stamp;
  };
  Batch Open(const Context& ctx, std::span<const Delivery> frames);
  // False once the directory's cache or the published identity moved since stamp was taken.
  bool Current(const Stamp& stamp) const;
  // Logs why the frame env_id was not applied (nothing for one that is).
  static void Report(int64_t env_id, const OpenedEnvelope& opened);

  // Called on the thread that opened frame index of the batch, right after its cryptography; for
  // tests that hold one frame back. Set it before the first Open.
  void SetOpenedHook(std::function<void(size_t index)> hook) { opened_hook_ = std::move(hook); }

 private:
  struct Frame;
  // Opens frames[i] for every i of which, on the kept threads and the calling one.
  void OpenAll(const Identity& id, std::vector<Frame>& frames, std::span<const size_t> which);

  SessionCore& core_;
  PeerDirectory& directory_;
  const size_t helpers_;
  e2ee::StepThreads* const threads_;
  std::function<void(size_t)> opened_hook_;
};

}  // namespace norvalet::session
