#include "core/rpc/offline_core_test_util.h"

#include <cstdio>
#include <cstdlib>

#include "core/base/bytes.h"
#include "core/store/store.h"

namespace norvalet::rpc::testing {
namespace {

// Nothing listens on port 1 of the loopback address: every request fails at connect.
constexpr const char* kDeadServer = "http://127.0.0.1:1";

[[noreturn]] void Abort(const char* what, const Error& err) {
  std::fprintf(stderr, "offline core: %s: %s\n", what, err.Text().c_str());
  std::abort();
}

}  // namespace

void StoreSearchTexts(store::Store& st, const std::vector<std::string>& texts) {
  ID16 conv{};
  conv[0] = 0x5e;
  const Status stored =
      st.WriteTransaction(Context::Background(), [&](store::SqlConnection& c) -> Status {
        RETURN_IF_ERROR(c.Exec(
            "INSERT OR IGNORE INTO conversation (convID, kind, lastActivityAt) VALUES (?, 0, 1)",
            conv));
        for (size_t i = 0; i < texts.size(); ++i) {
          ID16 id{};
          id[0] = 0x5f;
          id[14] = static_cast<uint8_t>(i >> 8);
          id[15] = static_cast<uint8_t>(i);
          const auto at = static_cast<int64_t>(1000000 - i);
          RETURN_IF_ERROR(
              c.Exec("INSERT INTO message (msgID, convID, senderUserID, senderDeviceID, sentAt, "
                     "receivedAt, kind, body, state, outgoing) "
                     "VALUES (?1, ?2, ?1, ?1, ?3, ?3, 'text', ?4, 0, 0)",
                     id, conv, at, texts[i]));
          RETURN_IF_ERROR(c.Exec(
              "INSERT INTO favorite (favID, kind, title, body, tags, createdAt, updatedAt) "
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

OfflineCore::OfflineCore(std::string_view name)
    : dir_(std::string(name)), server_([](std::string_view) -> Status { return Ok(); }) {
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

OfflineCore::~OfflineCore() { session_->Close(); }

std::expected<std::string, RpcError> OfflineCore::Call(const Context& ctx,
                                                      std::string_view method,
                                                      const Params& params) {
  return server_.CallSync(ctx, method, params);
}

}  // namespace norvalet::rpc::testing
