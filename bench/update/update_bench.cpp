// The update's heavy steps beside the tools a user would compare them with: a 256 MiB package
// from the loopback test server (whole, and resumed from half) beside curl of the same file, the
// package's SHA-256 from disk beside the same bytes hashed in memory, and unpacking 20,000
// small files and one 256 MiB file beside unzip.
#include <fcntl.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/crypto/crypto.h"
#include "core/update/extract.h"
#include "core/update/service.h"
#include "core/update/update_test_util.h"
#include "testing/server/test_server.h"
#include "testing/support/temp_dir.h"
#include "testing/tls/test_authority.h"

namespace {

namespace fs = std::filesystem;
using namespace norvalet;
using namespace norvalet::update;

// 268,435,456 bytes. The size must stay a multiple of 8, because BigBytes fills its string in
// 8-byte steps.
constexpr size_t kBig = size_t{256} << 20;
constexpr char kFile[] = "bench-20.zip";

// Generated once, on the first call, and kept for the life of the program. The fixed seed gives
// the same bytes in every run, and their xorshift pattern leaves a compressor next to nothing to
// gain.
const std::string& BigBytes() {
  static const std::string bytes = [] {
    std::string s(kBig, '\0');
    uint64_t x = 88172645463325252ull;
    for (size_t i = 0; i < s.size(); i += 8) {
      // The state must never be zero: xorshift maps zero to zero, and the rest of the package
      // would be zero bytes.
      x ^= x << 13;
      x ^= x >> 7;
      x ^= x << 17;
      std::memcpy(&s[i], &x, 8);
    }
    return s;
  }();
  return bytes;
}

// Ties one signer, one server and one folder together: the manifest describes the very bytes the
// server hands out, and the services made here get the key table of the signer that sealed it.
struct Fixture {
  testing::Signer signer;
  testsupport::TempDir dir;
  std::unique_ptr<testserver::TestServer> server;

  Fixture() {
    server = std::move(*testserver::TestServer::Start());
    server->SetUpdateManifest("linux", signer.Envelope(testing::ManifestFor(BigBytes(), kFile)));
    server->PutUpdateFile(kFile, BigBytes());
  }
  // Returns a service that has already checked for an update, so the timed part is the download
  // alone. A failed check aborts the program, as there would be nothing to measure.
  std::unique_ptr<Service> Make() {
    Config cfg;
    cfg.platform = "linux";
    cfg.base_url = server->BaseUrl();
    cfg.dir = dir / "updates";
    cfg.keys = signer.Table();
    auto s = std::move(*Service::New(cfg));
    if (!s->Check(Context::Background(), 19)) std::abort();
    return s;
  }
};

// Built on first use and shared by the download benchmarks, so a run filtered to other benchmarks
// starts no server and signs no manifest.
Fixture& Shared() {
  static Fixture f;
  return f;
}

void Download(benchmark::State& state, bool resume) {
  Fixture& f = Shared();
  for (auto _ : state) {
    state.PauseTiming();
    // Order matters: the folder is emptied first, so no package from the previous iteration
    // remains, then the service is made, and only then is the partial file laid down, which the
    // removal would otherwise delete.
    fs::remove_all(f.dir / "updates");
    auto service = f.Make();
    if (resume) {
      // The partial file is the package's name plus ".part" and holds its true first 134,217,728
      // bytes; with any other content the completed file could not match the manifest's hash.
      testing::WriteFile(f.dir / "updates" / (std::string(kFile) + ".part"),
                         std::string_view(BigBytes()).substr(0, kBig / 2), 0600);
    }
    state.ResumeTiming();
    auto path = service->Download(Context::Background(), {});
    if (!path) state.SkipWithError(path.error().c_str());
  }
  // A resumed run is credited with the missing half only, 128 MiB, which keeps its bytes per
  // second comparable with the whole download.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * (resume ? kBig / 2 : kBig)));
}
void BM_Download(benchmark::State& state) { Download(state, false); }
void BM_DownloadResumedFromHalf(benchmark::State& state) { Download(state, true); }

void BM_CurlDownload(benchmark::State& state) {
  Fixture& f = Shared();
  const std::string out = (f.dir / "curl.out").string();
  // curl fetches the same file from the same server, is told to accept the test authority's
  // certificate, and overwrites one output file in every iteration.
  const std::string cmd = "curl -s --cacert '" + testtls::SharedCaFile() + "' -o '" + out +
                          "' '" + f.server->BaseUrl() + "/updates/files/" + kFile + "'";
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) state.SkipWithError("curl failed");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}

