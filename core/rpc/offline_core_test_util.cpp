/*
 * Builds a whole core in the constructor, where the order matters: the engine's log hook comes
 * before the session, the store is unlocked before any handler is registered, and the handlers get
 * dependencies taken from that session. Requests then run through Call. CallWithoutEngineFailure
 * puts one between two takes of a buffer that SQLite's log callback fills. That buffer belongs to
 * the process, so a statement failing on another thread, or in another core, counts against the
 * call under way.
 */
#include "core/rpc/offline_core_test_util.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "core/base/bytes.h"
#include "core/base/fuzz_check.h"
#include "core/base/log.h"
#include "core/store/store.h"

namespace norvalet::rpc::testing {
namespace {

// Nothing listens on port 1 of the loopback address: every request fails at connect.
constexpr const char* kDeadServer = "http://127.0.0.1:1";

[[noreturn]] void Abort(const char* what, const Error& err) {
  std::fprintf(stderr, "offline core: %s: %s\n", what, err.Text().c_str());
  std::abort();
}

std::mutex g_failures_mu;
std::string g_failures;

// The low byte of a SQLite code is its primary code, so the mask also catches extended ones: 257 &
// 0xff is 1, SQLITE_ERROR. Other codes, such as a busy database, are dropped. The callback can run
// on whichever thread uses the engine, hence the lock, and it must not call SQLite itself.
void OnEngineLog(void*, int code, const char* message) {
  if ((code & 0xff) != SQLITE_ERROR && (code & 0xff) != SQLITE_TOOBIG) return;
  std::lock_guard lock(g_failures_mu);
  g_failures += message;
  g_failures += '\n';
}

}  // namespace

void EngineFailures::Start() {
  // Refused once the engine runs; the collection then stays off.
  sqlite3_config(SQLITE_CONFIG_LOG, &OnEngineLog, nullptr);
}

std::string EngineFailures::Take() {
  std::lock_guard lock(g_failures_mu);
  return std::exchange(g_failures, std::string());
}

void StoreSearchTexts(store::Store& st, const std::vector<std::string>& texts) {
  // 0x5e and fifteen zero bytes are what kSearchConversation spells in hex, so the two must change
  // together.
  ID16 conv{};
  conv[0] = 0x5e;
  const Status stored =
      st.WriteTransaction(Context::Background(), [&](store::SqlConnection& c) -> Status {
        RETURN_IF_ERROR(c.Exec(
            "INSERT OR IGNORE INTO conversation (convID, kind, lastActivityAt) VALUES (?, 0, 1)",
            conv));
        for (size_t i = 0; i < texts.size(); ++i) {
          // The index sits in the last two bytes, high byte first: 258 gives 1 and 2. Ids stay
          // distinct for up to 65536 texts, and one id serves all three tables.
          ID16 id{};
          id[0] = 0x5f;
          id[14] = static_cast<uint8_t>(i >> 8);
          id[15] = static_cast<uint8_t>(i);
          // Times fall as the index rises, 1000000 for the first text and 999999 for the second,
          // which makes the first the newest.
          const auto at = static_cast<int64_t>(1000000 - i);
          RETURN_IF_ERROR(
              c.Exec("INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, "
                     "receivedAt, kind, body, state, outgoing) "
                     "VALUES (?1, ?2, ?1, ?1, ?3, ?3, 'text', ?4, 0, 0)",
                     id, conv, at, texts[i]));
          RETURN_IF_ERROR(
              c.Exec("INSERT INTO favorite (favID, kind, title, body, tags, createdAt, updatedAt) "
                     "VALUES (?1, 'note', '', ?2, '[]', ?3, ?3)",
                     id, texts[i], at));
          RETURN_IF_ERROR(
              c.Exec("INSERT INTO momentPost (postID, authorUserID, epochID, createdAt, text, "
                     "fetchedAt) VALUES (?1, ?1, 1, ?2, ?3, ?2)",
                     id, at, texts[i]));
        }
        return Ok();
      });
  if (!stored) Abort("store texts", stored.error());
}

OfflineCore::OfflineCore(std::string_view name, Log records)
    : dir_(std::string(name)), server_([](std::string_view) -> Status { return Ok(); }) {
  EngineFailures::Start();
  if (records == Log::kQuiet) log::SetSink([](std::string_view) {});
  const paths::Environment env{.data_dir = dir_.string(), .xdg_config_home = dir_.string()};
  auto built = BuildSession(env, kDeadServer);
  if (!built) Abort("build", built.error());
  session_ = std::move(*built);
  // Open, so that the handlers reach their queries.
  const std::vector<uint8_t> key(32, 0x5a);
  if (auto st = session_->store->Unlock(Context::Background(), key); !st) {
    Abort("unlock", st.error());
  }
  deps_ = std::make_unique<HostDeps>(
      HostDeps{*session_->client, *session_->store, dir_.path(), kDeadServer});
  RegisterCoreMethods(server_, {dir_.path(), kDeadServer});
  RegisterHandlers(server_, *deps_);
}

// Closes the session while every member still exists. The members then go in reverse order of
// declaration: the server with its handlers, their dependencies, the session, and last the folder
// it worked in.
OfflineCore::~OfflineCore() { session_->Close(); }

std::expected<std::string, RpcError> OfflineCore::Call(const Context& ctx, std::string_view method,
                                                       const Params& params) {
  return server_.CallSync(ctx, method, params);
}

std::expected<std::string, RpcError> OfflineCore::CallWithoutEngineFailure(std::string_view method,
                                                                           const Params& params) {
  (void)EngineFailures::Take();
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::seconds(20));
  auto answer = Call(ctx, method, params);
  cancel();
  const std::string failures = EngineFailures::Take();
  // Printed before the check, which ends the run and would otherwise leave no trace of the method
  // or the statements.
  if (!failures.empty()) {
    std::fprintf(stderr, "%.*s answered %s after\n%s", static_cast<int>(method.size()),
                 method.data(), answer ? "a result" : answer.error().Text().c_str(),
                 failures.c_str());
  }
  NORVALET_FUZZ_CHECK(failures.empty());
  return answer;
}

}  // namespace norvalet::rpc::testing
