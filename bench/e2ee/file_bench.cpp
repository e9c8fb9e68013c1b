// Encrypted files: SealFile and OpenFile throughput on a 64 MiB file in the temporary folder,
// beside the raw ChaCha20-Poly1305 of the same OpenSSL over 1 MiB chunks in memory, SHA-256
// alone, and the in-memory seal plus SHA-256 on one thread (what SealFile would cost if its steps
// took turns; it runs them side by side, so the slower of the two alone is its floor). The last
// case seals and opens a 200 MiB file in one pass and reports the peak resident memory.
// The last lines give SealFile's throughput as a ratio to its floor, the slower of SHA-256 and
// the AEAD alone, both measured by this run (the goal: 0.9 or more), and OpenFile's to its own,
// the AEAD's open alone (reading and writing run beside it).
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "bench/common/ratios.h"
#include "core/base/bytes.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/blob_file.h"

namespace norvalet::e2ee {
namespace {

namespace fs = std::filesystem;

constexpr int64_t kMiB = 1 << 20;
constexpr int64_t kFileSize = 64 * kMiB;

const fs::path& WorkDir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "norvalet-file-bench.XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) std::abort();
    return fs::path(tmpl);
  }();
  return dir;
}

// Written one chunk at a time, so making the input never raises the peak memory either.
fs::path MakeInput(std::string_view name, int64_t size) {
  const fs::path p = WorkDir() / name;
  if (fs::exists(p)) return p;
  Bytes chunk(kMiB);
  for (size_t i = 0; i < chunk.size(); ++i) chunk[i] = static_cast<uint8_t>(i * 131 + 7);
  std::ofstream f(p, std::ios::binary);
  for (int64_t done = 0; done < size; done += kMiB) {
    f.write(reinterpret_cast<const char*>(chunk.data()), std::min(kMiB, size - done));
  }
  return p;
}

// Peak resident set (VmHWM) in KiB; clearing it first lets one pass be measured on its own.
long PeakRssKiB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}
void ResetPeakRss() { std::ofstream("/proc/self/clear_refs") << "5"; }

// Callers write to fresh temporary files. Truncating last round's output instead would wait
// for its write-back, which is the file system's cost, not this code's.
void RemoveUntimed(benchmark::State& state, const fs::path& p) {
  state.PauseTiming();
  fs::remove(p);
  state.ResumeTiming();
}

