// What page encryption costs the message table: the same work on the same file system, once
// through the encrypting file layer and once on SQLite's plain unix layer, with the ratio
// encrypted / plain printed per figure at the end.
//
// Flags of our own (before Google Benchmark's):
//   --messages=N  messages of the corpus the scans and searches run over (default 100000),
//                 stored in batched transactions of 1000
//   --single=N    InsertMessage calls of one transaction each (default 5000: each commit
//                 waits for one fsync of the write-ahead log, so 100000 takes minutes)
//   --dir=PATH    where the database files go (default: the system temporary folder)
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench/common/corpus.h"
#include "bench/common/must.h"
#include "bench/store/bench_flags.h"
#include "bench/store/bench_support.h"
#include "core/base/context.h"
#include "core/store/conversations.h"
#include "core/store/messages.h"
#include "core/store/schema.h"

namespace norvalet::store {
namespace {

namespace fs = std::filesystem;

constexpr int kConversations = 10;
constexpr int kBatch = 1000;
constexpr int kPage = 100;
constexpr int kSearchLimit = 50;
// A trigram that lands in a few percent of the bodies, and a pair (one Chinese word) for LIKE.
constexpr std::string_view kFtsQuery = "ram";
constexpr std::string_view kLikeQuery = "天气";

struct Options {
  int64_t messages = 100000;
  int64_t single = 5000;
  std::string dir;
};
Options options;

using ::norvalet::bench::Corpus;
using ::norvalet::bench::MakeId;
using ::norvalet::bench::Must;

// The tables the benchmark drives, over a handle of either file layer.
class Tables : public ConversationTable, public MessageTable {
 public:
  explicit Tables(Database& db) : ConversationTable(db), MessageTable(db) {}
};

store::Message MakeMessage(uint64_t n, const ID16& conv, Corpus& corpus) {
  store::Message m;
  m.msg_id = MakeId(0x10, n);
  m.conv_id = conv;
  m.sender_user_id = MakeId(0x20, 1);
  m.sender_device_id = MakeId(0x21, 1);
  m.env_id = static_cast<int64_t>(n + 1);
  m.sent_at = 1'700'000'000'000 + static_cast<int64_t>(n) * 1000;
  m.received_at = m.sent_at + 5;
  m.kind = "text";
  m.body = corpus.Body();
  m.state = MessageState::kDelivered;
  m.verified = true;
  return m;
}

// One database per layer and purpose, in a folder of its own under the chosen directory.
struct Handle {
  std::unique_ptr<Database> db;
  std::unique_ptr<Tables> tables;
};

Handle Open(const std::string& path, detail::FileLayer layer) {
  Handle h;
  h.db = Must(bench::NewDatabaseForBenchmark(path, SchemaMigrations(), layer), "open");
  Key32 key;
  for (size_t i = 0; i < key.size(); ++i) key[i] = static_cast<uint8_t>(0x40 + i);
  Must(h.db->Unlock(Context::Background(), key), "unlock");
  h.tables = std::make_unique<Tables>(*h.db);
  return h;
}

ID16 Conv(int i) { return MakeId(0x30, static_cast<uint64_t>(i)); }

void AddConversations(Tables& t, int count) {
  for (int i = 0; i < count; ++i) {
    store::Conversation c;
    c.conv_id = Conv(i);
    Must(t.UpsertConversation(Context::Background(), c), "conversation");
  }
}

struct LayerState {
  const char* name;
  detail::FileLayer layer;
  std::string dir;
  Handle corpus;  // the database the scans and searches read
};
std::vector<LayerState> layers;

void BM_InsertSingle(benchmark::State& state, LayerState* l) {
  for (auto _ : state) {
    Handle h = Open(l->dir + "/single.db", l->layer);
    AddConversations(*h.tables, 1);
    Corpus corpus;
    const Context ctx = Context::Background();
    for (int64_t n = 0; n < options.single; ++n) {
      const store::Message m = MakeMessage(static_cast<uint64_t>(n), Conv(0), corpus);
      Must(h.tables->InsertMessage(ctx, m, m.body, true), "insert");
    }
    state.PauseTiming();
    Must(h.db->Lock(), "lock");
    Must(h.db->DeleteFiles(), "delete");
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * options.single);
}

void BM_InsertBatched(benchmark::State& state, LayerState* l) {
  for (auto _ : state) {
    l->corpus = Open(l->dir + "/corpus.db", l->layer);
    AddConversations(*l->corpus.tables, kConversations);
    Corpus corpus;
    const Context ctx = Context::Background();
    for (int64_t first = 0; first < options.messages; first += kBatch) {
      const int64_t end = std::min<int64_t>(first + kBatch, options.messages);
      Must(l->corpus.db->WriteTransaction(
               ctx,
               [&](SqlConnection& conn) -> Status {
                 for (int64_t n = first; n < end; ++n) {
                   const store::Message m =
                       MakeMessage(static_cast<uint64_t>(n),
                                   Conv(static_cast<int>(n % kConversations)), corpus);
                   ASSIGN_OR_RETURN(bool inserted, detail::InsertMessage(conn, m, m.body, true));
                   (void)inserted;
                 }
                 return Ok();
               }),
           "batch");
    }
  }
  state.SetItemsProcessed(state.iterations() * options.messages);
}

// Pages through one whole conversation, newest first, as the chat view scrolls back.
void BM_ScanConversation(benchmark::State& state, LayerState* l) {
  const Context ctx = Context::Background();
  int64_t rows = 0;
  for (auto _ : state) {
    ChatHistoryCursor cursor{INT64_MAX, ID16{}};
    for (;;) {
      auto page = Must(l->corpus.tables->MessagesBefore(ctx, Conv(0), cursor, kPage), "page");
      if (page.empty()) break;
      rows += static_cast<int64_t>(page.size());
      cursor = {page.back().sent_at, page.back().msg_id};
    }
  }
  state.SetItemsProcessed(rows);
}

void BM_Search(benchmark::State& state, LayerState* l, std::string_view query) {
  const Context ctx = Context::Background();
  for (auto _ : state) {
    auto found =
        Must(l->corpus.tables->SearchMessagesIn(ctx, std::nullopt, query, kSearchLimit), "search");
    benchmark::DoNotOptimize(found);
  }
}

// The reads of a connection whose page cache is small: 2 MiB, on the writer connection (the
// same on both layers), so that most pages come through the file layer again on every pass.
constexpr int kSmallCacheKiB = 2048;
constexpr int kLikeSearches = 200;

template <class Body>
void WithSmallCache(LayerState* l, Body&& body) {
  Must(l->corpus.db->Write(Context::Background(),
                           [&](SqlConnection& c) -> Status {
                             ASSIGN_OR_RETURN(auto before, c.QueryText("PRAGMA cache_size"));
                             RETURN_IF_ERROR(c.ExecScript(
                                 fmt::format("PRAGMA cache_size = -{}", kSmallCacheKiB)));
                             Status st = body(c);
                             RETURN_IF_ERROR(c.ExecScript(
                                 fmt::format("PRAGMA cache_size = {}", before.value_or("-2000"))));
                             return st;
                           }),
       "small cache");
}

// Every message row, bodies included, in table order.
void BM_FullScanSmallCache(benchmark::State& state, LayerState* l) {
  for (auto _ : state) {
    WithSmallCache(l, [](SqlConnection& c) -> Status {
      ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT sum(length(body)) FROM message"));
      ASSIGN_OR_RETURN(bool row, s.Step());
      if (row) benchmark::DoNotOptimize(s.Int(0));
      return Ok();
    });
  }
}

// The LIKE search of SearchMessagesIn over all conversations, kLikeSearches times.
void BM_LikeSearchesSmallCache(benchmark::State& state, LayerState* l) {
  const std::string pattern = fmt::format("%{}%", kLikeQuery);
  for (auto _ : state) {
    WithSmallCache(l, [&](SqlConnection& c) -> Status {
      for (int i = 0; i < kLikeSearches; ++i) {
        ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT m.msgID, m.body FROM message m "
                                           "WHERE m.body LIKE ? ESCAPE '\\' "
                                           "AND m.kind <> 'groupNotice' AND m.recalled = 0 "
                                           "ORDER BY m.sentAt DESC LIMIT ?"));
        s.BindAll(pattern, kSearchLimit);
        RETURN_IF_ERROR(s.Run());
      }
      return Ok();
    });
  }
}

