// Saving a 50 MiB file as a favorite: "favorite.add" through the core host's own request server
// with the synced handlers (the pinned copy sealed and uploaded, the item staged and pushed),
// beside UploadOne of the same file as a favorite pin alone (the floor), and their ratio.
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "core/base/codec.h"
#include "core/rpc/handlers_favorites.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/attachments.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/session_test_util.h"
#include "core/transport/blobs.h"
#include "core/transport/routes.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::norvalet::bench::Must;
using testing::Device;
using testing::SessionEnv;
using testing::TestContext;

// 50 << 20 is 52,428,800 bytes: a whole number of the 1 MiB chunks written below, so the file gets
// exactly the size that the request states as sizeBytes.
constexpr int64_t kFileBytes = int64_t{50} << 20;

// One connected account and the file it saves.
struct SavingAccount {
  // Declared before me, which is made from it; members are destroyed in reverse order, so the
  // device would go before its environment.
  SessionEnv env;
  std::unique_ptr<Device> me;
  fs::path file;

  SavingAccount() {
    me = env.NewAccount("saver");
    Must(me->client->connection().Connect(TestContext(600s)), "connect");
    // Connect returning is not taken as being online. The constructor waits for the kConnected
    // event and ends the program without it, so no figure is measured on an account that is still
    // connecting.
    if (!me->AwaitEventOf<ConnStateChanged>([](const ConnStateChanged& e) {
          return e.state == transport::ConnState::kConnected;
        })) {
      fmt::print(stderr, "never connected\n");
      std::exit(1);
    }
    file = env.root() / "archive.zip";
    std::ofstream out(file, std::ios::binary);
    std::vector<char> chunk(1 << 20);
    // Bytes run 0, 131, 6, 137 and so on; 131 is odd, so all 256 byte values appear before the
    // pattern repeats.
    for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<char>((i * 131) & 0xff);
    for (int64_t done = 0; done < kFileBytes; done += static_cast<int64_t>(chunk.size())) {
      out.write(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    }
  }

  // The server keeps blobs in memory and the client a copy of each: both go between runs.
  void Forget(const std::string& blob_hex, const std::string& local) {
    env.server().DropBlob(HexDecodeFixed<16>(blob_hex).value());
    // The error_code overload keeps a file that is already gone or cannot be removed from throwing
    // in the middle of a benchmark.
    std::error_code ec;
    fs::remove(local, ec);
  }
};

// Built on first use and shared by both benchmarks, which call it before their timed loops, so
// connecting and writing the file are not measured. It is never deleted.
SavingAccount& Saving() {
  static SavingAccount* account = new SavingAccount();
  return *account;
}

void BM_FavoriteAdd50MiB(benchmark::State& state) {
  SavingAccount& a = Saving();
  rpc::Server server([](std::string_view) { return Ok(); });
  rpc::HostDeps deps{*a.me->client, *a.me->store, a.me->dir, a.env.server().BaseUrl()};
  rpc::RegisterFavoriteHandlers(server, deps);
  rpc::RegisterFavoriteSyncHandlers(server, deps);
  const rpc::Params add(nlohmann::json{{"kind", "file"},
                                       {"title", "archive.zip"},
                                       {"localPath", a.file.string()},
                                       {"sizeBytes", kFileBytes}});
  for (auto _ : state) {
    auto r = server.CallSync(Context::Background(), "favorite.add", add);
    // Only CallSync is timed; checking the answer and cleaning up happen with the clock stopped.
    state.PauseTiming();
    if (!r) {
      state.SkipWithError("favorite.add failed");
      break;
    }
    const nlohmann::json answer = nlohmann::json::parse(*r);
    // A reply can succeed without a pinned copy. Such a run would leave the upload out of the time
    // and give Forget no blob to drop, so it counts as a failure.
    if (!answer.contains("blobId") || answer.contains("warning")) {
      state.SkipWithError("favorite.add made no pin");
      break;
    }
    a.Forget(answer["blobId"], answer.value("localPath", ""));
    a.me->DrainChanges();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

void BM_UploadOne50MiB(benchmark::State& state) {
  SavingAccount& a = Saving();
  for (auto _ : state) {
    UploadedAttachment up =
        Must(a.me->client->attachments().UploadOne(TestContext(600s), a.file,
                                                   transport::BlobKindFavorite, false, true),
             "upload");
    state.PauseTiming();
    a.Forget(up.descriptor.blob_id, up.local_path.string());
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * kFileBytes);
}

// Iterations and UseRealTime become part of the run's name, as in
// BM_FavoriteAdd50MiB/iterations:5/real_time. main looks the figures up by that full name, so a
// change here needs the same change there. Real time also counts the waits on the network, which
// CPU time would miss.
BENCHMARK(BM_FavoriteAdd50MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
BENCHMARK(BM_UploadOne50MiB)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvalet::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  // Has to follow the run, because the reporter has no seconds to give until the benchmarks have
  // been reported.
  norvalet::bench::PrintRatios({
      {"favorite.add of 50 MiB / UploadOne of the same file",
       reporter.Seconds("BM_FavoriteAdd50MiB/iterations:5/real_time"),
       reporter.Seconds("BM_UploadOne50MiB/iterations:5/real_time"), false,
       "near 1 (staging and one push of a small item)"},
  });
  benchmark::Shutdown();
  return 0;
}
