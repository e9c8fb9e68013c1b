// WebSocket frames one way on loopback over TLS, through the test server's relay.
//
// Two connections of two devices: the sender's Send frames carry an envelope with a key wrap
// for the receiver, the server relays each as a Deliver frame, and the receiver's reader parses
// it and hands it to the event queue, where this program takes it as the session's event pump
// does and acknowledges it (so the server's mailbox stays small). Every envelope carries the
// time of its Send call; the counters give the median and the 99th percentile of Send call to
// event, beside the rate.
//
// BM_WsRelay/size: batches of 256 frames with envelopes of that many bytes of ciphertext; a
// full outgoing queue is retried at once, as senders do. The latency includes the queueing
// behind the rest of the batch.
// BM_WsRelayOne/size: one frame in flight at a time: the latency of a quiet link.
// BM_WsAck: client to server only, Ack frames until the server has read them all.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/transport/websocket.h"
#include "core/wire/envelope.h"
#include "core/wire/header.h"
#include "testing/server/test_server.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

using Steady = std::chrono::steady_clock;

template <class T>
T Must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

struct Device {
  ID16 user{};
  ID16 device{};
  std::shared_ptr<WsConnection> conn;
};

struct Fixture {
  std::unique_ptr<testserver::TestServer> server;
  Device sender;
  Device receiver;
};

std::optional<ConnEvent> NextEvent(WsConnection& conn) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  auto ev = conn.Events().Pop(ctx);
  cancel();
  return ev;
}

void Connect(testserver::TestServer& server, Device& d, uint8_t tag, int event_buffer) {
  d.user[0] = tag;
  d.device[0] = static_cast<uint8_t>(tag + 1);
  ConnConfig cfg;
  cfg.Platform = "windows";
  cfg.Build = "bench";
  cfg.URL = server.WsUrl();
  cfg.Token = server.IssueToken(d.user, d.device);
  cfg.EventBuffer = event_buffer;
  d.conn = NewConn(cfg);
  d.conn->Start(Context::Background());
  for (;;) {
    auto ev = NextEvent(*d.conn);
    if (!ev) {
      std::fprintf(stderr, "no connection to the test server\n");
      std::abort();
    }
    if (ev->Kind == ConnEventKind::kState && ev->State == ConnState::kConnected) return;
  }
}

Fixture& Shared() {
  static Fixture* f = [] {
    Must(testtls::SharedAuthority());
    auto* fx = new Fixture;
    fx->server = Must(testserver::TestServer::Start());
    // The sender's queue only collects the server's Accepted notices; nobody reads it.
    Connect(*fx->server, fx->sender, 0x10, 16);
    Connect(*fx->server, fx->receiver, 0x20, 4096);
    return fx;
  }();
  return *f;
}

// An envelope the relay accepts from the sender for the receiver; the first 8 bytes of its
// ciphertext are the send time.
class EnvelopeMaker {
 public:
  EnvelopeMaker(const Device& from, const Device& to, size_t ct_size)
      : ct_(std::max<size_t>(ct_size, 8), 0x42), sig_(64, 0x01), wrap_(48, 0x02) {
    header_.SenderUserID = from.user;
    header_.SenderDeviceID = from.device;
    to_ = to.device;
  }

  Bytes Next() {
    ++seq_;
    PutU64BE(header_.MessageID.data() + 8, seq_);
    const Bytes hdr = Must(header_.Encode());
    PutU64BE(ct_.data(), static_cast<uint64_t>(Steady::now().time_since_epoch().count()));
    wire::Envelope env;
    env.Hdr = hdr;
    env.Sig = sig_;
    env.Ct = ct_;
    env.Wraps.push_back(wire::Wrap{to_, wrap_});
    return Must(env.Encode());
  }

 private:
  wire::Header header_;
  ID16 to_{};
  Bytes ct_, sig_, wrap_;
  uint64_t seq_ = 0;
};

