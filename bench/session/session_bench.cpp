// End-to-end messaging on loopback: whole session Clients, each with its own encrypted
// database, key store and WebSocket connection, talking through the in-process test server over
// real TLS. The end-to-end figures run from the send call to the receiver's
// EventMessageReceived (the message is decrypted, verified and stored); their counters give the
// median and 99th percentile of single messages beside the rate. The Deliver figures need no
// connection: they time the send pipeline alone (sealing, signing, one key wrap per device,
// storing) for synthetic recipient lists.
//
// Flags of our own (before Google Benchmark's):
//   --members=N  members of the group figure, the sender included (default 50)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "bench/session/photo.h"
#include "bench/session/pipe_rpc.h"
#include "core/base/context.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/ids.h"
#include "core/payload/payload.h"
#include "core/rpc/framing.h"
#include "core/rpc/handlers_session.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/events.h"
#include "core/session/groups.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using SteadyClock = std::chrono::steady_clock;
using testing::Device;
using testing::SessionEnv;

// Texts in flight at once in the windowed figures: half the connection's 64-frame queue, so the
// sender's paced hand-over rarely waits.
constexpr int kWindow = 32;
constexpr auto kReceiveTimeout = 60s;

struct Options {
  int members = 50;
};
Options options;

using ::norvalet::bench::Must;

// The environment and the accounts of each figure are made once, on first use, and kept for the
// whole run: registering fifty accounts takes longer than many of the figures.
std::unique_ptr<SessionEnv> env;

SessionEnv& Env() {
  if (!env) env = std::make_unique<SessionEnv>();
  return *env;
}

Context Deadline() { return WithTimeout(Context::Background(), kReceiveTimeout).first; }

void ConnectAll(const std::vector<Device*>& devices) {
  for (Device* d : devices)
    Must(d->client->connection().Connect(Context::Background()), "connect " + d->name);
  for (Device* d : devices) {
    if (!Env().server().AwaitLiveWebSockets(1, d->device(), 30s)) {
      fmt::print(stderr, "{}: no connection\n", d->name);
      std::exit(1);
    }
  }
}

// Takes events off d's queue until every ID of want was reported as received; false on time-out.
bool AwaitReceived(Device& d, std::set<ID16> want, const Context& ctx) {
  while (!want.empty()) {
    std::optional<Event> ev = d.client->Events().Pop(ctx);
    if (!ev) return false;
    const auto* received = std::get_if<MessageReceived>(&*ev);
    if (received && !received->outgoing) want.erase(received->msg_id);
  }
  return true;
}

void ReportLatency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

struct DirectPair {
  std::unique_ptr<Device> sender;
  std::unique_ptr<Device> receiver;
};

std::unique_ptr<DirectPair> direct;

DirectPair& Direct() {
  if (!direct) {
    direct = std::make_unique<DirectPair>(
        DirectPair{Env().NewAccount("direct-a"), Env().NewAccount("direct-b")});
    ConnectAll({direct->sender.get(), direct->receiver.get()});
    // The first text fetches directories and creates the conversation on both sides.
    const ID16 id =
        Must(direct->sender->client->sender().SendTextWith(
                 Context::Background(), direct->receiver->user(), "warm-up", std::nullopt, {}),
             "warm-up send");
    if (!AwaitReceived(*direct->receiver, {id}, Deadline())) {
      fmt::print(stderr, "the warm-up text never arrived\n");
      std::exit(1);
    }
  }
  return *direct;
}

struct Group {
  std::vector<std::unique_ptr<Device>> members;  // members[0] sends
  ID16 conv_id{};
};

std::unique_ptr<Group> group;

Group& TheGroup() {
  if (!group) {
    auto g = std::make_unique<Group>();
    std::vector<ID16> others;
    std::vector<Device*> all;
    for (int i = 0; i < options.members; ++i) {
      g->members.push_back(Env().NewAccount(fmt::format("group-{:02}", i)));
      all.push_back(g->members.back().get());
      if (i > 0) others.push_back(g->members.back()->user());
    }
    ConnectAll(all);
    CreatedGroup created =
        g->members[0]->client->groups().CreateGroup(Context::Background(), "bench", others);
    Must(created.status, "create group");
    g->conv_id = created.conv_id;
    // The first text makes every member fetch the chain and the sender's directory entry.
    const ID16 id = Must(g->members[0]->client->groups().SendGroupTextWith(
                             Context::Background(), "warm-up", std::nullopt, {}, g->conv_id),
                         "warm-up group send");
    const Context ctx = Deadline();
    for (size_t i = 1; i < g->members.size(); ++i) {
      if (!AwaitReceived(*g->members[i], {id}, ctx)) {
        fmt::print(stderr, "{} never got the warm-up text\n", g->members[i]->name);
        std::exit(1);
      }
    }
    group = std::move(g);
  }
  return *group;
}

