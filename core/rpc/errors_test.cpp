#include "core/rpc/errors.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/store/contacts.h"
#include "core/store/database.h"
#include "core/transport/rest_client.h"

namespace norvalet::rpc {
namespace {

Error ServerReply(int status, std::string_view code) {
  const std::string body =
      R"({"error":{"code":")" + std::string(code) + R"(","message":"服务端说明"},"message":""})";
  return transport::HTTPError(status, Bytes(body.begin(), body.end()));
}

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
  const Error err = Wrap("同步", ServerReply(409, "rev_stale"));
  const RpcError e = Translate(err);
  EXPECT_EQ(e.msg, "http: 409 rev_stale 服务端说明");
  EXPECT_EQ(e.Text(), "conflict: http: 409 rev_stale 服务端说明");
}

TEST(RpcErrorTest, JsonLeavesOutRetryableWhenFalse) {
  EXPECT_EQ(RpcError({"conflict", "冲突"}).ToJson().dump(), R"({"code":"conflict","msg":"冲突"})");
  EXPECT_EQ(RpcError({"network", "断了", true}).ToJson().dump(),
            R"({"code":"network","msg":"断了","retryable":true})");
}

TEST(RpcErrorTest, CarriedThroughWrapping) {
  const RpcError e{"rate_limited", "慢点", true};
  const Error wrapped = Wrap("外层", e.ToError());
  EXPECT_EQ(wrapped.Text(), "外层: rate_limited: 慢点");
  ASSERT_NE(FindRpcError(wrapped), nullptr);
  EXPECT_EQ(*FindRpcError(wrapped), e);
  EXPECT_EQ(FindRpcError(Error("plain")), nullptr);
}

TEST(ParseIDTest, Table) {
  const std::string lower = "00112233445566778899aabbccddeeff";
  const std::string upper = "00112233445566778899AABBCCDDEEFF";
  auto id = ParseID(lower, "peerUserId");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(HexEncode(*id), lower);
  auto id_upper = ParseID(upper, "peerUserId");
  ASSERT_TRUE(id_upper.has_value());
  EXPECT_EQ(*id_upper, *id);

  for (const std::string& bad :
       {lower.substr(0, 30), lower + "00", lower.substr(0, 31), lower.substr(0, 31) + "g",
        std::string(), lower.substr(0, 31) + " "}) {
    SCOPED_TRACE(bad);
    auto r = ParseID(bad, "peerUserId");
    ASSERT_FALSE(r.has_value());
    ASSERT_NE(FindRpcError(r.error()), nullptr);
    EXPECT_EQ(*FindRpcError(r.error()), BadRequest("peerUserId 必须是 32 位十六进制"));
  }
}

TEST(ParseIDTest, ListKeepsOrderAndFailsOnTheFirstBadText) {
  const std::vector<std::string> ids = {std::string(32, 'b'), std::string(32, 'A')};
  auto parsed = ParseIDs(ids, "msgIds");
  ASSERT_TRUE(parsed.has_value());
  ASSERT_EQ(parsed->size(), 2u);
  EXPECT_EQ(HexEncode((*parsed)[0]), std::string(32, 'b'));
  EXPECT_EQ(HexEncode((*parsed)[1]), std::string(32, 'a'));

  EXPECT_TRUE(ParseIDs({}, "msgIds").value().empty());

  const std::vector<std::string> bad = {std::string(32, 'b'), "xyz", "short"};
  auto r = ParseIDs(bad, "msgIds");
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(FindRpcError(r.error())->msg, "msgIds 必须是 32 位十六进制");
}

}  // namespace
}  // namespace norvalet::rpc
