/*
 * Checks Translate by building error chains by hand and comparing the resulting RpcError with the
 * expected one. Server failures pass through the REST client's own error constructors, so the
 * table covers the join between the two layers as well as the rules. Several rows put two
 * recognisable errors, or two conflicting signals, into one error to pin down which one wins.
 */
#include "core/rpc/translate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/store/contacts.h"
#include "core/store/database.h"
#include "core/transport/rest_client.h"

namespace norvalet::rpc {
namespace {

// The code is spliced into the JSON unescaped, so pass plain identifiers without quotes or
// backslashes.
Error ServerReply(int status, std::string_view code) {
  const std::string body =
      R"({"error":{"code":")" + std::string(code) + R"(","message":"服务端说明"},"message":""})";
  return transport::HTTPError(status, Bytes(body.begin(), body.end()));
}

// Dereferences the detail directly, so err must carry a ServerError. Called on the unwrapped
// error, it gives the text without outer context: the "no answer" row wraps refused in "发送" but
// expects a message without that prefix.
std::string ServerText(const Error& err) { return err.Detail<transport::ServerError>()->Text(); }

TEST(TranslateTest, Table) {
  const Error revoked = ServerReply(401, "device_revoked");
  const Error unauthorized = ServerReply(401, "bad_token");
  const Error forbidden = ServerReply(403, "forbidden");
  const Error missing = ServerReply(404, "not_found");
  const Error conflict = ServerReply(409, "rev_stale");
  const Error limited = ServerReply(429, "slow_down");
  const Error failing = ServerReply(503, "unavailable");
  const Error server_500 = ServerReply(500, "boom");
  const Error refused = transport::TransportError(Error("connection refused"));
  // Status and TLS flag are both set on purpose: 503 alone gives "internal", as the "503" row
  // shows, so getting "tls" proves the flag is looked at before the status.
  transport::ServerError tls_detail;
  tls_detail.status = 503;
  tls_detail.tls = true;
  const Error tls = tls_detail.ToError();
  const Error attachment_missing = NotFound("附件不存在").ToError();

  struct Case {
    std::string name;
    Error err;
    RpcError want;
  };
  const std::vector<Case> cases = {
      {"rpc error under two layers",
       Wrap("读附件", Wrap("会话", attachment_missing)),
       {"not_found", "附件不存在"}},
      {"rpc error wins over a locked store",
       Join(BadRequest("参数不对").ToError(), Error(store::kErrLocked)),
       {"bad_request", "参数不对"}},
      {"locked store", Wrap("读会话", Error(store::kErrLocked)), {"no_identity", "本机尚未登录"}},
      {"locked store wins over a server error",
       Join(refused, Error(store::kErrLocked)),
       {"no_identity", "本机尚未登录"}},
      {"device revoked", Wrap("登录失败", revoked), {"device_revoked", "本机已在其它设备上被移除"}},
      {"401 for another reason", unauthorized, {"unauthorized", ServerText(unauthorized)}},
      {"403", forbidden, {"bad_request", ServerText(forbidden)}},
      {"404", missing, {"not_found", ServerText(missing)}},
      {"409", conflict, {"conflict", ServerText(conflict)}},
      {"429", limited, {"rate_limited", ServerText(limited), true}},
      {"500", server_500, {"internal", ServerText(server_500), true}},
      {"503", failing, {"internal", ServerText(failing), true}},
      {"no answer", Wrap("发送", refused), {"network", ServerText(refused), true}},
      {"tls with a status", tls, {"tls", ServerText(tls), true}},
      {"plain error", Wrap("外层", Error("内层")), {"internal", "外层: 内层"}},
      {"contact not found is not mapped",
       Error(store::kErrContactNotFound),
       {"internal", "联系人不存在"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Translate(c.err), c.want);
  }
}

TEST(TranslateTest, ServerMessageIsTheServerErrorsOwnText) {
  // The outer "同步" must not show up in the message, while the "plain error" row above keeps its
  // wrapper's text.
  const Error err = Wrap("同步", ServerReply(409, "rev_stale"));
  const RpcError e = Translate(err);
  EXPECT_EQ(e.msg, "http: 409 rev_stale 服务端说明");
  EXPECT_EQ(e.Text(), "conflict: http: 409 rev_stale 服务端说明");
}

}  // namespace
}  // namespace norvalet::rpc