std::string TextOf(int64_t n) { return fmt::format("bench text {}", n); }

// One text at a time: each send waits for the receiver's event before the next.
void BM_DirectOneInFlight(benchmark::State& state) {
  DirectPair& p = Direct();
  std::vector<double> us;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    ID16 id = Must(p.sender->client->sender().SendTextWith(
                       Context::Background(), p.receiver->user(), TextOf(++n), std::nullopt, {}),
                   "send");
    if (!AwaitReceived(*p.receiver, {id}, Deadline())) {
      state.SkipWithError("the text never arrived");
      break;
    }
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatency(state, us);
}

// kWindow texts back to back, then the wait for all of them; latency is per text, from its own
// send to the moment the last of the window was seen.
void BM_DirectWindow(benchmark::State& state) {
  DirectPair& p = Direct();
  int64_t n = 0;
  for (auto _ : state) {
    std::set<ID16> ids;
    for (int i = 0; i < kWindow; ++i) {
      ids.insert(Must(p.sender->client->sender().SendTextWith(
                          Context::Background(), p.receiver->user(), TextOf(++n), std::nullopt, {}),
                      "send"));
    }
    if (!AwaitReceived(*p.receiver, std::move(ids), Deadline())) {
      state.SkipWithError("a text never arrived");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations() * kWindow);
}

// One group text at a time, timed until every other member has stored it.
void BM_GroupOneInFlight(benchmark::State& state) {
  Group& g = TheGroup();
  std::vector<double> us;
  int64_t n = 0;
  for (auto _ : state) {
    const auto t0 = SteadyClock::now();
    ID16 id = Must(g.members[0]->client->groups().SendGroupTextWith(
                       Context::Background(), TextOf(++n), std::nullopt, {}, g.conv_id),
                   "group send");
    const Context ctx = Deadline();
    for (size_t i = 1; i < g.members.size(); ++i) {
      if (!AwaitReceived(*g.members[i], {id}, ctx)) {
        state.SkipWithError(fmt::format("{} never got the text", g.members[i]->name).c_str());
        return;
      }
    }
    us.push_back(std::chrono::duration<double, std::micro>(SteadyClock::now() - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["members"] = static_cast<double>(g.members.size());
  ReportLatency(state, us);
}

// The send pipeline alone, without a connection: the envelope is built, its key wrapped for
// every device and, for the stored kinds, the message and its queue entry written in one commit.
struct DeliverSetup {
  std::unique_ptr<Device> device;
  ID16 peer{};
};

std::unique_ptr<DeliverSetup> deliverer;

DeliverSetup& Deliverer() {
  if (!deliverer) {
    deliverer = std::make_unique<DeliverSetup>(DeliverSetup{Env().NewAccount("deliver"), {}});
    Must(DefaultRandom().Fill(deliverer->peer), "peer ID");
  }
  return *deliverer;
}

std::vector<VerifiedDevice> SyntheticDevices(int count) {
  std::vector<VerifiedDevice> devices(static_cast<size_t>(count));
  for (VerifiedDevice& d : devices) {
    Must(DefaultRandom().Fill(d.DeviceID), "device ID");
    d.SPKPub = Must(crypto::GenerateX25519(), "prekey").pub;
    d.SPKID = 1;
    d.Platform = 3;
  }
  return devices;
}

void BM_Deliver(benchmark::State& state, bool stored) {
  DeliverSetup& s = Deliverer();
  const IdentityPtr id = s.device->id();
  const std::vector<VerifiedDevice> devices = SyntheticDevices(static_cast<int>(state.range(0)));
  DeliverRequest req;
  req.payload.t = std::string(stored ? payload::kKindText : payload::kKindSyncBump);
  if (stored) req.payload.b = "a text of ordinary length for a chat message";
  req.conv_id = e2ee::ConversationID(id->UserID, s.peer);
  req.peer_user_id = s.peer;
  req.devices = devices;
  req.msg_class = stored ? wire::kClassNormal : wire::kClassTransient;
  req.push = stored;
  for (auto _ : state)
    Must(s.device->client->sender().Deliver(Context::Background(), req), "deliver");
  state.SetItemsProcessed(state.iterations());
}

// The floor under Deliver to n devices: the agreements and seals it cannot do without, in one
// loop straight on OpenSSL with every key imported beforehand and every context reused. Per
// device two X25519 agreements (the message's ephemeral key and the identity key, each with the
// device's prekey) and one ChaCha20-Poly1305 seal of the 32-byte message key under a header.
struct CryptoFloor {
  explicit CryptoFloor(int devices) {
    eph = Generate();
    own = Generate();
    for (int i = 0; i < devices; ++i) {
      EVP_PKEY* k = Generate();
      uint8_t pub[32];
      size_t len = sizeof pub;
      EVP_PKEY_get_raw_public_key(k, pub, &len);
      peers.push_back(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, pub, len));
      EVP_PKEY_free(k);
    }
    eph_ctx = EVP_PKEY_CTX_new(eph, nullptr);
    own_ctx = EVP_PKEY_CTX_new(own, nullptr);
    EVP_PKEY_derive_init(eph_ctx);
    EVP_PKEY_derive_init(own_ctx);
    aead = EVP_CIPHER_CTX_new();
    cipher = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  }
  ~CryptoFloor() {
    EVP_CIPHER_free(cipher);
    EVP_CIPHER_CTX_free(aead);
    EVP_PKEY_CTX_free(eph_ctx);
    EVP_PKEY_CTX_free(own_ctx);
    for (EVP_PKEY* p : peers) EVP_PKEY_free(p);
    EVP_PKEY_free(eph);
    EVP_PKEY_free(own);
  }
  static EVP_PKEY* Generate() {
    EVP_PKEY* k = nullptr;
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new_id(EVP_PKEY_X25519, nullptr);
    EVP_PKEY_keygen_init(c);
    EVP_PKEY_keygen(c, &k);
    EVP_PKEY_CTX_free(c);
    return k;
  }
  // Returns a byte of the output so that nothing can be left out.
  uint8_t Run() {
    uint8_t acc = 0;
    uint8_t ss[64], key[32] = {1}, nonce[12] = {2}, mk[32] = {3}, header[104] = {4}, out[48];
    for (EVP_PKEY* peer : peers) {
      size_t len = 32;
      EVP_PKEY_derive_set_peer_ex(eph_ctx, peer, 0);
      EVP_PKEY_derive(eph_ctx, ss, &len);
      len = 32;
      EVP_PKEY_derive_set_peer_ex(own_ctx, peer, 0);
      EVP_PKEY_derive(own_ctx, ss + 32, &len);
      key[0] ^= ss[0] ^ ss[32];
      int n = 0;
      EVP_EncryptInit_ex2(aead, cipher, key, nonce, nullptr);
      EVP_EncryptUpdate(aead, nullptr, &n, header, sizeof header);
      EVP_EncryptUpdate(aead, out, &n, mk, sizeof mk);
      EVP_EncryptFinal_ex(aead, out + n, &n);
      EVP_CIPHER_CTX_ctrl(aead, EVP_CTRL_AEAD_GET_TAG, 16, out + 32);
      acc ^= out[47];
    }
    return acc;
  }

  EVP_PKEY* eph = nullptr;
  EVP_PKEY* own = nullptr;
  std::vector<EVP_PKEY*> peers;
  EVP_PKEY_CTX* eph_ctx = nullptr;
  EVP_PKEY_CTX* own_ctx = nullptr;
  EVP_CIPHER_CTX* aead = nullptr;
  EVP_CIPHER* cipher = nullptr;
};

// "attachment.sendImages" of nine 12-megapixel photos from one account to another: each is
// probed, re-encoded and thumbnailed, one decode at a time through the process-wide decode slot,
// then sealed and uploaded; the wall time of the whole batch.
void BM_SendNineImages(benchmark::State& state) {
  DirectPair& d = Direct();
  char templ[] = "/tmp/norvalet-send-images-XXXXXX";
  const std::filesystem::path dir = ::mkdtemp(templ);
  const Bytes photo = bench::PhotoJpeg();
  std::vector<std::filesystem::path> paths;
  for (int i = 0; i < 9; ++i) {
    paths.push_back(dir / fmt::format("photo-{}.jpg", i));
    std::ofstream(paths.back(), std::ios::binary)
        .write(reinterpret_cast<const char*>(photo.data()),
               static_cast<std::streamsize>(photo.size()));
  }
  for (auto _ : state) {
    Must(d.sender->client->attachments().SendImages(Context::Background(), paths, false,
                                                     d.receiver->user()),
         "send nine images");
  }
  std::filesystem::remove_all(dir);
}

void BM_CryptoFloor(benchmark::State& state) {
  CryptoFloor floor(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(floor.Run());
  state.SetItemsProcessed(state.iterations());
}

// The deliverer's session handlers and "core.health" on a server of their own, served over a
// pair of pipes the way the core serves its standard input and output.
class RpcLink {
 public:
  RpcLink()
      : pipe_(*Deliverer().device, [](rpc::Server& server, rpc::HostDeps& deps) {
          rpc::RegisterSessionHandlers(server, deps);
          server.Handle("core.health",
                        [](const Context&, const rpc::Params&) -> Result<rpc::Reply> {
                          return rpc::OkReply();
                        });
        }) {}

  bool RoundTrip(std::string_view method) {
    const std::string line =
        fmt::format(R"({{"t":"req","id":{},"m":"{}"}})"
                    "\n",
                    ++id_, method);
    return pipe_.RoundTrip(line).has_value();
  }

 private:
  bench::PipeRpc pipe_;
  uint64_t id_ = 0;
};

std::unique_ptr<RpcLink> rpc_link;

void BM_RpcMethod(benchmark::State& state, std::string_view method) {
  if (!rpc_link) rpc_link = std::make_unique<RpcLink>();
  for (auto _ : state) {
    if (!rpc_link->RoundTrip(method)) return state.SkipWithError("no answer");
  }
  state.SetItemsProcessed(state.iterations());
}

int Run(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--members=")) {
      options.members = std::max(2, std::atoi(argv[i] + std::string_view("--members=").size()));
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

  // Every send without a connection says so at info level; thousands of those lines would
  // bury the figures.
  log::SetSink([](std::string_view line) {
    if (line.find("长连接未建立，消息留在发件箱") != std::string_view::npos) return;
    std::fprintf(stderr, "%.*s\n", static_cast<int>(line.size()), line.data());
  });

  benchmark::RegisterBenchmark("direct_text/one_in_flight", BM_DirectOneInFlight)
      ->MinTime(2.0)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark(fmt::format("direct_text/window:{}", kWindow).c_str(),
                               BM_DirectWindow)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark(fmt::format("group_text/members:{}", options.members).c_str(),
                               BM_GroupOneInFlight)
      ->MinTime(5.0)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  for (const auto& [name, stored] :
       {std::pair{"deliver_text", true}, std::pair{"deliver_notice", false}}) {
    benchmark::RegisterBenchmark(fmt::format("{}/devices", name).c_str(),
                                 [stored = stored](benchmark::State& s) { BM_Deliver(s, stored); })
        ->Arg(1)
        ->Arg(16)
        ->Arg(256)
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }

  benchmark::RegisterBenchmark("send_images/nine_photos", BM_SendNineImages)
      ->Iterations(3)
      ->UseRealTime()
      ->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("crypto_floor/devices", BM_CryptoFloor)
      ->Arg(256)
      ->UseRealTime()
      ->Unit(benchmark::kMicrosecond);
  for (const char* method : {"core.health", "session.identity"}) {
    benchmark::RegisterBenchmark(fmt::format("rpc/{}", method).c_str(),
                                 [method](benchmark::State& s) { BM_RpcMethod(s, method); })
        ->UseRealTime()
        ->Unit(benchmark::kMicrosecond);
  }

  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  rpc_link.reset();

  const auto floor = reporter.Seconds("crypto_floor/devices/256/real_time");
  bench::PrintRatios({
      {"Deliver of a text to 256 devices (/ crypto floor)",
       reporter.Seconds("deliver_text/devices/256/real_time"), floor, false, "<= 1.2"},
      {"Deliver of a notice to 256 devices (/ crypto floor)",
       reporter.Seconds("deliver_notice/devices/256/real_time"), floor, false, "<= 1.2"},
      {"\"session.identity\" (/ \"core.health\", same server)",
       reporter.Seconds("rpc/session.identity/real_time"),
       reporter.Seconds("rpc/core.health/real_time"), false, "<= 2"},
  });

  // The server goes first, so that no Client waits for a close handshake on the way out.
  if (env) env->server().Stop();
  direct.reset();
  group.reset();
  deliverer.reset();
  env.reset();
  log::SetSink({});
  return 0;
}

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) { return norvalet::session::Run(argc, argv); }
