// The two walks of the settings window's storage section over a data folder of 10,000
// attachment files, each beside a plain nftw walk (FTW_PHYS, so no link is followed either) of
// the same tree, with the ratio walk / nftw printed at the end:
//   - "settings.storageUsage": the whole data folder, one lstat per file;
//   - "settings.cleanAttachments": the blobs folder, where 10% of the files are unreferenced and
//     an hour old; each of those is checked against the references once more before it is
//     removed, which reads the store again only when it was written to since the last reading.
//     The removed files are put back between iterations, outside the timing.
// The references come from a real encrypted account database: favorites that name 90% of the
// files by blob ID or by path.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <fmt/format.h>
#include <ftw.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "core/base/codec.h"
#include "core/base/context.h"
#include "core/rpc/handlers_settings.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;

constexpr int kFiles = 10000;
constexpr int kUnreferencedEvery = 10;  // every tenth file
constexpr int kMonthFiles = 1000;       // named copies, referenced by path
constexpr int kTopLevelFiles = 3000;    // the rest go into two-digit folders

using ::norvalet::bench::Must;

struct Tree {
  fs::path root;
  fs::path blobs;
  std::unique_ptr<store::Store> store;
  std::vector<fs::path> unreferenced;
  SettingsBackend backend;
};

void WriteOld(const fs::path& p) {
  std::ofstream(p) << std::string(1024, 'x');
  struct timespec times[2];
  times[0].tv_sec = times[1].tv_sec = ::time(nullptr) - 2 * 3600;
  times[0].tv_nsec = times[1].tv_nsec = 0;
  ::utimensat(AT_FDCWD, p.c_str(), times, AT_SYMLINK_NOFOLLOW);
}

bool tree_made = false;

Tree& TheTree() {
  static Tree* tree = [] {
    tree_made = true;
    auto* t = new Tree;
    std::string tmpl = (fs::temp_directory_path() / "settings-bench-XXXXXX").string();
    if (::mkdtemp(tmpl.data()) == nullptr) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    t->root = tmpl;
    t->blobs = t->root / "blobs";
    fs::create_directories(t->blobs / "files" / "2026-01");
    for (const char* other : {"keys", "cache", "profiles"}) fs::create_directories(t->root / other);
    for (int i = 0; i < 50; ++i) WriteOld(t->root / "keys" / fmt::format("k{}", i));

    t->store = Must(store::Store::New((t->root / "norvalet.db").string()), "store");
    std::array<uint8_t, 32> key{};
    key[0] = 1;
    Must(t->store->Unlock(Context::Background(), key), "unlock");

    std::vector<std::pair<std::string, std::string>> refs;  // blob ID hex, path or empty
    for (int i = 0; i < kFiles; ++i) {
      const std::string id = fmt::format("{:02x}{:030x}", i % 256, i);
      fs::path file;
      std::string path_ref;
      if (i < kMonthFiles) {
        file = t->blobs / "files" / "2026-01" / fmt::format("report {}.pdf", i);
        path_ref = file.string();
      } else if (i < kMonthFiles + kTopLevelFiles) {
        file = t->blobs / (id + ".bin");
      } else {
        fs::create_directories(t->blobs / id.substr(0, 2));
        file = t->blobs / id.substr(0, 2) / id;
      }
      WriteOld(file);
      if (i % kUnreferencedEvery == 0) {
        t->unreferenced.push_back(file);
      } else {
        refs.emplace_back(id, path_ref);
      }
    }
    Must(t->store->WriteTransaction(
             Context::Background(),
             [&](store::SqlConnection& c) -> Status {
               int n = 0;
               for (const auto& [id, path] : refs) {
                 ID16 fav{};
                 fav[0] = static_cast<uint8_t>(n >> 8);
                 fav[1] = static_cast<uint8_t>(n);
                 ++n;
                 const Bytes blob = Must(HexDecode(id), "hex");
                 std::optional<std::string> local;
                 if (!path.empty()) local = path;
                 RETURN_IF_ERROR(c.Exec(
                     "INSERT INTO favorite (favID, kind, title, blobID, localPath, tags, "
                     "createdAt, updatedAt) VALUES (?, 'file', 'f', ?, ?, '[]', 1, 1)",
                     fav, blob, local));
               }
               return Ok();
             }),
         "favorites");

    t->backend.retained_references = [st = t->store.get()](const Context& ctx) {
      return st->attachments().RetainedAttachmentReferences(ctx);
    };
    t->backend.references_version = [st = t->store.get()] { return st->WriteCount(); };
    t->backend.data_dir = t->root;
    return t;
  }();
  return *tree;
}

