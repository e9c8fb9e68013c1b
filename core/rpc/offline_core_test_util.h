// A whole core host for tests, fuzz targets and benchmarks that drive requests without a
// server: the session of a fresh data folder, unlocked, every family of handlers registered,
// and a server address that refuses every connection, so that a request that would reach the
// network ends at once.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/context.h"
#include "core/rpc/decode.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/rpc/startup.h"
#include "testing/support/temp_dir.h"

namespace norvalet::rpc::testing {

// The conversation that StoreSearchTexts puts its messages in, as "chat.history" names it.
inline constexpr std::string_view kSearchConversation = "5e000000000000000000000000000000";

// Stores each text as the body of a message (in kSearchConversation), the body of a favorite and
// the text of a moment post, the three places the search methods look in; the i-th text is the
// i-th newest of each. Aborts when the store refuses.
void StoreSearchTexts(store::Store& st, const std::vector<std::string>& texts);

// The statements the database engine reported as failed ("SQLITE_ERROR", "SQLITE_TOOBIG"): for
// fuzz targets, whose bad input must be refused by the handlers, never by the engine.
// OfflineCore starts the collection, which only works when it comes before the engine's first use.
class EngineFailures {
 public:
  static void Start();
  // What was reported since the last call, one line each.
  static std::string Take();
};

class OfflineCore {
 public:
  // Aborts the program when the core cannot be built: nothing after it could run. A quiet core
  // drops the log records of the whole program (fuzz targets and benchmarks call it thousands of
  // times).
  enum class Log { kKeep, kQuiet };
  explicit OfflineCore(std::string_view name, Log records = Log::kKeep);
  ~OfflineCore();
  OfflineCore(const OfflineCore&) = delete;
  OfflineCore& operator=(const OfflineCore&) = delete;

  // The answer's text, or the error object, as the request's caller gets it.
  std::expected<std::string, RpcError> Call(const Context& ctx, std::string_view method,
                                            const Params& params);

  // Call for fuzz targets: within 20 s, and ends the run when the engine reported a failed
  // statement on the way (bad input is the handlers' to refuse).
  std::expected<std::string, RpcError> CallWithoutEngineFailure(std::string_view method,
                                                                const Params& params);

  Server& server() { return server_; }
  store::Store& store() { return *session_->store; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  testsupport::TempDir dir_;
  std::unique_ptr<CoreSession> session_;
  std::unique_ptr<HostDeps> deps_;
  Server server_;
};

}  // namespace norvalet::rpc::testing
