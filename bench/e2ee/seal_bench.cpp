// Cost of sealing one message for its recipient devices and of opening it on one of them,
// beside the primitives that dominate it: two X25519 agreements per wrap, one Ed25519
// signature per message.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

#include "core/crypto/crypto.h"
#include "core/e2ee/seal.h"

namespace norvalet::e2ee {
namespace {

// Times sealing and opening with all key generation kept outside the timed loops. A Message holds
// the sender's keys, the plaintext and one key pair per recipient device, and both envelope
// benchmarks build it before their loop starts. Sealing runs body, signature and then one wrap per
// device, while opening prepares those three once and times only verify, unwrap and decrypt. The
// remaining cases time single primitives for comparison.
constexpr size_t kHeaderSize = 100;  // a direct message header without extensions
constexpr size_t kBodySize = 1024;

// Aborts on an error, so a failed step is never counted as a fast one. The value is moved out of
// the by-value result.
template <class T>
T Must(Result<T> r) {
  if (!r) std::abort();
  return std::move(*r);
}

struct Recipient {
  crypto::X25519KeyPair spk;
  ID16 device;
};

struct Message {
  Bytes header = Bytes(kHeaderSize, 0x01);
  Bytes body = Bytes(kBodySize, 'a');
  Bytes mk = Bytes(kMessageKeySize, 0x42);
  crypto::Ed25519KeyPair ik_sig = Must(crypto::GenerateEd25519());
  crypto::X25519KeyPair ik_dh = Must(crypto::GenerateX25519());
  crypto::X25519KeyPair eph = Must(crypto::GenerateX25519());
  std::vector<Recipient> recipients;

  explicit Message(size_t devices) {
    for (size_t i = 0; i < devices; ++i) {
      Recipient r{Must(crypto::GenerateX25519()), {}};
      // The index goes low byte first into the zeroed ID: 255 gives bytes 255, 0 and 256 would
      // give 0, 1. IDs therefore stay distinct up to 65,536 devices.
      r.device[0] = static_cast<uint8_t>(i);
      r.device[1] = static_cast<uint8_t>(i >> 8);
      recipients.push_back(std::move(r));
    }
  }
};

void BM_SealForDevices(benchmark::State& state) {
  const Message m(static_cast<size_t>(state.range(0)));
  for (auto _ : state) {
    Bytes ct = Must(SealBody(m.header, m.body, m.mk));
    Sig64 sig = Must(SignEnvelope(m.ik_sig.priv, m.header, ct));
    benchmark::DoNotOptimize(sig);
    // Only this part grows with the device count; the body is sealed and signed once per message.
    for (const Recipient& r : m.recipients) {
      Bytes wrap = Must(WrapMK(m.eph.priv, m.ik_dh.priv, r.spk.pub, m.header, 1, r.device, m.mk));
      benchmark::DoNotOptimize(wrap);
    }
  }
  // Ten iterations at 256 devices count as 2,560 wraps. The time divided by includes the body seal
  // and signature, which weigh most at one device.
  state.counters["wraps/s"] = benchmark::Counter(
      static_cast<double>(state.iterations() * state.range(0)), benchmark::Counter::kIsRate);
}
BENCHMARK(BM_SealForDevices)->Arg(1)->Arg(16)->Arg(256)->Unit(benchmark::kMicrosecond);

void BM_OpenOnDevice(benchmark::State& state) {
  const Message m(1);
  const Recipient& r = m.recipients[0];
  const Bytes ct = Must(SealBody(m.header, m.body, m.mk));
  const Sig64 sig = Must(SignEnvelope(m.ik_sig.priv, m.header, ct));
  const Bytes wrap = Must(WrapMK(m.eph.priv, m.ik_dh.priv, r.spk.pub, m.header, 1, r.device, m.mk));
  for (auto _ : state) {
    if (!VerifyEnvelope(m.ik_sig.pub, m.header, ct, sig)) std::abort();
    // Mirrors WrapMK with the key halves swapped: the device's private key against the sender's
    // two public keys, with the same header, number and device ID.
    SecretBytes mk =
        Must(UnwrapMK(r.spk.priv, m.eph.pub, m.ik_dh.pub, m.header, 1, r.device, wrap));
    Bytes body = Must(OpenBody(m.header, ct, mk));
    benchmark::DoNotOptimize(body);
  }
}
BENCHMARK(BM_OpenOnDevice)->Unit(benchmark::kMicrosecond);

void BM_X25519(benchmark::State& state) {
  const auto a = Must(crypto::GenerateX25519());
  const auto b = Must(crypto::GenerateX25519());
  for (auto _ : state) benchmark::DoNotOptimize(Must(crypto::X25519(a.priv, b.pub)));
}
BENCHMARK(BM_X25519)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Sign(benchmark::State& state) {
  const auto k = Must(crypto::GenerateEd25519());
  // 148 bytes, the same length as in the verify case, so the two times compare.
  const Bytes msg(kHeaderSize + 48, 0x01);
  for (auto _ : state) benchmark::DoNotOptimize(Must(crypto::Ed25519Sign(k.priv, msg)));
}
BENCHMARK(BM_Ed25519Sign)->Unit(benchmark::kMicrosecond);

void BM_Ed25519Verify(benchmark::State& state) {
  const auto k = Must(crypto::GenerateEd25519());
  const Bytes msg(kHeaderSize + 48, 0x01);
  const Sig64 sig = Must(crypto::Ed25519Sign(k.priv, msg));
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Ed25519Verify(k.pub, msg, sig));
}
BENCHMARK(BM_Ed25519Verify)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace norvalet::e2ee

BENCHMARK_MAIN();
