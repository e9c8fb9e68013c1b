/*
 * Connects the "client.", "session." and "device." requests to the account and connection of one
 * session client. Handlers that need parameters decode and check them before they call the
 * session, and session failures go back through FailTranslated or OkOrTranslated. Registration,
 * restore and the identity request share CurrentIdentity, so they describe an account in the same
 * form. Signing out and wiping share Logout and differ in whether history may be kept.
 */
#include "core/rpc/handlers_session.h"

#include <fmt/format.h>

#include <string>
#include <utility>

#include "core/e2ee/ids.h"
#include "core/rpc/decode.h"
#include "core/session/account.h"
#include "core/session/client.h"
#include "core/session/connection.h"
#include "core/session/errors.h"

namespace norvalet::rpc {
namespace {

struct BuildParams {
  std::string build;
};
void DecodeFields(FieldReader& r, BuildParams& p) { r("build", p.build); }

struct RegisterParams {
  std::string invite_code;
  std::string username;
  std::string server_url;
};
void DecodeFields(FieldReader& r, RegisterParams& p) {
  r("inviteCode", p.invite_code);
  r("username", p.username);
  r("serverUrl", p.server_url);
}

// The defaults hold for a missing key and for a request without parameters: history is kept, and
// the account is not given up without an explicit confirmation.
struct SignOutParams {
  bool preserve_history = true;
  bool confirm_deregister = false;
};
void DecodeFields(FieldReader& r, SignOutParams& p) {
  r("preserveHistory", p.preserve_history);
  r("confirmDeregister", p.confirm_deregister);
}

// Has no choice about history, because a wipe removes it in any case.
struct WipeParams {
  bool confirm_deregister = false;
};
void DecodeFields(FieldReader& r, WipeParams& p) { r("confirmDeregister", p.confirm_deregister); }

struct DeviceSignOutParams {
  std::string device_id;
};
void DecodeFields(FieldReader& r, DeviceSignOutParams& p) { r("deviceId", p.device_id); }

// Holds its own pointer to the identity while the snapshot is built. Without an account the answer
// is the "no identity" error.
Result<Reply> CurrentIdentity(session::Client& c) {
  session::IdentityPtr id = c.Identity();
  if (!id) return FailTranslated(session::kErrNoIdentity);
  return IdentitySnapshot(*id);
}

// The shared steps of "session.signOut" and "session.wipe" after their parameters.
Result<Reply> Logout(const Context& ctx, session::Client& c, bool preserve_history,
                     bool confirm_deregister) {
  // The value on success tells whether the account itself was given up on the server, not just
  // this device signed out; it goes to the caller as "deregistered".
  auto deregistered = c.account().Logout(ctx, preserve_history, confirm_deregister);
  if (!deregistered) return FailTranslated(deregistered.error());
  return Json{{"ok", true}, {"deregistered", *deregistered}};
}

// The policy is the server's to define, but it goes into a frame of ours: anything that is not
// one JSON value would corrupt the line, so it is parsed and written out again.
Result<Reply> PolicyReply(ByteView body) {
  try {
    // Parsing the whole range refuses an empty body and text after the first value, so "{}"
    // followed by a second object on the next line is an error. Writing the value out again also
    // removes line breaks between its tokens.
    return Json::parse(body.begin(), body.end());
  } catch (const nlohmann::json::exception& e) {
    // The exception is turned into an error answer here and does not leave the handler.
    return Fail(Internal(fmt::format("客户端策略不是有效的 JSON: {}", e.what())));
  }
}

}  // namespace

Json IdentitySnapshot(const session::Identity& id) {
  // The conversation ID is derived from the user's own ID given as both sides, so it needs no
  // lookup.
  return {{"userId", Hex(id.UserID)},
          {"deviceId", Hex(id.DeviceID)},
          {"username", id.Username},
          {"fingerprint", id.Fingerprint()},
          {"selfConvId", Hex(e2ee::ConversationID(id.UserID, id.UserID))}};
}

void RegisterSessionHandlers(Server& server, HostDeps& deps) {
  // The handlers capture this client by reference, so it must live as long as they can be called.
  session::Client& c = deps.client;

  server.Handle("client.configure", [&c](const Context&, const Params& params) -> Result<Reply> {
    BuildParams p;
    RETURN_IF_ERROR(Decode(params, p));
    if (p.build.empty()) return Fail(BadRequest("缺少构建号"));
    // The policy request later sends this build to the server, so a caller should configure it
    // first.
    c.SetClientBuild(std::move(p.build));
    return OkReply();
  });
  server.Handle("client.policy", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    auto body = c.account().ClientPolicy(ctx);
    if (!body) return FailTranslated(body.error());
    return PolicyReply(*body);
  });

