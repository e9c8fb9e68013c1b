/*
 * Runs the call handlers through a server's synchronous call, with alice as the sending account
 * and bob as the peer who receives. Call turns a reply into JSON or an error, and Get and Err
 * build on it for requests that should succeed or fail. Tests that expect signals to arrive must
 * run ConnectBoth first, then read them one by one with NextSignal; the others work without a
 * connection. The cases cover the order of the parameter checks, a device without an account, the
 * signals as bob sees them, the splitting of candidates, the call record and the relay
 * credentials.
 */
#include "core/rpc/handlers_calls.h"

#include <gtest/gtest.h>

#include <cctype>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/connection.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using rpc::testing::Upper;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;

// What a signal answers on success. An object made this way is not equal to a default Json, which
// is null.
const Json& Empty() {
  static const Json empty = Json::object();
  return empty;
}

class CallHandlersTest : public ::testing::Test {
 protected:
  // Registers the handlers for alice alone and opens no connection, which the test of an
  // invitation without one relies on.
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterCallHandlers(server_, deps);
  }

  void ConnectBoth() {
    ASSERT_TRUE(alice_->client->connection().Connect(TestContext()));
    ASSERT_TRUE(bob_->client->connection().Connect(TestContext()));
    // Waits until the test server counts both connections, so that a signal sent next finds bob
    // connected.
    ASSERT_TRUE(env_.server().AwaitLiveWebSockets(2));
  }

  // A call's parameters with the peer and call id filled in.
  Json With(Json extra) {
    // The peer is always overwritten, while a callId that was given stays, even an empty one; the
    // case for the empty callId needs this. An extra of {} arrives as null, and this assignment
    // turns it into an object.
    extra["peerUserId"] = HexEncode(bob_->user());
    if (!extra.contains("callId")) extra["callId"] = "call-1";
    return extra;
  }

  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt) {
    // No params means a request without parameters, which is not the same as an empty object:
    // call.ringing answers it with its own error.
    auto out = server_.CallSync(TestContext(), method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    // An empty text is not valid JSON and would make the parse below throw, so it is read as an
    // empty object.
    if (out->empty()) return Json::object();
    return Json::parse(*out);
  }
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    // Does not end the test: after a failure the caller goes on with a null Json.
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  RpcError Err(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_FALSE(r.has_value()) << method << " answered " << (r ? r->dump() : "");
    return r ? RpcError{} : r.error();
  }

  // The next call signal bob receives. A signal can arrive twice: the resend of the control
  // queue that follows a connect may overlap a new send, and a repeated control message is
  // applied again; the copy is skipped here, so the order of first arrivals is what is checked.
  std::optional<session::CallSignal> NextSignal() {
    auto signal = bob_->AwaitEventOf<session::CallSignal>(
        [this](const session::CallSignal& s) { return !seen_.contains(s.msg_id); });
    if (signal) seen_.insert(signal->msg_id);
    return signal;
  }

  // Members are destroyed in reverse order, so server_ and the handlers in it go before the
  // devices whose client and store they refer to, and the devices go before the environment that
  // made them.
  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  // Message ids already handed out by NextSignal. They are kept for the whole test, so a copy that
  // arrives several signals later is still skipped.
  std::set<ID16> seen_;
  Server server_{[](std::string_view) -> Status { return Ok(); }};
};

