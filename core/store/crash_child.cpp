// The writer of the crash test: opens the database (key as 64 hex digits on standard input) and
// runs transactions on several threads at once until it is killed, so that a kill lands in
// groups of transactions that share one commit too. Each thread writes its steps to standard
// output as it reaches them: "begin N", "commit N" once N is durable, "checkpoint". It stops by
// itself after a while, or as soon as nobody reads its output.
#include <fmt/format.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/store/crash_workload.h"

namespace norvalet::store::crash {
namespace {

bool Say(const std::string& line) {
  const std::string text = line + "\n";
  return ::write(STDOUT_FILENO, text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

int Run(const char* path) {
  std::string hex;
  if (!std::getline(std::cin, hex)) return 2;
  auto key = HexDecodeFixed<32>(hex);
  if (!key) return 2;

  const Context ctx = Context::Background();
  CrashDatabase db(path);
  if (auto st = db.Unlock(ctx, *key); !st) {
    std::fprintf(stderr, "unlock: %s\n", st.error().c_str());
    return 1;
  }
  auto last = db.Read(ctx, [](SqlConnection& c) -> Result<int64_t> {
    ASSIGN_OR_RETURN(Stmt s, c.Prepare("SELECT coalesce(max(seq), 0) FROM tx"));
    RETURN_IF_ERROR(s.Step());
    return s.Int(0);
  });
  if (!last) {
    std::fprintf(stderr, "read: %s\n", last.error().c_str());
    return 1;
  }

  constexpr int kWriters = 4;
  const auto stop_at = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::atomic<int64_t> next_seq{*last + 1};
  std::atomic<bool> stop{false};
  std::atomic<int> exit_code{0};
  // One writer's loop; the first failure or a reader gone away stops them all.
  auto write = [&] {
    auto end = [&](int code) {
      if (code != 0) exit_code = code;
      stop = true;
    };
    while (!stop && std::chrono::steady_clock::now() < stop_at) {
      const int64_t seq = next_seq++;
      if (!Say(fmt::format("begin {}", seq))) return end(0);
      auto st = db.WriteTransaction(ctx, [&](SqlConnection& c) -> Status {
        const int n = ItemCount(seq);
        RETURN_IF_ERROR(c.Exec("INSERT INTO tx (seq, items) VALUES (?, ?)", seq, n));
        for (int k = 0; k < n; ++k) {
          RETURN_IF_ERROR(
              c.Exec("INSERT INTO item (seq, k, v) VALUES (?, ?, ?)", seq, k, Payload(seq, k)));
        }
        RETURN_IF_ERROR(c.Exec("INSERT INTO churn (v) VALUES (?)", Payload(-seq, 0)));
        return c.Exec("DELETE FROM churn WHERE id IN (SELECT id FROM churn ORDER BY id LIMIT ?)",
                      static_cast<int64_t>(Mix(seq) % 2));
      });
      if (!st) {
        std::fprintf(stderr, "transaction %lld: %s\n", static_cast<long long>(seq),
                     st.error().c_str());
        return end(1);
      }
      if (!Say(fmt::format("commit {}", seq))) return end(0);
      if (seq % 5 == 0) {
        if (!Say("checkpoint")) return end(0);
        const char* sql =
            seq % 3 == 0 ? "PRAGMA wal_checkpoint(TRUNCATE)" : "PRAGMA wal_checkpoint";
        if (auto cp = db.Write(ctx, [&](SqlConnection& c) { return c.ExecScript(sql); }); !cp) {
          std::fprintf(stderr, "checkpoint: %s\n", cp.error().c_str());
          return end(1);
        }
      }
    }
  };
  std::vector<std::thread> writers;
  for (int i = 0; i < kWriters; ++i) writers.emplace_back(write);
  for (std::thread& t : writers) t.join();
  return exit_code;
}

}  // namespace
}  // namespace norvalet::store::crash

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s DATABASE\n", argv[0]);
    return 2;
  }
  // A reader that went away ends this process through a failed write, not a signal.
  ::signal(SIGPIPE, SIG_IGN);
  return norvalet::store::crash::Run(argv[1]);
}
