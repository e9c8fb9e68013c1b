// Opening one batch of received envelopes, as the receiver's pump does before it stores them:
// parsing, the sender's directory entry (cached), and for each envelope the signature check,
// the key unwrap with a kept prekey and the body, on the calling thread alone (helpers:0) or
// shared with the kept threads. Nothing is stored or acknowledged. Beside it, the same
// envelopes' cryptography one after another with nothing around it: the serial floor.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "core/base/context.h"
#include "core/e2ee/ids.h"
#include "core/e2ee/seal.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/envelope_opener.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"
#include "core/wire/envelope.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

using ::norvalet::bench::Must;
using testing::Device;
using testing::SessionEnv;

struct Rig {
  SessionEnv env;
  std::unique_ptr<Device> alice = env.NewAccount("alice");
  std::unique_ptr<Device> bob = env.NewAccount("bob");
  std::vector<Bytes> envelopes;
};

Rig& TheRig(size_t count) {
  static std::unique_ptr<Rig> rig;
  if (!rig) rig = std::make_unique<Rig>();
  const Context ctx = Context::Background();
  Must(rig->bob->client->directory().RefreshPeer(ctx, rig->alice->user()), "bob looks alice up");
  const VerifiedPeer to_bob = Must(
      rig->alice->client->directory().RefreshPeer(ctx, rig->bob->user()), "alice looks bob up");
  const IdentityPtr from = rig->alice->id();
  while (rig->envelopes.size() < count) {
    EnvelopeFields fields;
    fields.conv_id = e2ee::ConversationID(from->UserID, rig->bob->user());
    fields.msg_id = Must(e2ee::NewMessageID(DefaultClock().Now(), DefaultRandom()), "id");
    fields.sent_at_ms = DefaultClock().NowUnixMillis();
    payload::Payload text;
    text.t = std::string(payload::kKindText);
    text.b = "a text of about the length people write " + std::to_string(rig->envelopes.size());
    rig->envelopes.push_back(Must(
        SealEnvelope(*from, DefaultRandom(), fields, Must(text.Encode(), "body"), to_bob.Devices),
        "seal"));
  }
  return *rig;
}

void BM_OpenBatch(benchmark::State& state) {
  const size_t helpers = static_cast<size_t>(state.range(0));
  const size_t count = static_cast<size_t>(state.range(1));
  Rig& rig = TheRig(count);
  Client& bob = *rig.bob->client;
  EnvelopeOpener opener(bob.core(), bob.directory(), helpers);
  std::vector<Delivery> frames;
  for (size_t i = 0; i < count; ++i)
    frames.push_back({static_cast<int64_t>(i + 1), rig.envelopes[i]});
  const Context ctx = Context::Background();
  for (auto _ : state) {
    EnvelopeOpener::Batch batch = opener.Open(ctx, frames);
    for (const OpenedEnvelope& o : batch.opened) {
      if (o.next != OpenedEnvelope::Next::kApply) {
        state.SkipWithError("an envelope did not open");
        return;
      }
    }
    benchmark::DoNotOptimize(batch);
  }
  state.counters["envelopes_per_s"] = benchmark::Counter(
      static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenBatch)
    ->ArgNames({"helpers", "frames"})
    ->Args({0, 64})
    ->Args({1, 64})
    ->Args({3, 64})
    ->Args({3, 8})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The floor under helpers:0: each envelope's signature check, unwrap and body, nothing else.
void BM_OpenFloor(benchmark::State& state) {
  const size_t count = static_cast<size_t>(state.range(0));
  Rig& rig = TheRig(count);
  const IdentityPtr id = rig.bob->id();
  const VerifiedPeer alice = Must(
      rig.bob->client->directory().RefreshPeer(Context::Background(), rig.alice->user()), "entry");
  for (auto _ : state) {
    for (size_t i = 0; i < count; ++i) {
      const wire::Envelope env = Must(wire::ParseEnvelope(rig.envelopes[i]), "envelope");
      const wire::Header header = Must(wire::ParseHeader(env.Hdr), "header");
      if (!e2ee::VerifyEnvelope(alice.IKSigPub, env.Hdr, env.Ct, env.Sig)) {
        state.SkipWithError("signature");
        return;
      }
      const SecretBytes mk = Must(UnwrapWithRetainedSPKs(*id, header.SenderEphPub, alice.IKDhPub,
                                                         env.Hdr, env.Wraps.front().Bytes),
                                  "unwrap");
      benchmark::DoNotOptimize(Must(e2ee::OpenBody(env.Hdr, env.Ct, mk), "body"));
    }
  }
  state.counters["envelopes_per_s"] = benchmark::Counter(
      static_cast<double>(count * state.iterations()), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_OpenFloor)->ArgName("frames")->Arg(64)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::session

BENCHMARK_MAIN();
