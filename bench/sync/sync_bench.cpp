// Account sync on loopback: a round that pulls 5,000 items from the in-process test server,
// beside the same items opened and merged without the network (the round's floor), and
// "conv.setPinned" through the core host's own request server with and without the account-sync
// wrapper (the cost of staging and pushing each change). Each pair prints its ratio at the end.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/base/random.h"
#include <nlohmann/json.hpp>

#include "core/rpc/decode.h"
#include "core/rpc/handlers_conversations.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/account_sync.h"
#include "core/session/account_sync_crypt.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

using namespace std::chrono_literals;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// The benchmark names spell out 5000 as well, and RatioReporter matches on those names, so a new
// count means changing them together.
constexpr int kItems = 5000;

using ::norvalet::bench::Must;

// Seconds per item of each figure, for the ratios printed at the end.
double round_per_item = 0;
// Zero means not measured. main prints a pair only when both of its figures are above zero, so a
// filtered run neither prints half a ratio nor divides by zero.
double floor_per_item = 0;
double plain_per_call = 0;
double wrapped_per_call = 0;

// One account whose server holds kItems device-name items, put there once.
struct PulledAccount {
  // The first device and the saved items belong to this environment's server; later devices are
  // added to the same account through it.
  SessionEnv env;
  std::unique_ptr<Device> first;
  std::vector<transport::SyncItemDTO> items;  // as the server pages them

  PulledAccount() {
    first = env.NewAccount("bench");
    const Context ctx = Context::Background();
    // Each item gets its own random ID, and the same ID goes into both the seal and the put. The
    // key is the account's ADK, which is also what the floor benchmark opens the items with.
    for (int i = 0; i < kItems; ++i) {
      ID16 id;
      Must(DefaultRandom().Fill(id), "item ID");
      store::SyncPayload p;
      p.device_name = fmt::format("设备 {}", i);
      const Bytes json = Must(store::EncodeSyncPayload(p), "encode");
      const Bytes sealed = Must(SyncCrypt(store::SyncDomain::kDeviceName, 1, json,
                                          SyncCryptMode::kSeal, first->id()->ADK, id),
                                "seal");
      Must(transport::PutSyncItem(*first->api, ctx, 4, 1, sealed, id), "put");
    }
    // Reads everything back page by page. since must move on to page.next each time, or the same
    // page would come again without end; the first empty page stops the loop.
    int64_t since = 0;
    for (;;) {
      transport::SyncPageDTO page = Must(transport::SyncItems(*first->api, ctx, since, 500), "page");
      if (page.items.empty()) break;
      items.insert(items.end(), page.items.begin(), page.items.end());
      since = page.next;
    }
  }
};

// The 5,000 puts and the paging happen once, on the first call, and both benchmarks make that call
// before their timed loops.
PulledAccount& Pulled() {
  static PulledAccount* account = new PulledAccount();
  return *account;
}

void BM_RoundOf5000Items(benchmark::State& state) {
  PulledAccount& a = Pulled();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new device for each iteration, because one that has already pulled the items would have
    // nothing left to apply. Creating it is not timed.
    auto device = a.env.AddDevice(*a.first, fmt::format("round-{}", n++));
    state.ResumeTiming();
    const int64_t applied =
        Must(device->client->account_sync().SyncAccountData(Context::Background()), "round");
    benchmark::DoNotOptimize(applied);
    state.PauseTiming();
    // Applying more than kItems is accepted, but fewer ends the program: a short round would look
    // faster than it is and spoil the per-item figure.
    if (applied < kItems) {
      fmt::print(stderr, "the round applied {} of {}\n", applied, kItems);
      std::exit(1);
    }
    // Destroyed while the clock is stopped, so closing the device's store and client does not
    // count towards the round.
    device.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// Does the local half of a round: it opens each saved item with the account key and merges it into
// a new device's store. The items come from memory, so the gap to BM_RoundOf5000Items is what
// fetching and the round's own bookkeeping add.
void BM_OpenAndMerge5000Items(benchmark::State& state) {
  PulledAccount& a = Pulled();
  int n = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto device = a.env.AddDevice(*a.first, fmt::format("floor-{}", n++));
    const Context ctx = Context::Background();
    state.ResumeTiming();
    for (const transport::SyncItemDTO& item : a.items) {
      store::SyncItemState s = Must(OpenServerSyncItem(item, device->id()->ADK), "open");
      store::SyncMergeResult r = Must(device->store->sync().MergeRemoteSyncItem(ctx, s), "merge");
      benchmark::DoNotOptimize(r);
    }
    state.PauseTiming();
    device.reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kItems);
}

// One connected account with a conversation, and a request server over its session.
struct PinAccount {
  SessionEnv env;
  std::unique_ptr<Device> me;
  std::unique_ptr<Device> peer;
  std::string conv_hex;

