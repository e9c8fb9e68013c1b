// The handler tests' view of one device: its session's handlers registered on a server of its
// own, called the way a request would call them.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "core/rpc/handlers_attachments.h"
#include "core/rpc/handlers_messages.h"
#include "core/rpc/handlers_session.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/session_test_util.h"
#include "core/store/sync_payload.h"
#include "core/store/sync_state.h"

namespace norvalet::rpc::testing {

class Host {
 public:
  explicit Host(session::testing::Device& device)
      : server_([](std::string_view) -> Status { return Ok(); }),
        deps_{*device.client, *device.store, device.dir, ""} {
    RegisterSessionHandlers(server_, deps_);
    RegisterMessageHandlers(server_, deps_);
    RegisterAttachmentHandlers(server_, deps_);
  }

  // The result's JSON ({} stands for no result), or the error object.
  std::expected<nlohmann::json, RpcError> Call(
      std::string_view method, const std::optional<nlohmann::json>& params = std::nullopt) {
    const Params p = params ? Params(*params) : Params();
    auto out = server_.CallSync(session::testing::TestContext(), method, p);
    if (!out) return std::unexpected(out.error());
    if (out->empty()) return nlohmann::json::object();
    return nlohmann::json::parse(*out);
  }
  // The raw result text of a call that must succeed.
  std::string Text(std::string_view method,
                   const std::optional<nlohmann::json>& params = std::nullopt) {
    const Params p = params ? Params(*params) : Params();
    auto out = server_.CallSync(session::testing::TestContext(), method, p);
    EXPECT_TRUE(out.has_value()) << method << ": " << (out ? "" : out.error().Text());
    return out ? *out : std::string();
  }

  Server& server() { return server_; }

 private:
  Server server_;
  HostDeps deps_;
};

// A text in capitals: the ids that requests may spell in either case.
// One change a sync wrapper handed to its stager.
struct StagedChange {
  store::SyncDomain domain;
  ID16 item;
  store::SyncPayload change;
};

inline std::string Upper(std::string s) {
  for (char& ch : s) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  return s;
}

// {"ok": true}, named so that it fits in a test macro.
inline const nlohmann::json& OkAnswer() {
  static const nlohmann::json ok = {{"ok", true}};
  return ok;
}

// The error a call answered; a call that succeeded fails the test.
inline RpcError ErrorOf(const std::expected<nlohmann::json, RpcError>& r) {
  EXPECT_FALSE(r.has_value()) << "answered " << (r ? r->dump() : "");
  return r ? RpcError{} : r.error();
}

}  // namespace norvalet::rpc::testing