  server.Handle(
      "session.register", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
        RegisterParams p;
        RETURN_IF_ERROR(Decode(params, p));
        // Only the code and the name are required here. An empty server URL is passed on for
        // Register to deal with.
        if (p.invite_code.empty() || p.username.empty()) {
          return Fail(BadRequest("邀请码与用户名都不能为空"));
        }
        if (Status st = c.account().Register(ctx, p.invite_code, p.username, p.server_url); !st) {
          return FailTranslated(st.error());
        }
        // The identity is read back from the client, so the answer shows what registration put in
        // place.
        return CurrentIdentity(c);
      });
  server.Handle("session.restore", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    // Has three outcomes: an error, true when an account was restored, and false when there is
    // none, which is no error.
    auto restored = c.account().Restore(ctx);
    if (!restored) return FailTranslated(restored.error());
    if (*restored) {
      ASSIGN_OR_RETURN(Reply identity, CurrentIdentity(c));
      return Json{{"registered", true}, {"identity", std::move(*identity)}};
    }
    // Asked only without an account, so that the caller can tell a new device from one that still
    // holds data of an earlier account.
    auto preserved = c.account().HasPreservedAccountData(ctx);
    if (!preserved) return FailTranslated(preserved.error());
    return Json{{"registered", false}, {"hasPreservedData", *preserved}};
  });
  server.Handle("session.login", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    return OkOrTranslated(c.account().Login(ctx));
  });
  server.Handle("session.connect", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    return OkOrTranslated(c.connection().Connect(ctx));
  });
  server.Handle("session.disconnect", [&c](const Context&, const Params&) -> Result<Reply> {
    // Returns nothing to check, so the answer is a success even when there was no connection.
    c.connection().Disconnect();
    return OkReply();
  });
  server.Handle("session.wake", [&c](const Context&, const Params&) -> Result<Reply> {
    c.connection().WakeConnection();
    return OkReply();
  });
  server.Handle("session.identity", [&c](const Context&, const Params&) -> Result<Reply> {
    return CurrentIdentity(c);
  });
  server.Handle("session.signOut", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    SignOutParams p;
    // Decode refuses a request without parameters, so it is skipped for one and the defaults
    // stand.
    if (!params.empty()) RETURN_IF_ERROR(Decode(params, p));
    return Logout(ctx, c, p.preserve_history, p.confirm_deregister);
  });
  server.Handle("session.wipe", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    WipeParams p;
    if (!params.empty()) RETURN_IF_ERROR(Decode(params, p));
    // The constant false is what makes this a wipe; an unconfirmed one can still be refused like a
    // sign-out.
    return Logout(ctx, c, /*preserve_history=*/false, p.confirm_deregister);
  });
  server.Handle("session.clearLocal", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    return OkOrTranslated(c.account().ClearLocalData(ctx));
  });

  server.Handle("device.list", [&c](const Context& ctx, const Params&) -> Result<Reply> {
    auto devices = c.account().LinkedDevices(ctx);
    if (!devices) return FailTranslated(devices.error());
    // Starts as an array so that an empty list is written as [] and not as null.
    Json list = Json::array();
    for (const transport::OwnDeviceDTO& d : *devices) {
      list.push_back({{"deviceId", d.device_id},
                      {"platform", d.platform},
                      {"createdAt", d.created_at},
                      {"lastSeenAt", d.last_seen_at},
                      {"online", d.online},
                      {"current", d.current}});
    }
    return Json{{"devices", std::move(list)}};
  });
  server.Handle("device.signOut", [&c](const Context& ctx, const Params& params) -> Result<Reply> {
    DeviceSignOutParams p;
    RETURN_IF_ERROR(Decode(params, p));
    // Refuses an ID that is not 32 hex digits before the server is asked to sign a device out.
    ASSIGN_OR_RETURN(ID16 device, ParseID(p.device_id, "deviceId"));
    return OkOrTranslated(c.account().SignOutDevice(ctx, device));
  });
}

}  // namespace norvalet::rpc