void BM_PackageHashFromDisk(benchmark::State& state) {
  testsupport::TempDir dir;
  testing::WriteFile(dir / "pkg", BigBytes());
  // Only the size and the hash are filled in; the file under test is named by the path passed
  // beside the manifest.
  Manifest m;
  m.size = static_cast<int64_t>(kBig);
  m.sha256 = testing::Sha256Hex(BigBytes());
  for (auto _ : state) {
    // The result has two layers: the outer one tells whether the check could be made, the inner
    // one whether the file matched. Either failing marks the benchmark as failed.
    auto same = FileMatches(dir / "pkg", m);
    if (!same || !*same) state.SkipWithError("hash mismatch");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}

void BM_Sha256InMemory(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(crypto::Sha256(AsBytes(BigBytes())));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBig));
}

// 20,000 files of 200 bytes over 100 folders, 200 in each, so creating files outweighs moving
// data. Entry 12,345 is d45/f12345, filled with 'v' (12,345 % 26 = 21).
const std::string& SmallArchive() {
  static const std::string zip = [] {
    std::vector<testing::ZipEntry> entries;
    for (int i = 0; i < 20000; ++i) {
      entries.push_back({"d" + std::to_string(i % 100) + "/f" + std::to_string(i),
                         std::string(200, static_cast<char>('a' + i % 26)), 0100644});
    }
    return testing::MakeZip(entries);
  }();
  return zip;
}

// The opposite case to the small files: a single entry, where the cost lies in moving bytes and
// hardly in creating files.
const std::string& LargeArchive() {
  static const std::string zip = testing::MakeZip({{"big.bin", BigBytes(), 0100644}});
  return zip;
}

// Runs either extractor on the same archive file, written once before the loop.
void Extract(benchmark::State& state, const std::string& archive, bool with_unzip) {
  testsupport::TempDir dir;
  testing::WriteFile(dir / "a.zip", archive);
  for (auto _ : state) {
    state.PauseTiming();
    // Both extractors start without an output folder; deleting the last one, up to 20,000 files,
    // is kept off the clock.
    fs::remove_all(dir / "out");
    state.ResumeTiming();
    if (with_unzip) {
      // With -o unzip overwrites without asking, so it cannot stop at a prompt; -q spares it
      // printing a line per file.
      const std::string cmd =
          "unzip -q -o '" + (dir / "a.zip").string() + "' -d '" + (dir / "out").string() + "'";
      if (std::system(cmd.c_str()) != 0) state.SkipWithError("unzip failed");
    } else {
      // Opening the archive is timed too, since unzip also has to open its own. The descriptor
      // stays with this function, which closes it before looking at the status, so a failed
      // extraction does not leak it.
      const int fd = ::open((dir / "a.zip").c_str(), O_RDONLY | O_CLOEXEC);
      Status st = ExtractZip(fd, dir / "out");
      ::close(fd);
      if (!st) state.SkipWithError(st.error().c_str());
    }
  }
}
// The archive is an argument, so it is built before Extract is entered and never falls into the
// timed loop.
void BM_ExtractSmallFiles(benchmark::State& s) { Extract(s, SmallArchive(), false); }
void BM_UnzipSmallFiles(benchmark::State& s) { Extract(s, SmallArchive(), true); }
void BM_ExtractLargeFile(benchmark::State& s) { Extract(s, LargeArchive(), false); }
void BM_UnzipLargeFile(benchmark::State& s) { Extract(s, LargeArchive(), true); }

// Wall time is used where work happens outside the calling thread, as in the curl and unzip child
// processes, whose CPU time the benchmark's own thread would not show. The two hash benchmarks
// keep the default.
BENCHMARK(BM_Download)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DownloadResumedFromHalf)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CurlDownload)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_PackageHashFromDisk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Sha256InMemory)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ExtractSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipSmallFiles)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ExtractLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_UnzipLargeFile)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
