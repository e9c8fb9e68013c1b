// The history archive of a large account: export and import of 100,000 messages, 20,000
// attachments and 1,000 contacts, each beside the floor of the same work without the archive's
// own steps, printed as ratios at the end.
//
//   export        ExportHistoryArchive of the whole account (no window, favorites included)
//   export_floor  the same rows read in one read transaction, every column touched, plus raw
//                 DEFLATE (default level) of the archive's decompressed body held in memory
//   import        ImportHistoryArchive of that archive into an empty store, while a probe
//                 writer tries a one-statement write transaction every 5 ms: its longest wait
//                 is how long the import holds the writer
//   import_floor  raw INFLATE of the archive's compressed part plus the same rows inserted into
//                 an empty store by the set-up's own batched inserts (prepared statements, one
//                 transaction)
//   import_long_line  an archive of a few hundred KiB whose one row inflates to 256 MiB: the
//                 import skips it without holding it
//
// Peak resident memory (VmHWM) is reset before each run (/proc/self/clear_refs), so each
// figure's peak is its own; peak_growth_mib is that peak less the resident size at the start.
//
// Flags of our own (before Google Benchmark's): --dir=PATH for the database files (default: the
// system temporary folder).
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <zlib.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/common/corpus.h"
#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "core/base/clock.h"
#include "core/base/codec.h"
#include "core/base/context.h"
#include "core/session/history_export.h"
#include "core/session/history_import.h"
#include "core/store/store.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using bench::Corpus;
using bench::MakeId;
using bench::Must;

constexpr int kMessages = 100'000;
constexpr int kAttachments = 20'000;
constexpr int kContacts = 1'000;
constexpr int kGroups = 20;
constexpr int kFavorites = 500;
constexpr int64_t kBase = 1'700'000'000'000;

fs::path run_dir;
int store_serial = 0;

std::unique_ptr<store::Store> NewStore() {
  const fs::path path = run_dir / fmt::format("store-{}.db", store_serial++);
  auto s = Must(store::Store::New(path.string()), "store");
  Key32 key;
  key.fill(0x42);
  Must(s->Unlock(Context::Background(), key), "unlock");
  return s;
}

// The account: contacts, their direct conversations and some groups, messages spread over
// them one minute apart, every fifth with an attachment, favorites and group rows. One
// transaction of prepared statements: the import's floor reuses it as the store's batched insert.
Status Seed(store::Store& s) {
  return s.WriteTransaction(Context::Background(), [](store::SqlConnection& c) -> Status {
    Corpus corpus;
    const Bytes key32(32, 7);
    for (int i = 0; i < kContacts; ++i) {
      RETURN_IF_ERROR(
          c.Exec("INSERT INTO contact (userID, username, ikSigPub, ikDhPub, "
                 "pinnedAt, verified, note) VALUES (?, ?, ?, ?, ?, ?, ?)",
                 MakeId(0x20, i), fmt::format("user{}", i), key32, key32, kBase + i, i % 3 == 0,
                 i % 4 == 0 ? std::optional<std::string>(corpus.Body()) : std::nullopt));
    }
    const int conversations = kContacts + kGroups;
    for (int i = 0; i < conversations; ++i) {
      const bool group = i >= kContacts;
      RETURN_IF_ERROR(
          c.Exec("INSERT INTO conversation (convID, kind, peerUserID, title, "
                 "pinned, lastActivityAt) VALUES (?, ?, ?, ?, ?, ?)",
                 MakeId(0x30, i), group ? 1 : 0,
                 group ? std::nullopt : std::optional<ID16>(MakeId(0x20, i)),
                 fmt::format("title{}", i), i % 50 == 0, kBase + i));
    }
    const int every = kMessages / kAttachments;
    for (int i = 0; i < kMessages; ++i) {
      const ID16 conv = MakeId(0x30, static_cast<uint64_t>(i % conversations));
      const int64_t at = kBase + int64_t{i} * 60'000;
      const bool with_file = i % every == 0;
      RETURN_IF_ERROR(
          c.Exec("INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, "
                 "envID, sentAt, receivedAt, kind, body, state, outgoing) VALUES "
                 "(?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                 MakeId(0x10, i), conv, MakeId(0x20, i % kContacts), MakeId(0x21, 1), i + 1, at,
                 at + 5, with_file ? "file" : "text", corpus.Body(), 2, i % 2 == 0));
      if (!with_file) continue;
      RETURN_IF_ERROR(
          c.Exec("INSERT INTO attachment (blobID, msgID, convID, name, mime, size, "
                 "chunks, chunkSize, state, updatedAt) VALUES (?, ?, ?, ?, ?, ?, ?, "
                 "?, ?, ?)",
                 MakeId(0x40, i), MakeId(0x10, i), conv, fmt::format("file{}.pdf", i),
                 "application/pdf", 100'000 + i, 1, 1 << 20, 2, at));
    }
    for (int i = 0; i < kFavorites; ++i) {
      RETURN_IF_ERROR(
          c.Exec("INSERT INTO favorite (favID, kind, title, body, createdAt, "
                 "updatedAt) VALUES (?, ?, ?, ?, ?, ?)",
                 MakeId(0x50, i), i % 5 == 0 ? "video" : "text", fmt::format("fav{}", i),
                 corpus.Body(), kBase + i, kBase + i));
    }
    for (int g = 0; g < kGroups; ++g) {
      const ID16 conv = MakeId(0x30, static_cast<uint64_t>(kContacts + g));
      RETURN_IF_ERROR(
          c.Exec("INSERT INTO groupOp (convID, epoch, bytes, verifiedAt) VALUES "
                 "(?, ?, ?, ?)",
                 conv, 1, Bytes(200, static_cast<uint8_t>(g)), kBase));
      for (int m = 0; m < 10; ++m) {
        RETURN_IF_ERROR(
            c.Exec("INSERT INTO groupMember (convID, userID, joinedEpoch, isAdmin) "
                   "VALUES (?, ?, ?, ?)",
                   conv, MakeId(0x20, g * 10 + m), 1, m == 0));
      }
    }
    return Ok();
  });
}

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// zlib with window bits -15, one call each way, from and into memory.
std::string Deflate(std::string_view in) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, in.size()), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

// Inflates in 64 KiB pieces, as the import does, and answers the decompressed size.
size_t Inflate(std::string_view in, std::string* keep = nullptr) {
  z_stream z{};
  inflateInit2(&z, -15);
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  z.avail_in = static_cast<uInt>(in.size());
  std::vector<char> buf(64 << 10);
  size_t total = 0;
  int rc = Z_OK;
  while (rc == Z_OK) {
    z.next_out = reinterpret_cast<Bytef*>(buf.data());
    z.avail_out = static_cast<uInt>(buf.size());
    rc = inflate(&z, Z_NO_FLUSH);
    const size_t n = buf.size() - z.avail_out;
    if (keep) keep->append(buf.data(), n);
    total += n;
  }
  inflateEnd(&z);
  return total;
}

double StatusMib(std::string_view field) {
  std::ifstream in("/proc/self/status");
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(field)) return std::stod(line.substr(field.size())) / 1024.0;
  }
  return 0;
}
// Starts a fresh peak at the resident size of now; answers that size.
double ResetPeak() {
  std::ofstream("/proc/self/clear_refs") << "5";
  return StatusMib("VmRSS:");
}

