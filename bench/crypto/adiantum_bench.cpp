// Adiantum on database pages, with OpenSSL's ChaCha20-Poly1305 over the same 4096 bytes for
// scale: the AEAD is the cost of sealing a page the usual way, Adiantum what the store pays.
// Every variant of the bulk kernels this processor runs is measured too, and the last lines give
// each one's throughput as a ratio to the AEAD's in the same run (the goal: 1.5 or more).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "bench/common/ratios.h"
#include "core/crypto/adiantum.h"
#include "core/crypto/adiantum_chacha.h"
#include "core/crypto/adiantum_nh_poly1305.h"
#include "core/crypto/adiantum_variants.h"

namespace {

constexpr size_t kPageSize = 4096;

std::vector<uint8_t> Filled(size_t n, uint8_t seed) {
  std::vector<uint8_t> v(n);
  for (size_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + 31 * i);
  return v;
}

std::array<uint8_t, 8> Tweak(uint64_t offset) {
  std::array<uint8_t, 8> t;
  for (int i = 0; i < 8; ++i) t[i] = static_cast<uint8_t>(offset >> (8 * i));
  return t;
}

const norvalet::crypto::Adiantum& SharedCipher() {
  static const auto key = Filled(32, 1);
  static const norvalet::crypto::Adiantum cipher(key);
  return cipher;
}

void BM_AdiantumEncrypt(benchmark::State& state) {
  const auto& cipher = SharedCipher();
  auto page = Filled(kPageSize, 2);
  uint64_t offset = 0;
  for (auto _ : state) {
    if (!cipher.Encrypt(Tweak(offset), page)) state.SkipWithError("encrypt failed");
    offset += kPageSize;
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageSize));
}
BENCHMARK(BM_AdiantumEncrypt);

// The reader pool decrypts on several connections at once through one instance.
void BM_AdiantumDecrypt(benchmark::State& state) {
  const auto& cipher = SharedCipher();
  auto page = Filled(kPageSize, 3);
  uint64_t offset = 0;
  for (auto _ : state) {
    if (!cipher.Decrypt(Tweak(offset), page)) state.SkipWithError("decrypt failed");
    offset += kPageSize;
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageSize));
}
BENCHMARK(BM_AdiantumDecrypt)->Threads(1)->Threads(4)->UseRealTime();

// One variant of the bulk kernels, encrypting as BM_AdiantumEncrypt does.
void BM_AdiantumVariantEncrypt(benchmark::State& state,
                               const norvalet::crypto::detail::AdiantumVariant* variant) {
  const auto key = Filled(32, 1);
  const norvalet::crypto::Adiantum cipher(key, *variant);
  auto page = Filled(kPageSize, 2);
  uint64_t offset = 0;
  for (auto _ : state) {
    if (!cipher.Encrypt(Tweak(offset), page)) state.SkipWithError("encrypt failed");
    offset += kPageSize;
    benchmark::DoNotOptimize(page.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageSize));
}

// The parts of one page's encryption on their own, on the variant the cipher uses: the stream
// over the bulk (all but the last 16 bytes) and one of the two hashes of it. What a page costs
// beyond the stream and twice the hash is the fixed part: HChaCha12, AES and the tweak's hash.
constexpr size_t kBulkSize = kPageSize - 16;

void BM_PageXChaCha12(benchmark::State& state) {
  namespace detail = norvalet::crypto::detail;
  const auto key_bytes = Filled(32, 7);
  const auto key = detail::LoadChaChaKey(std::span<const uint8_t, 32>(key_bytes.data(), 32));
  std::array<uint8_t, detail::kXChaChaNonceSize> nonce = {};
  auto bulk = Filled(kBulkSize, 8);
  uint64_t n = 0;
  for (auto _ : state) {
    nonce[0] = static_cast<uint8_t>(++n);
    detail::XChaCha12Xor(key, nonce, 0, bulk);
    benchmark::DoNotOptimize(bulk.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkSize));
}
BENCHMARK(BM_PageXChaCha12);