// Retries a full outgoing queue at once; any other failure ends it.
template <class F>
bool Retrying(F&& enqueue) {
  for (;;) {
    auto st = enqueue();
    if (st) return true;
    if (!st.error().Is(kErrQueueFull)) return false;
    std::this_thread::yield();
  }
}

bool SendRetrying(WsConnection& conn, ByteView envelope) {
  return Retrying([&] { return conn.Send(envelope); });
}

// Takes the next delivered envelope, acknowledges it and returns its latency in microseconds;
// negative when none came.
double TakeDelivered(WsConnection& conn) {
  for (;;) {
    auto ev = NextEvent(conn);
    if (!ev) return -1;
    if (ev->Kind != ConnEventKind::kInbound || ev->Inbound->Type != wire::kFrameDeliver) continue;
    const auto now = Steady::now();
    auto env = wire::ParseEnvelope(ev->Inbound->Envelope);
    if (!env || env->Ct.size() < 8) return -1;
    const auto sent =
        Steady::time_point(Steady::duration(static_cast<Steady::rep>(GetU64BE(env->Ct.data()))));
    if (!Retrying([&] { return conn.Ack(ev->Inbound->EnvID); })) return -1;
    return std::chrono::duration<double, std::micro>(now - sent).count();
  }
}

void ReportLatency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

void BM_WsRelay(benchmark::State& state) {
  Fixture& fx = Shared();
  const auto size = static_cast<size_t>(state.range(0));
  EnvelopeMaker maker(fx.sender, fx.receiver, size);
  constexpr int kBatch = 256;
  std::vector<double> us;
  for (auto _ : state) {
    for (int i = 0; i < kBatch; ++i) {
      if (!SendRetrying(*fx.sender.conn, maker.Next())) {
        state.SkipWithError("send failed");
        return;
      }
    }
    for (int i = 0; i < kBatch; ++i) {
      const double lat = TakeDelivered(*fx.receiver.conn);
      if (lat < 0) {
        state.SkipWithError("frame lost");
        return;
      }
      us.push_back(lat);
    }
    state.PauseTiming();
    fx.server->ClearLogs();  // the server keeps a copy of every client frame
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetBytesProcessed(state.iterations() * kBatch * static_cast<int64_t>(size));
  ReportLatency(state, us);
}
BENCHMARK(BM_WsRelay)->Arg(64)->Arg(1024)->Arg(16 << 10)->Arg(256 << 10)->UseRealTime();

void BM_WsRelayOne(benchmark::State& state) {
  Fixture& fx = Shared();
  EnvelopeMaker maker(fx.sender, fx.receiver, static_cast<size_t>(state.range(0)));
  std::vector<double> us;
  for (auto _ : state) {
    if (!SendRetrying(*fx.sender.conn, maker.Next())) {
      state.SkipWithError("send failed");
      return;
    }
    const double lat = TakeDelivered(*fx.receiver.conn);
    if (lat < 0) {
      state.SkipWithError("frame lost");
      return;
    }
    us.push_back(lat);
  }
  fx.server->ClearLogs();
  state.SetItemsProcessed(state.iterations());
  ReportLatency(state, us);
}
BENCHMARK(BM_WsRelayOne)->Arg(64)->Arg(16 << 10)->UseRealTime();

void BM_WsAck(benchmark::State& state) {
  Fixture& fx = Shared();
  constexpr int kBatch = 1024;
  int64_t id = 0;
  for (auto _ : state) {
    fx.server->ClearLogs();
    for (int i = 0; i < kBatch; ++i) {
      ++id;
      if (!Retrying([&] { return fx.sender.conn->Ack(id); })) {
        state.SkipWithError("ack failed");
        return;
      }
    }
    if (!fx.server->AwaitFrames([](const auto& frames) { return frames.size() >= kBatch; },
                                std::chrono::seconds(20))) {
      state.SkipWithError("frames lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
}
BENCHMARK(BM_WsAck)->UseRealTime();

}  // namespace
}  // namespace norvalet::transport

BENCHMARK_MAIN();