TEST_F(CallHandlersTest, ChecksInTheirOrder) {
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // Several cases break two rules at once, so that the answer shows which check runs first. With
  // sdpType "Offer" and seq 0 the complaint is about sdpType; once sdpType is "offer", the same
  // seq is refused.
  const std::vector<Case> cases = {
      {"call.ringing", std::nullopt, BadRequest("缺少参数")},
      {"call.ringing", Json{{"peerUserId", std::string(31, 'a')}, {"callId", ""}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
      {"call.answer", With({{"callId", ""}}), BadRequest("callId 不能为空")},
      {"call.invite", With({{"expiresAt", 5}}), BadRequest("sdp 不能为空")},
      {"call.invite", With({{"sdp", "v=0"}}), BadRequest("expiresAt 不能为空")},
      {"call.invite", With({{"sdp", "v=0"}, {"expiresAt", nullptr}}),
       BadRequest("expiresAt 不能为空")},
      {"call.answer", With({}), BadRequest("sdp 不能为空")},
      {"call.candidates", With({}), BadRequest("cands 不能为空")},
      {"call.candidates", With({{"cands", nullptr}}), BadRequest("cands 不能为空")},
      {"call.candidates", With({{"cands", {{{"c", 5}}}}}),
       BadRequest("参数解析失败: cands[0].c 应为字符串，实际为整数")},
      {"call.negotiate", With({{"sdpType", "Offer"}, {"seq", 0}}), BadRequest("sdp 不能为空")},
      {"call.negotiate", With({{"sdp", "v=0"}, {"seq", 1}}), BadRequest("sdpType 不能为空")},
      {"call.negotiate", With({{"sdp", "v=0"}, {"sdpType", "Offer"}}), BadRequest("seq 不能为空")},
      {"call.negotiate", With({{"sdp", "v=0"}, {"sdpType", "Offer"}, {"seq", 0}}),
       BadRequest("sdpType 必须为 offer 或 answer")},
      {"call.negotiate", With({{"sdp", "v=0"}, {"sdpType", "offer"}, {"seq", 0}}),
       BadRequest("seq 必须为正整数")},
      {"call.negotiate", With({{"sdp", "v=0"}, {"sdpType", "answer"}, {"seq", -1}}),
       BadRequest("seq 必须为正整数")},
      {"call.hangup", With({{"toDevice", "x"}}), BadRequest("reason 不能为空")},
      {"call.hangup", With({{"reason", "bye"}, {"toDevice", "x"}}),
       BadRequest("toDevice 必须是 32 位十六进制")},
      {"call.log", With({{"durationSec", 3}}), BadRequest("outcome 不能为空")},
      {"call.log", With({{"outcome", "missed"}}), BadRequest("durationSec 不能为空")},
  };
  for (const Case& c : cases) {
    // Names the method and parameters in a failure, as all cases fail at the same line.
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(Err(c.method, c.params), c.want);
  }
  // Nothing of it reached the store as a call record.
  const ID16 conv = e2ee::ConversationID(alice_->user(), bob_->user());
  auto stored = alice_->store->messages().Messages(TestContext(), conv, std::nullopt, 10);
  EXPECT_TRUE(!stored.has_value() || stored->empty());
}

TEST_F(CallHandlersTest, WithoutAccountOrConnection) {
  // Made with NewDevice, not NewAccount, so no account is registered on it.
  auto fresh = env_.NewDevice("fresh");
  Server none([](std::string_view) -> Status { return Ok(); });
  HostDeps deps{*fresh->client, *fresh->store, fresh->dir, ""};
  RegisterCallHandlers(none, deps);
  const RpcError no_identity{"no_identity", "本机尚未注册"};
  // The parameters are valid, so the request passes the handler's own checks and the error comes
  // from the session.
  auto ringing = none.CallSync(TestContext(), "call.ringing", Params(With({})));
  ASSERT_FALSE(ringing.has_value());
  EXPECT_EQ(ringing.error(), no_identity);
  auto ice = none.CallSync(TestContext(), "call.iceServers", Params());
  ASSERT_FALSE(ice.has_value());
  EXPECT_EQ(ice.error(), no_identity);

  // An invitation is never queued for later.
  EXPECT_EQ(Err("call.invite", With({{"sdp", "v=0"}, {"expiresAt", 0}})),
            Internal("session: 语音邀请需要已建立的长连接"));
}

TEST_F(CallHandlersTest, SignalsReachThePeer) {
  ConnectBoth();
  // One minute ahead by the client's own clock, so the second invitation is still valid when it
  // arrives.
  const int64_t later = alice_->client->clock().NowUnixMillis() + 60'000;

  EXPECT_EQ(Get("call.ringing", With({})), Empty());
  auto signal = NextSignal();
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->kind, "callRinging");
  EXPECT_EQ(signal->call_id, "call-1");
  // The request named bob as the peer; on bob's side the signal names alice, the sender.
  EXPECT_EQ(signal->peer_user_id, alice_->user());

  // A given 0 counts as given; the peer drops an invitation that has run out, so the one it
  // sees is the second.
  EXPECT_EQ(Get("call.invite", With({{"sdp", "v=0"}, {"expiresAt", 0}})), Empty());
  EXPECT_EQ(Get("call.invite", With({{"sdp", "v=1"}, {"expiresAt", later}})), Empty());
  signal = NextSignal();
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->kind, "callInvite");
  EXPECT_EQ(signal->sdp, "v=1");
  EXPECT_EQ(signal->expires_at, later);

  EXPECT_EQ(Get("call.answer", With({{"sdp", "answer-sdp"}})), Empty());
  signal = NextSignal();
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->kind, "callAnswer");
  EXPECT_EQ(signal->sdp, "answer-sdp");

  EXPECT_EQ(Get("call.negotiate", With({{"sdp", "v=2"}, {"sdpType", "offer"}, {"seq", 3}})),
            Empty());
  signal = NextSignal();
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->kind, "callNegotiate");
  EXPECT_EQ(signal->sdp_type, "offer");
  EXPECT_EQ(signal->seq, 3);

  // Upper case on purpose: the id passes the check of its form, and the comparison below fails if
  // the handler sends a normalised text instead of the given one.
  const std::string device = Upper(HexEncode(bob_->device()));
  EXPECT_EQ(Get("call.hangup", With({{"reason", "busy"}, {"toDevice", device}})), Empty());
  signal = NextSignal();
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->kind, "callHangup");
  EXPECT_EQ(signal->reason, "busy");
  EXPECT_EQ(signal->to_device, device);
  EXPECT_EQ(Get("call.hangup", With({{"reason", "done"}})), Empty());
  signal = NextSignal();
  ASSERT_TRUE(signal.has_value());
  EXPECT_EQ(signal->to_device, "");
}