// Built once: the seeded account, its archive, and the archive's parts.
struct Fixture {
  std::unique_ptr<store::Store> source;
  fs::path archive;
  HistoryStats stats;
  int64_t rows = 0;
  std::string compressed;  // the archive after its metadata line
  std::string body;        // decompressed
};

Fixture& Shared() {
  static Fixture* f = [] {
    auto* fx = new Fixture;
    fx->source = NewStore();
    const auto started = std::chrono::steady_clock::now();
    Must(Seed(*fx->source), "seed");
    fx->archive = run_dir / "archive";
    SystemClock clock;
    fx->stats = Must(ExportHistoryArchive(Context::Background(), *fx->source, clock, fx->archive,
                                          std::nullopt, true),
                     "export");
    const std::string bytes = ReadAll(fx->archive);
    fx->compressed = bytes.substr(bytes.find('\n') + 1);
    Inflate(fx->compressed, &fx->body);
    fx->rows = std::count(fx->body.begin(), fx->body.end(), '\n');
    fmt::print(stderr, "set-up: {} rows, archive {:.1f} MiB (body {:.1f} MiB) in {:.1f} s\n",
               fx->rows, bytes.size() / 1048576.0, fx->body.size() / 1048576.0,
               std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
    return fx;
  }();
  return *f;
}

void Report(benchmark::State& state, int64_t rows, double rss_start) {
  state.counters["rows_per_s"] =
      benchmark::Counter(static_cast<double>(rows), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["peak_rss_mib"] = StatusMib("VmHWM:");
  state.counters["peak_growth_mib"] = StatusMib("VmHWM:") - rss_start;
}

void BM_Export(benchmark::State& state) {
  Fixture& f = Shared();
  SystemClock clock;
  const fs::path out = run_dir / "export";
  const double rss = ResetPeak();
  for (auto _ : state) {
    Must(ExportHistoryArchive(Context::Background(), *f.source, clock, out, std::nullopt, true),
         "export");
  }
  Report(state, f.rows, rss);
  state.counters["archive_mib"] = static_cast<double>(fs::file_size(out)) / 1048576.0;
  fs::remove(out);
}

// Every column of every row of the nine tables, read in one read transaction.
Status ReadAllRows(store::Store& s) {
  static constexpr std::string_view kTables[] = {"contact",      "conversation", "message",
                                                 "groupOp",      "groupMember",  "momentEpochKey",
                                                 "profileAsset", "attachment",   "favorite"};
  return s.ReadTransaction(Context::Background(), [](store::SqlConnection& c) -> Status {
    size_t touched = 0;
    for (std::string_view t : kTables) {
      ASSIGN_OR_RETURN(store::Stmt st, c.Prepare(fmt::format("SELECT * FROM {}", t)));
      for (;;) {
        ASSIGN_OR_RETURN(bool row, st.Step());
        if (!row) break;
        for (int i = 0, n = st.ColumnCount(); i < n; ++i) {
          if (!st.IsNull(i)) touched += st.Text(i).size();
        }
      }
    }
    benchmark::DoNotOptimize(touched);
    return Ok();
  });
}

void BM_ExportFloor(benchmark::State& state) {
  Fixture& f = Shared();
  const double rss = ResetPeak();
  for (auto _ : state) {
    Must(ReadAllRows(*f.source), "read");
    benchmark::DoNotOptimize(Deflate(f.body).size());
  }
  Report(state, f.rows, rss);
}

void BM_Import(benchmark::State& state) {
  Fixture& f = Shared();
  double longest_wait_ms = 0;
  double rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = NewStore();
    rss = ResetPeak();
    std::atomic<bool> done{false};
    std::thread probe([&] {
      while (!done.load()) {
        const auto asked = std::chrono::steady_clock::now();
        Must(target->WriteTransaction(
                 Context::Background(),
                 [](store::SqlConnection& c) -> Status { return c.ExecScript("SELECT 1"); }),
             "probe");
        longest_wait_ms = std::max(longest_wait_ms, std::chrono::duration<double, std::milli>(
                                                        std::chrono::steady_clock::now() - asked)
                                                        .count());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
    });
    state.ResumeTiming();
    auto stats = Must(ImportHistoryArchive(Context::Background(), *target, f.archive), "import");
    state.PauseTiming();
    done = true;
    probe.join();
    if (stats.messages != f.stats.messages) std::exit(1);
    Must(target->Lock(), "lock");
    state.ResumeTiming();
  }
  Report(state, f.rows, rss);
  state.counters["writer_held_ms"] = longest_wait_ms;
}

void BM_ImportFloor(benchmark::State& state) {
  Fixture& f = Shared();
  double rss = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto target = NewStore();
    rss = ResetPeak();
    state.ResumeTiming();
    benchmark::DoNotOptimize(Inflate(f.compressed));
    Must(Seed(*target), "seed");
    state.PauseTiming();
    Must(target->Lock(), "lock");
    state.ResumeTiming();
  }
  Report(state, f.rows, rss);
}

void BM_ImportLongLine(benchmark::State& state) {
  const fs::path path = run_dir / "long.archive";
  {
    std::string line = "{\"t\":\"contact\",\"note\":\"" + std::string(256 << 20, 'x') + "\"}\n";
    std::ofstream(path, std::ios::binary)
        << HistoryMetaLine(HistoryStats{}, kBase) << Deflate(line);
  }
  auto target = NewStore();
  const double rss = ResetPeak();
  for (auto _ : state) {
    auto stats = Must(ImportHistoryArchive(Context::Background(), *target, path), "import");
    if (stats.skipped_lines != 1) std::exit(1);
  }
  state.counters["archive_kib"] = static_cast<double>(fs::file_size(path)) / 1024.0;
  state.counters["peak_growth_mib"] = StatusMib("VmHWM:") - rss;
}

BENCHMARK(BM_Export)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ExportFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_Import)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportFloor)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ImportLongLine)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) {
  using namespace norvalet;
  using namespace norvalet::session;
  std::string dir;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string_view a = argv[i];
    if (a.starts_with("--dir=")) {
      dir = std::string(a.substr(6));
    } else {
      rest.push_back(argv[i]);
    }
  }
  const fs::path base = dir.empty() ? fs::temp_directory_path() : fs::path(dir);
  std::string tmpl = (base / "norvalet-history-bench-XXXXXX").string();
  if (!::mkdtemp(tmpl.data())) return 1;
  run_dir = tmpl;
  int rest_argc = static_cast<int>(rest.size());
  benchmark::Initialize(&rest_argc, rest.data());
  if (benchmark::ReportUnrecognizedArguments(rest_argc, rest.data())) return 1;
  bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto seconds = [&](const char* name) { return reporter.Seconds(name); };
  bench::PrintRatios({
      {"export / (read + deflate)", seconds("BM_Export/iterations:3/real_time"),
       seconds("BM_ExportFloor/iterations:3/real_time"), false, "at most 1.5"},
      {"import / (inflate + batched inserts)", seconds("BM_Import/iterations:1/real_time"),
       seconds("BM_ImportFloor/iterations:1/real_time"), false, "at most 2"},
  });
  std::error_code ec;
  fs::remove_all(run_dir, ec);
  return 0;
}