void BM_PageNhPoly1305(benchmark::State& state) {
  namespace detail = norvalet::crypto::detail;
  const auto key_bytes = Filled(detail::kNhPoly1305KeySize, 9);
  const auto key = detail::LoadNhPoly1305Key(
      std::span<const uint8_t, detail::kNhPoly1305KeySize>(key_bytes.data(), key_bytes.size()));
  auto bulk = Filled(kBulkSize, 10);
  for (auto _ : state) {
    benchmark::DoNotOptimize(detail::NhPoly1305(key, bulk));
    ++bulk[0];
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBulkSize));
}
BENCHMARK(BM_PageNhPoly1305);

void BM_AdiantumKeySetup(benchmark::State& state) {
  const auto key = Filled(32, 4);
  for (auto _ : state) {
    norvalet::crypto::Adiantum cipher(key);
    benchmark::DoNotOptimize(&cipher);
  }
}
BENCHMARK(BM_AdiantumKeySetup);

void AeadPage(benchmark::State& state, bool encrypt) {
  const auto key = Filled(32, 5);
  std::array<uint8_t, 12> nonce = {};
  auto page = Filled(kPageSize, 6);
  std::vector<uint8_t> out(kPageSize);
  std::array<uint8_t, 16> tag = {};
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_CIPHER* aead = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (ctx == nullptr || aead == nullptr ||
      EVP_CipherInit_ex2(ctx, aead, key.data(), nonce.data(), encrypt ? 1 : 0, nullptr) != 1) {
    state.SkipWithError("OpenSSL setup failed");
  }
  uint64_t counter = 0;
  for (auto _ : state) {
    for (int i = 0; i < 8; ++i) nonce[i] = static_cast<uint8_t>(counter >> (8 * i));
    ++counter;
    int len = 0;
    bool ok = EVP_CipherInit_ex2(ctx, nullptr, nullptr, nonce.data(), -1, nullptr) == 1 &&
              EVP_CipherUpdate(ctx, out.data(), &len, page.data(), kPageSize) == 1;
    if (encrypt) {
      ok = ok && EVP_CipherFinal_ex(ctx, out.data() + len, &len) == 1 &&
           EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, 16, tag.data()) == 1;
    } else {
      // The tag is not the right one, so only the work up to the check is measured.
      ok = ok && EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, 16, tag.data()) == 1;
      benchmark::DoNotOptimize(EVP_CipherFinal_ex(ctx, out.data() + len, &len));
    }
    if (!ok) state.SkipWithError("OpenSSL call failed");
    benchmark::DoNotOptimize(out.data());
  }
  EVP_CIPHER_free(aead);
  EVP_CIPHER_CTX_free(ctx);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kPageSize));
}

void BM_ChaCha20Poly1305Seal(benchmark::State& state) { AeadPage(state, true); }
BENCHMARK(BM_ChaCha20Poly1305Seal);
void BM_ChaCha20Poly1305Open(benchmark::State& state) { AeadPage(state, false); }
BENCHMARK(BM_ChaCha20Poly1305Open);

// Keeps each run's bytes per second beside the console output.

}  // namespace

int main(int argc, char** argv) {
  namespace detail = norvalet::crypto::detail;
  std::vector<std::string> figures = {"BM_AdiantumEncrypt", "BM_AdiantumDecrypt/threads:1"};
  for (const auto& v : detail::AdiantumVariants()) {
    if (!v.supported()) continue;
    const std::string name = fmt::format("BM_AdiantumVariantEncrypt/{}", v.name);
    benchmark::RegisterBenchmark(name.c_str(), BM_AdiantumVariantEncrypt, &v);
    figures.push_back(name);
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  fmt::print("variant in use: {}\n", detail::ChosenAdiantumVariant().name);
  norvalet::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string floor = "BM_ChaCha20Poly1305Seal";
  std::vector<norvalet::bench::RatioRow> rows;
  for (const std::string& f : figures) {
    rows.push_back({f + " bytes/s over " + floor, reporter.Counter(f, "bytes_per_second"),
                    reporter.Counter(floor, "bytes_per_second"), false, ""});
  }
  norvalet::bench::PrintRatios(rows);
  benchmark::Shutdown();
  return 0;
}