TEST_F(CallHandlersTest, CandidatesGoInRunsOfTwenty) {
  ConnectBoth();
  EXPECT_EQ(Get("call.candidates", With({{"cands", Json::array()}})), Empty());
  Json cands = Json::array();
  for (int i = 0; i < 45; ++i) {
    Json c = {{"c", "candidate:" + std::to_string(i) + " 1 udp 1 10.0.0.1 9 typ host"},
              {"idx", i % 2}};
    // Candidates 0, 3, 6 and so on carry a mid, so the first two of the first run show one with it
    // and one without.
    if (i % 3 == 0) c["mid"] = "0";
    cands.push_back(c);
  }
  // One that no rule lets through.
  cands.push_back({{"c", "bogus"}, {"idx", 0}});
  EXPECT_EQ(Get("call.candidates", With({{"cands", cands}})), Empty());
  std::vector<size_t> sizes;
  for (int i = 0; i < 3; ++i) {
    auto signal = NextSignal();
    ASSERT_TRUE(signal.has_value());
    EXPECT_EQ(signal->kind, "callCandidates");
    sizes.push_back(signal->cands.size());
    if (i == 0) {
      EXPECT_EQ(signal->cands[0].mid, "0");
      EXPECT_FALSE(signal->cands[1].mid.has_value());
    }
  }
  // 45 valid candidates make runs of 20, 20 and 5. Had the bogus one been let through, the last
  // run would hold 6.
  EXPECT_EQ(sizes, (std::vector<size_t>{20, 20, 5}));
  // The empty list sent nothing: the next signal is this one.
  EXPECT_EQ(Get("call.ringing", With({{"callId", "after"}})), Empty());
  auto next = NextSignal();
  ASSERT_TRUE(next.has_value());
  EXPECT_EQ(next->kind, "callRinging");
}

TEST_F(CallHandlersTest, CallLogIsStoredAndIceServersAnswered) {
  // Runs without a connection: the record is stored on alice's device all the same. The duration
  // of 0 must count as given.
  Json logged = Get("call.log", With({{"outcome", "missed"}, {"durationSec", 0}}));
  ASSERT_TRUE(logged.contains("messageId")) << logged.dump();
  auto id = HexDecodeFixed<16>(logged["messageId"].get<std::string>());
  ASSERT_TRUE(id.has_value());
  auto row = alice_->store->messages().Message(TestContext(), *id);
  // Two levels: the read succeeded, and it found a row.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_EQ((*row)->kind, "callLog");
  EXPECT_EQ((*row)->conv_id, e2ee::ConversationID(alice_->user(), bob_->user()));

  Json ice = Get("call.iceServers");
  // The handler answers null when there are no urls, so the type is checked before the content.
  ASSERT_TRUE(ice["urls"].is_array()) << ice.dump();
  EXPECT_FALSE(ice["urls"].empty());
  EXPECT_FALSE(ice["username"].get<std::string>().empty());
  EXPECT_FALSE(ice["credential"].get<std::string>().empty());
  EXPECT_EQ(ice["ttl"], 86400);
  // Parameters are not read.
  EXPECT_EQ(Get("call.iceServers", Json::array())["ttl"], 86400);
}

}  // namespace
}  // namespace norvalet::rpc
