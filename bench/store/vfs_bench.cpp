// The page-encrypting file layer on its own, against SQLite's plain unix layer on the same file
// system: page reads that miss the engine's cache, and commits of one changed page, whose
// log frames straddle blocks, so the layer encrypts both blocks of every frame.
// Commits run with synchronous=OFF here so that the figure is the layer's work, not the disk's
// flush (store_bench measures commits as the product makes them).
//
// Flags of our own (before Google Benchmark's):
//   --pages=N   rows of one page each in the read corpus (default 20000, about 80 MiB)
//   --dir=PATH  where the database files go (default: the system temporary folder)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "bench/store/bench_flags.h"
#include "bench/store/bench_support.h"
#include "core/base/context.h"
#include "core/store/vfs.h"

namespace norvalet::store {
namespace {

namespace fs = std::filesystem;

constexpr Migration kPages[] = {
    {"pages", "CREATE TABLE page (id INTEGER PRIMARY KEY, v BLOB NOT NULL);"},
};
// A row this large fills a 4096-byte page by itself.
constexpr int kRowBytes = 3800;

struct Options {
  int64_t pages = 20000;
  std::string dir;
} options;

void Must(Status st, std::string_view what) {
  if (!st) {
    fmt::print(stderr, "{}: {}\n", what, st.error().Text());
    std::exit(1);
  }
}

struct Layer {
  const char* name;
  detail::FileLayer layer;
  std::string dir;
  std::unique_ptr<Database> db;
};
std::vector<Layer> layers;

std::unique_ptr<Database> Open(const std::string& path, detail::FileLayer layer) {
  auto db = bench::NewDatabaseForBenchmark(path, kPages, layer);
  if (!db) {
    fmt::print(stderr, "open: {}\n", db.error().Text());
    std::exit(1);
  }
  Key32 key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x51 + i);
  Must((*db)->Unlock(Context::Background(), key), "unlock");
  return std::move(*db);
}

void Fill(Database& db) {
  const Context ctx = Context::Background();
  const Bytes row(kRowBytes, 0x5a);
  for (int64_t first = 0; first < options.pages; first += 1000) {
    Must(db.WriteTransaction(
             ctx,
             [&](SqlConnection& c) -> Status {
               for (int64_t id = first; id < std::min(first + 1000, options.pages); ++id) {
                 RETURN_IF_ERROR(c.Exec("INSERT INTO page (id, v) VALUES (?, ?)", id, row));
               }
               return Ok();
             }),
         "fill");
  }
  Must(db.Write(ctx,
                [](SqlConnection& c) { return c.ExecScript("PRAGMA wal_checkpoint(TRUNCATE)"); }),
       "checkpoint");
}

// Random rows on a connection whose page cache holds almost nothing, so nearly every lookup
// reads its pages through the file layer (from the kernel's cache, not the disk).
void BM_ColdPageRead(benchmark::State& state, Layer* l) {
  const Context ctx = Context::Background();
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int64_t> pick(0, options.pages - 1);
  Must(l->db->Read(ctx,
                   [&](SqlConnection& c) -> Status {
                     RETURN_IF_ERROR(c.ExecScript("PRAGMA cache_size = 1"));
                     for (auto _ : state) {
                       ASSIGN_OR_RETURN(Stmt s,
                                        c.Prepare("SELECT length(v) FROM page WHERE id = ?"));
                       s.Bind(1, pick(rng));
                       ASSIGN_OR_RETURN(bool row, s.Step());
                       benchmark::DoNotOptimize(row);
                     }
                     return c.ExecScript("PRAGMA cache_size = -2000");
                   }),
       "read");
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(kPageBlockSize));
}

// One changed page per transaction: one log frame, two blocks rewritten per commit.
void BM_SmallCommit(benchmark::State& state, Layer* l) {
  const Context ctx = Context::Background();
  Must(l->db->Write(ctx, [](SqlConnection& c) { return c.ExecScript("PRAGMA synchronous = OFF"); }),
       "synchronous");
  int64_t n = 0;
  for (auto _ : state) {
    Must(l->db->WriteTransaction(ctx,
                                 [&](SqlConnection& c) {
                                   return c.Exec("UPDATE page SET v = zeroblob(?) WHERE id = ?",
                                                 kRowBytes - (n % 7), n % options.pages);
                                 }),
         "commit");
    ++n;
  }
  Must(
      l->db->Write(ctx, [](SqlConnection& c) { return c.ExecScript("PRAGMA synchronous = FULL"); }),
      "synchronous");
}

int Run(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (bench::ParseFlag(argv[i], "pages", v)) {
      options.pages = std::max<int64_t>(1, std::atoll(v.c_str()));
    } else if (bench::ParseFlag(argv[i], "dir", v)) {
      options.dir = v;
    } else {
      rest.push_back(argv[i]);
    }
  }
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;

  const std::optional<std::string> run_folder =
      bench::MakeRunFolder(options.dir, "norvalet-vfs-bench");
  if (!run_folder) return 1;
  const std::string root = *run_folder;
  layers.push_back({"adiantum", detail::FileLayer::kAdiantum, root + "/adiantum", nullptr});
  layers.push_back({"plain", detail::FileLayer::kPlainUnix, root + "/plain", nullptr});
  for (Layer& l : layers) {
    fs::create_directories(l.dir);
    l.db = Open(l.dir + "/pages.db", l.layer);
    Fill(*l.db);
  }
  for (Layer& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("cold_page_read/{}", l.name).c_str(), BM_ColdPageRead,
                                 &l)
        ->Unit(benchmark::kMicrosecond);
  }
  for (Layer& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("small_commit/{}", l.name).c_str(), BM_SmallCommit, &l)
        ->Unit(benchmark::kMicrosecond);
  }
  fmt::print("corpus: {} one-page rows per layer; files in {}\n", options.pages, root);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  for (Layer& l : layers) (void)l.db->Lock();
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace
}  // namespace norvalet::store

int main(int argc, char** argv) { return norvalet::store::Run(argc, argv); }