// Collects each run's real and CPU time per iteration next to the console output.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Colour only on a terminal: a reporter of our own does not see --benchmark_color.
  RatioReporter() : ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      // The registered name, without suffixes such as "/iterations:1".
      const std::string& name = r.run_name.function_name;
      times_[name] = r.GetAdjustedRealTime();
      cpu_[name] = r.GetAdjustedCPUTime();
      units_[name] = benchmark::GetTimeUnitString(r.time_unit);
    }
  }

  // Real time, and the CPU time of the thread that ran the figure (a commit's wait for the
  // disk's flush is real time only, so the CPU ratio is the layer's own cost).
  void PrintRatios(const std::vector<std::string>& figures) const {
    fmt::print("\n{:<22} {:>16} {:>16} {:>10} {:>10}\n", "figure", "adiantum", "plain unix",
               "enc/plain", "cpu ratio");
    for (const std::string& f : figures) {
      const auto enc = times_.find(f + "/adiantum");
      const auto plain = times_.find(f + "/plain");
      if (enc == times_.end() || plain == times_.end()) continue;
      const std::string& unit = units_.at(enc->first);
      fmt::print("{:<22} {:>13.3f} {:<2} {:>13.3f} {:<2} {:>10.3f} {:>10.3f}\n", f, enc->second,
                 unit, plain->second, units_.at(plain->first), enc->second / plain->second,
                 cpu_.at(enc->first) / cpu_.at(plain->first));
    }
  }

 private:
  std::map<std::string, double> times_;
  std::map<std::string, double> cpu_;
  std::map<std::string, std::string> units_;
};