void BM_RawAeadSeal(benchmark::State& state) {
  const Bytes key(32, 0x42);
  const Bytes nonce(12, 0x07);
  const Bytes aad(kAttChunkAADSize, 0x01);
  Bytes buf(kMiB + crypto::kAeadTagSize, 0x5a);
  crypto::Aead aead;
  for (auto _ : state) {
    if (!aead.Seal(key, nonce, ByteView(buf.data(), kMiB), aad, buf)) state.SkipWithError("seal");
    benchmark::DoNotOptimize(buf.data());
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_RawAeadSeal);

void BM_RawAeadOpen(benchmark::State& state) {
  const Bytes key(32, 0x42);
  const Bytes nonce(12, 0x07);
  const Bytes aad(kAttChunkAADSize, 0x01);
  Bytes plain(kMiB, 0x5a);
  Bytes sealed(kMiB + crypto::kAeadTagSize);
  crypto::Aead aead;
  if (!aead.Seal(key, nonce, plain, aad, sealed)) state.SkipWithError("seal");
  for (auto _ : state) {
    if (!aead.Open(key, nonce, sealed, aad, plain)) state.SkipWithError("open");
    benchmark::DoNotOptimize(plain.data());
  }
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_RawAeadOpen);

void BM_RawAeadSealPlusSha256(benchmark::State& state) {
  const Bytes key(32, 0x42);
  const Bytes nonce(12, 0x07);
  const Bytes aad(kAttChunkAADSize, 0x01);
  Bytes buf(kMiB + crypto::kAeadTagSize, 0x5a);
  crypto::Aead aead;
  crypto::Sha256Hasher hasher;
  for (auto _ : state) {
    if (!aead.Seal(key, nonce, ByteView(buf.data(), kMiB), aad, buf)) state.SkipWithError("seal");
    hasher.Update(buf);
  }
  benchmark::DoNotOptimize(hasher.Final());
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_RawAeadSealPlusSha256);

void BM_Sha256(benchmark::State& state) {
  const Bytes buf(kMiB, 0x5a);
  crypto::Sha256Hasher hasher;
  for (auto _ : state) hasher.Update(buf);
  benchmark::DoNotOptimize(hasher.Final());
  state.SetBytesProcessed(state.iterations() * kMiB);
}
BENCHMARK(BM_Sha256);

void BM_SealFile(benchmark::State& state) {
  const fs::path src = MakeInput("plain64", kFileSize);
  const fs::path dst = WorkDir() / "sealed64";
  for (auto _ : state) {
    RemoveUntimed(state, dst);
    auto blob = SealFile(src, dst, kBlobChunkSize);
    if (!blob) state.SkipWithError(blob.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_SealFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_OpenFile(benchmark::State& state) {
  const fs::path src = MakeInput("plain64", kFileSize);
  const fs::path sealed = WorkDir() / "sealed64-open";
  const fs::path dst = WorkDir() / "opened64";
  auto blob = SealFile(src, sealed, kBlobChunkSize);
  if (!blob) {
    state.SkipWithError(blob.error().c_str());
    return;
  }
  for (auto _ : state) {
    RemoveUntimed(state, dst);
    if (auto s = OpenFile(sealed, dst, blob->ChunkSize, blob->Chunks, blob->BlobID, blob->Key,
                          blob->NoncePrefix);
        !s) {
      state.SkipWithError(s.error().c_str());
    }
  }
  state.SetBytesProcessed(state.iterations() * kFileSize);
}
BENCHMARK(BM_OpenFile)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_VerifySHA256(benchmark::State& state) {
  const fs::path src = MakeInput("plain64", kFileSize);
  const fs::path sealed = WorkDir() / "sealed64-verify";
  auto blob = SealFile(src, sealed, kBlobChunkSize);
  if (!blob) {
    state.SkipWithError(blob.error().c_str());
    return;
  }
  for (auto _ : state) {
    if (auto s = VerifySHA256(sealed, blob->SHA256); !s) state.SkipWithError(s.error().c_str());
  }
  state.SetBytesProcessed(state.iterations() * blob->Size);
}
BENCHMARK(BM_VerifySHA256)->Unit(benchmark::kMillisecond)->UseRealTime();

// One streaming pass over the largest allowed file: its peak resident memory should be about
// two chunks above the rest of the program, not the file. The pipeline keeps its two 1 MiB chunk
// buffers from one call to the next, so once an earlier case has run they are already in
// rss_before and the pass adds nothing; run alone, it adds the two buffers.
void BM_Seal200MiBThenOpenPeakMemory(benchmark::State& state) {
  const fs::path src = MakeInput("plain200", kMaxBlobPlaintext);
  const fs::path sealed = WorkDir() / "sealed200";
  const fs::path dst = WorkDir() / "opened200";
  long before = 0;
  long after = 0;
  for (auto _ : state) {
    ResetPeakRss();
    before = PeakRssKiB();
    auto blob = SealFile(src, sealed, kBlobChunkSize);
    if (!blob) {
      state.SkipWithError(blob.error().c_str());
      break;
    }
    if (auto s = OpenFile(sealed, dst, blob->ChunkSize, blob->Chunks, blob->BlobID, blob->Key,
                          blob->NoncePrefix);
        !s) {
      state.SkipWithError(s.error().c_str());
      break;
    }
    after = PeakRssKiB();
  }
  state.SetBytesProcessed(state.iterations() * 2 * kMaxBlobPlaintext);
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["peak_rss_KiB"] = static_cast<double>(after);
  state.counters["peak_growth_KiB"] = static_cast<double>(after - before);
}
BENCHMARK(BM_Seal200MiBThenOpenPeakMemory)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);

}  // namespace
}  // namespace norvalet::e2ee

namespace {

// Keeps each benchmark's bytes per second beside the console output: with
// --benchmark_repetitions, the best repetition of each, so that on a shared machine the ratios
// compare the runs that other work disturbed least, the calls and their floors alike.

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvalet::bench::RatioReporter reporter(norvalet::bench::RatioReporter::Keep::kFastest);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const auto rate = [&](const char* name) { return reporter.Counter(name, "bytes_per_second"); };
  // Sealing hashes and encrypts, so its floor is the slower of the two alone.
  std::optional<double> seal_floor;
  if (auto sha = rate("BM_Sha256"), aead = rate("BM_RawAeadSeal"); sha && aead) {
    seal_floor = std::min(*sha, *aead);
  }
  norvalet::bench::PrintRatios({
      {"BM_SealFile bytes/s over the slower of BM_Sha256 and BM_RawAeadSeal", rate("BM_SealFile"),
       seal_floor, false, ""},
      {"BM_OpenFile bytes/s over BM_RawAeadOpen", rate("BM_OpenFile"), rate("BM_RawAeadOpen"),
       false, ""},
  });
  benchmark::Shutdown();
  std::error_code ec;
  std::filesystem::remove_all(norvalet::e2ee::WorkDir(), ec);
  return 0;
}