  // Only me goes online. The peer exists so that there is a user to hold a conversation with.
  PinAccount() {
    me = env.NewAccount("pinner");
    peer = env.NewAccount("pinned");
    const Context ctx = TestContext(600s);
    Must(me->client->connection().Connect(ctx), "connect");
    if (!me->AwaitEventOf<ConnStateChanged>([](const ConnStateChanged& e) {
          return e.state == transport::ConnState::kConnected;
        })) {
      fmt::print(stderr, "never connected\n");
      std::exit(1);
    }
    store::Conversation conv =
        Must(me->client->directory().EnsurePeerConversation(ctx, peer->user()), "conversation");
    // Kept as hex because the requests name the conversation by text, in convId.
    conv_hex = HexEncode(conv.conv_id);
  }
};

PinAccount& Pin() {
  static PinAccount* account = new PinAccount();
  return *account;
}

// Shared body of the plain and the wrapped benchmark, so the two differ only in the extra
// registration. The server is new on each call, which keeps the sync handlers of a wrapped run out
// of a plain one.
void SetPinned(benchmark::State& state, bool wrapped) {
  PinAccount& a = Pin();
  rpc::Server server([](std::string_view) { return Ok(); });
  rpc::HostDeps deps{*a.me->client, *a.me->store, a.me->dir, a.env.server().BaseUrl()};
  rpc::RegisterConversationHandlers(server, deps);
  if (wrapped) {
    // The callback holds this reference for as long as the server lives; that is sound because the
    // account behind Pin() is never deleted.
    Client& c = *a.me->client;
    rpc::RegisterConversationSyncHandlers(
        server, deps,
        [&c](const Context& ctx, store::SyncDomain d, const ID16& id,
             const store::SyncPayload& change) {
          return c.account_sync().StageAccountSync(ctx, d, id, change);
        });
  }
  // Both requests are built ahead of the loop, so making the JSON is not part of the time per
  // call.
  const rpc::Params pin(nlohmann::json{{"convId", a.conv_hex}, {"value", true}});
  const rpc::Params unpin(nlohmann::json{{"convId", a.conv_hex}, {"value", false}});
  bool value = false;
  for (auto _ : state) {
    // Flips before the call, so calls go pin, unpin, pin. Repeating one value would ask for a
    // state the conversation already has.
    value = !value;
    auto r = server.CallSync(Context::Background(), "conv.setPinned", value ? pin : unpin);
    if (!r) {
      state.SkipWithError("conv.setPinned failed");
      break;
    }
    // Runs inside the timed loop, unlike the cleanup in the round benchmarks, so its cost is in
    // both the plain and the wrapped figure.
    a.me->DrainChanges();
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_SetPinnedPlain(benchmark::State& state) { SetPinned(state, false); }
void BM_SetPinnedWrapped(benchmark::State& state) { SetPinned(state, true); }

BENCHMARK(BM_RoundOf5000Items)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_OpenAndMerge5000Items)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
// No fixed iteration count here: a call is short, so the library picks how many it needs for a
// steady figure. The rounds above are fixed at three because each one also builds a whole device.
BENCHMARK(BM_SetPinnedPlain)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(BM_SetPinnedWrapped)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Keeps the per-item times of the figures the ratios need.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      // The adjusted time is per iteration in the run's own unit, and the multiplier turns it into
      // seconds. A round of 250 ms gives 250 / 1000 = 0.25 s, and divided by 5,000 items that is
      // 50 us per item.
      const double per_iteration = run.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
      const std::string name = run.benchmark_name();
      // Matches by prefix because the reported name carries suffixes such as
      // /iterations:3/real_time.
      if (name.starts_with("BM_RoundOf5000Items")) round_per_item = per_iteration / kItems;
      if (name.starts_with("BM_OpenAndMerge5000Items")) floor_per_item = per_iteration / kItems;
      if (name.starts_with("BM_SetPinnedPlain")) plain_per_call = per_iteration;
      if (name.starts_with("BM_SetPinnedWrapped")) wrapped_per_call = per_iteration;
    }
    // Passes the runs on, so the usual console table still appears.
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) {
  using namespace norvalet::session;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // With 50 us per item for the round and 40 us for the floor, this prints 20000 items/s, 25000
  // items/s and a ratio of 1.25.
  if (round_per_item > 0 && floor_per_item > 0) {
    fmt::print("round of {} items: {:.0f} items/s; open and merge alone: {:.0f} items/s; "
               "round / floor = {:.2f}\n",
               kItems, 1 / round_per_item, 1 / floor_per_item, round_per_item / floor_per_item);
  }
  // The figures are in seconds, hence the factor 1e6 for microseconds; the ratio needs no
  // conversion.
  if (plain_per_call > 0 && wrapped_per_call > 0) {
    fmt::print("conv.setPinned: {:.1f} us plain, {:.1f} us with staging and push; "
               "wrapped / plain = {:.2f}\n",
               plain_per_call * 1e6, wrapped_per_call * 1e6, wrapped_per_call / plain_per_call);
  }
  benchmark::Shutdown();
  return 0;
}