struct Sums {
  int64_t files = 0;
  int64_t bytes = 0;
};
Sums nftw_sums;

int CountEntry(const char*, const struct stat* st, int type, struct FTW*) {
  if (type == FTW_F && S_ISREG(st->st_mode)) {
    ++nftw_sums.files;
    nftw_sums.bytes += st->st_size;
  }
  return 0;
}

void PlainWalk(benchmark::State& state, const fs::path& dir) {
  for (auto _ : state) {
    nftw_sums = {};
    if (::nftw(dir.c_str(), CountEntry, 64, FTW_PHYS) != 0) state.SkipWithError("nftw");
    benchmark::DoNotOptimize(nftw_sums);
  }
  state.SetItemsProcessed(state.iterations() * nftw_sums.files);
}

void BM_StorageUsage(benchmark::State& state) {
  Tree& t = TheTree();
  int64_t total = 0;
  for (auto _ : state) {
    const StorageUsage usage = Must(MeasureStorage(Context::Background(), t.root), "usage");
    total = usage.total();
    benchmark::DoNotOptimize(total);
  }
  state.counters["bytes"] = static_cast<double>(total);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_StorageUsagePlainWalk(benchmark::State& state) { PlainWalk(state, TheTree().root); }

void BM_CleanAttachments(benchmark::State& state) {
  Tree& t = TheTree();
  int64_t removed = 0;
  for (auto _ : state) {
    state.PauseTiming();
    for (const fs::path& p : t.unreferenced) {
      if (!fs::exists(p)) WriteOld(p);
    }
    state.ResumeTiming();
    const CleanupResult r =
        Must(CleanAttachments(Context::Background(), t.root, t.backend), "clean-up");
    removed = r.removed_files;
  }
  if (removed != static_cast<int64_t>(t.unreferenced.size())) {
    state.SkipWithError("the clean-up removed another number of files");
  }
  state.counters["removed"] = static_cast<double>(removed);
  state.SetItemsProcessed(state.iterations() * kFiles);
}

void BM_CleanAttachmentsPlainWalk(benchmark::State& state) { PlainWalk(state, TheTree().blobs); }

// One reading of the references, which the clean-up does at its start and again after a write.
void BM_ReadReferences(benchmark::State& state) {
  Tree& t = TheTree();
  for (auto _ : state) {
    auto refs = Must(t.backend.retained_references(Context::Background()), "references");
    benchmark::DoNotOptimize(refs);
  }
}

int Run(int argc, char** argv) {
  BENCHMARK(BM_StorageUsage)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_StorageUsagePlainWalk)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_CleanAttachments)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_CleanAttachmentsPlainWalk)->Unit(benchmark::kMillisecond);
  BENCHMARK(BM_ReadReferences)->Unit(benchmark::kMillisecond);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  std::vector<bench::RatioRow> rows;
  for (const std::string f : {"BM_StorageUsage", "BM_CleanAttachments"}) {
    rows.push_back({f + " / nftw", reporter.Seconds(f), reporter.Seconds(f + "PlainWalk"), false,
                    f == "BM_CleanAttachments" ? "at most 2" : ""});
  }
  bench::PrintRatios(rows);
  benchmark::Shutdown();
  if (tree_made) {
    std::error_code ec;
    fs::remove_all(TheTree().root, ec);
  }
  return 0;
}

}  // namespace
}  // namespace norvalet::rpc

int main(int argc, char** argv) { return norvalet::rpc::Run(argc, argv); }