int Run(int argc, char** argv) {
  std::vector<char*> rest{argv[0]};
  for (int i = 1; i < argc; ++i) {
    std::string v;
    if (bench::ParseFlag(argv[i], "messages", v)) {
      options.messages = std::max<int64_t>(1, std::atoll(v.c_str()));
    } else if (bench::ParseFlag(argv[i], "single", v)) {
      options.single = std::max<int64_t>(1, std::atoll(v.c_str()));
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
      bench::MakeRunFolder(options.dir, "norvalet-store-bench");
  if (!run_folder) return 1;
  const std::string root = *run_folder;
  layers.push_back({"adiantum", detail::FileLayer::kAdiantum, root + "/adiantum", {}});
  layers.push_back({"plain", detail::FileLayer::kPlainUnix, root + "/plain", {}});
  for (LayerState& l : layers) fs::create_directories(l.dir);

  // Registration order is run order: every figure on both layers before the next figure, and
  // the corpus exists before anything reads it.
  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("insert_single/{}", l.name).c_str(), BM_InsertSingle,
                                 &l)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("insert_batched/{}", l.name).c_str(), BM_InsertBatched,
                                 &l)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
  }
  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("scan_conversation/{}", l.name).c_str(),
                                 BM_ScanConversation, &l)
        ->Unit(benchmark::kMillisecond);
  }
  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("search_fts_3/{}", l.name).c_str(),
                                 [&l](benchmark::State& s) { BM_Search(s, &l, kFtsQuery); })
        ->Unit(benchmark::kMicrosecond);
  }
  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("search_like_2/{}", l.name).c_str(),
                                 [&l](benchmark::State& s) { BM_Search(s, &l, kLikeQuery); })
        ->Unit(benchmark::kMicrosecond);
  }

  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("full_scan_2mib/{}", l.name).c_str(),
                                 BM_FullScanSmallCache, &l)
        ->Unit(benchmark::kMillisecond);
  }
  for (LayerState& l : layers) {
    benchmark::RegisterBenchmark(fmt::format("like_200_2mib/{}", l.name).c_str(),
                                 BM_LikeSearchesSmallCache, &l)
        ->Unit(benchmark::kMillisecond);
  }

  fmt::print(
      "corpus: {} messages in {} conversations; {} single-transaction inserts; files in {}\n",
      options.messages, kConversations, options.single, root);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios(
      {"insert_single", "insert_batched", "scan_conversation", "search_fts_3", "search_like_2",
       "full_scan_2mib", "like_200_2mib"});
  benchmark::Shutdown();

  for (LayerState& l : layers) {
    if (l.corpus.db) (void)l.corpus.db->Lock();
  }
  std::error_code ec;
  fs::remove_all(root, ec);
  return 0;
}

}  // namespace
}  // namespace norvalet::store

int main(int argc, char** argv) { return norvalet::store::Run(argc, argv); }
