// REST round trips on loopback against the test server: each one resolves, connects, does a
// full TLS handshake (no keep-alive, by design), sends and reads the reply. The counters give
// the median and the 99th percentile of single round trips beside the rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/transport/rest_client.h"
#include "testing/server/test_server.h"
#include "testing/tls/test_authority.h"

namespace norvalet::transport {
namespace {

template <class T>
T Must(Result<T> r) {
  if (!r) {
    std::fprintf(stderr, "%s\n", r.error().c_str());
    std::abort();
  }
  return std::move(*r);
}

testserver::TestServer& Server() {
  static testserver::TestServer* server = [] {
    Must(testtls::SharedAuthority());
    return Must(testserver::TestServer::Start()).release();
  }();
  return *server;
}

std::shared_ptr<RestClient> NewClient() {
  return Must(RestClient::New(Server().BaseUrl(), std::chrono::seconds(20), 3));
}

void ReportLatency(benchmark::State& state, std::vector<double>& us) {
  if (us.empty()) return;
  std::sort(us.begin(), us.end());
  state.counters["median_us"] =
      benchmark::Counter(us[us.size() / 2], benchmark::Counter::kAvgThreads);
  state.counters["p99_us"] = benchmark::Counter(us[std::min(us.size() - 1, us.size() * 99 / 100)],
                                                benchmark::Counter::kAvgThreads);
}

// GET /v1/client-policy: a 2-byte JSON reply.
void BM_RestRoundTrip(benchmark::State& state) {
  static std::shared_ptr<RestClient> client = NewClient();
  std::vector<double> us;
  us.reserve(4096);
  for (auto _ : state) {
    const auto t0 = std::chrono::steady_clock::now();
    auto r = client->RawRequest(Context::Background(), "GET", "/v1/client-policy", {}, {}, false);
    const auto t1 = std::chrono::steady_clock::now();
    if (!r) {
      state.SkipWithError(r.error().c_str());
      break;
    }
    benchmark::DoNotOptimize(r->body.data());
    us.push_back(std::chrono::duration<double, std::micro>(t1 - t0).count());
  }
  state.SetItemsProcessed(state.iterations());
  ReportLatency(state, us);
}
BENCHMARK(BM_RestRoundTrip)->UseRealTime()->Threads(1)->Threads(4);

}  // namespace
}  // namespace norvalet::transport

BENCHMARK_MAIN();
