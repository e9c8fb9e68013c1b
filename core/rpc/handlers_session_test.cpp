/*
 * Runs the session handlers through a test host against a test server that logs requests and can
 * be told to fail. The tests follow an account from refused parameters through registration,
 * restart and connection to the ways of signing out. Many compare the exact text of an answer, so
 * the order of keys counts there. After a sign-out or a refusal they also look at the device's
 * identity, to see that the state agrees with the answer.
 */
#include "core/rpc/handlers_session.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/ids.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;
using Json = nlohmann::json;
using rpc::testing::ErrorOf;
using rpc::testing::Host;
using session::testing::SessionEnv;

// The device has no account, so a parameter error here shows that the check ran before the
// identity was needed; otherwise the answer would be "no_identity".
TEST(SessionHandlersTest, ParameterChecksComeBeforeTheSession) {
  SessionEnv env;
  auto fresh = env.NewDevice("fresh");
  Host host(*fresh);
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // The device ID of 31 digits is one short. The register case without an invite code gets the
  // same message as the one with an empty username. The last three need no parameters and so get
  // as far as the missing identity.
  const std::vector<Case> cases = {
      {"client.configure", std::nullopt, BadRequest("缺少参数")},
      {"client.configure", Json{{"build", ""}}, BadRequest("缺少构建号")},
      {"session.register", std::nullopt, BadRequest("缺少参数")},
      {"session.register",
       Json{{"inviteCode", "x"}, {"username", ""}, {"serverUrl", env.server().BaseUrl()}},
       BadRequest("邀请码与用户名都不能为空")},
      {"session.register", Json{{"username", "bob"}}, BadRequest("邀请码与用户名都不能为空")},
      {"device.signOut", Json{{"deviceId", std::string(31, 'a')}},
       BadRequest("deviceId 必须是 32 位十六进制")},
      {"device.signOut", std::nullopt, BadRequest("缺少参数")},
      {"session.signOut", Json{{"preserveHistory", "yes"}},
       BadRequest("参数解析失败: preserveHistory 应为布尔值，实际为字符串")},
      {"session.identity", std::nullopt, {"no_identity", "本机尚未注册"}},
      {"session.login", Json{{"anything", 1}}, {"no_identity", "本机尚未注册"}},
      {"device.list", std::nullopt, {"no_identity", "本机尚未注册"}},
  };
  // Forgets earlier requests, so the check after the loop counts only what the cases caused.
  env.server().ClearLogs();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "(none)"));
    EXPECT_EQ(ErrorOf(host.Call(c.method, c.params)), c.want);
  }
  EXPECT_TRUE(env.server().Requests().empty()) << "no check may reach the server";
}

TEST(SessionHandlersTest, ClientBuildAndPolicy) {
  SessionEnv env;
  auto fresh = env.NewDevice("fresh");
  Host host(*fresh);
  ASSERT_EQ(host.Text("client.configure", Json{{"build", "20240101"}}), R"({"ok":true})");

  // The policy goes out as one JSON value of its own, order kept, whatever the server's layout.
  env.server().SetClientPolicy("{ \"minBuild\" : 7,\n  \"a\": [true, null] }\n");
  EXPECT_EQ(host.Text("client.policy", Json{{"ignored", true}}),
            R"({"minBuild":7,"a":[true,null]})");
  const auto requests = env.server().Requests();
  // Fatal, because back() on an empty list is undefined.
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/v1/client-policy");
  // The build set by "client.configure" above travels with the policy request.
  EXPECT_EQ(requests.back().Query("build"), "20240101");
  EXPECT_EQ(requests.back().Query("platform"), "windows");

  // An empty body, an object cut short, two values on two lines and plain text. In the third each
  // line is valid JSON alone, and copied through unchanged it would put a second line into the
  // output.
  for (const char* bad : {"", "{\"a\":", "{}\n{\"t\":\"evt\"}", "not json"}) {
    SCOPED_TRACE(bad);
    env.server().SetClientPolicy(bad);
    const RpcError e = ErrorOf(host.Call("client.policy"));
    EXPECT_EQ(e.code, "internal");
    EXPECT_THAT(e.msg, StartsWith("客户端策略不是有效的 JSON: "));
  }
}

// Takes one device through its first start, registration, a restart and a connection.
TEST(SessionHandlersTest, RegisterRestoreAndIdentity) {
  SessionEnv env;
  auto device = env.NewDevice("alice");
  {
    // This host lives only in the block, so it is gone before the device is restarted, and a new
    // one is built afterwards.
    Host host(*device);
    EXPECT_EQ(host.Text("session.restore"), R"({"registered":false,"hasPreservedData":false})");
    auto snap = host.Call("session.register", Json{{"inviteCode", "invite-1"},
                                                   {"username", "alice"},
                                                   {"serverUrl", env.server().BaseUrl()}});
    ASSERT_TRUE(snap.has_value()) << snap.error().Text();
    const session::Identity& id = *device->id();
    std::vector<std::string> keys;
    // Collecting the keys also catches a field too many, which the separate comparisons below
    // would miss.
    for (auto it = snap->begin(); it != snap->end(); ++it) keys.push_back(it.key());
    EXPECT_THAT(keys, ::testing::UnorderedElementsAre("userId", "deviceId", "username",
                                                      "fingerprint", "selfConvId"));
    EXPECT_EQ((*snap)["userId"], HexEncode(id.UserID));
    EXPECT_EQ((*snap)["deviceId"], HexEncode(id.DeviceID));
    EXPECT_EQ((*snap)["username"], "alice");
    EXPECT_EQ((*snap)["fingerprint"], id.Fingerprint());
    EXPECT_EQ((*snap)["selfConvId"], HexEncode(e2ee::ConversationID(id.UserID, id.UserID)));
    EXPECT_EQ(host.Text("session.identity"), IdentitySnapshot(*device->id()).dump());

    // A device holds one account, so a second registration fails even with a new code and name.
    const RpcError again =
        ErrorOf(host.Call("session.register", Json{{"inviteCode", "invite-2"},
                                                   {"username", "alice2"},
                                                   {"serverUrl", env.server().BaseUrl()}}));
    EXPECT_EQ(again.code, "internal");
    EXPECT_THAT(again.msg, HasSubstr("本机已有账号"));
  }

  env.Restart(*device);
  Host host(*device);
  // The restored identity must be the same text as a snapshot taken directly, nested under
  // "identity".
  EXPECT_EQ(host.Text("session.restore"),
            R"({"registered":true,"identity":)" + IdentitySnapshot(*device->id()).dump() + "}");
  EXPECT_EQ(host.Text("session.login"), R"({"ok":true})");
  EXPECT_EQ(host.Text("session.connect"), R"({"ok":true})");
  // Waits until the server sees the socket, so that waking and disconnecting act on an open
  // connection.
  ASSERT_TRUE(env.server().AwaitLiveWebSockets(1, device->device()));
  EXPECT_EQ(host.Text("session.wake"), R"({"ok":true})");
  EXPECT_EQ(host.Text("session.disconnect"), R"({"ok":true})");
  // Repeated on purpose: disconnecting when already disconnected is a success too.
  EXPECT_EQ(host.Text("session.disconnect"), R"({"ok":true})");
}

// Alice has a single device, so signing out would end the account and must be confirmed.
TEST(SessionHandlersTest, SignOutOfTheLastDeviceNeedsConfirmation) {
  SessionEnv env;
  auto alice = env.NewAccount("alice");
  Host host(*alice);
  // Sent without parameters, so the confirmation has its default of false.
  const RpcError e = ErrorOf(host.Call("session.signOut"));
  EXPECT_EQ(e, (RpcError{"last_device", "session: 这是账号下最后一台设备，退出将永久注销账号"}));
  ASSERT_NE(alice->id(), nullptr) << "a refused sign-out changes nothing";
  // A wipe is held to the same rule; it does not count as a confirmation by itself.
  EXPECT_EQ(ErrorOf(host.Call("session.wipe", Json{{"confirmDeregister", false}})).code,
            "last_device");

  EXPECT_EQ(host.Text("session.wipe", Json{{"confirmDeregister", true}}),
            R"({"ok":true,"deregistered":true})");
  EXPECT_EQ(alice->id(), nullptr);
  // Nothing is preserved after a wipe, so the device looks like a new one again.
  EXPECT_EQ(host.Text("session.restore"), R"({"registered":false,"hasPreservedData":false})");
}

// With a second device on the account, signing out needs no confirmation and gives up only this
// device.
TEST(SessionHandlersTest, SignOutKeepingHistoryThenClearingIt) {
  SessionEnv env;
  auto laptop = env.NewAccount("alice");
  auto desktop = env.AddDevice(*laptop, "desktop");
  Host host(*desktop);

  // Clearing is meant for data left by an earlier account and is refused while one is present.
  const RpcError present = ErrorOf(host.Call("session.clearLocal"));
  EXPECT_EQ(present.code, "bad_request");
  EXPECT_THAT(present.msg, StartsWith("session: 本机已有账号，请先退出登录再链接"));

  auto devices = host.Call("device.list");
  ASSERT_TRUE(devices.has_value()) << devices.error().Text();
  ASSERT_EQ((*devices)["devices"].size(), 2u);
  for (const Json& d : (*devices)["devices"]) {
    EXPECT_EQ(d.size(), 6u) << d.dump();
    // Exactly the entry of the asking device may be marked current, so the other one must say
    // false.
    EXPECT_EQ(d["current"], d["deviceId"] == HexEncode(desktop->device())) << d.dump();
    EXPECT_EQ(d["platform"], "windows");
  }

  // No parameters means that history is kept, which the next restore reports as preserved data
  // until it is cleared.
  EXPECT_EQ(host.Text("session.signOut"), R"({"ok":true,"deregistered":false})");
  EXPECT_EQ(desktop->id(), nullptr);
  EXPECT_EQ(host.Text("session.restore"), R"({"registered":false,"hasPreservedData":true})");
  EXPECT_EQ(host.Text("session.clearLocal"), R"({"ok":true})");
  EXPECT_EQ(host.Text("session.restore"), R"({"registered":false,"hasPreservedData":false})");
}

TEST(SessionHandlersTest, SignOutWhileTheServerCannotBeReached) {
  SessionEnv env;
  auto laptop = env.NewAccount("alice");
  auto desktop = env.AddDevice(*laptop, "desktop");
  Host host(*desktop);
  // Requests to the device paths get no answer, as when the network is down.
  env.server().AddFault(testserver::Fault::Drop("/v1/devices*"));
  EXPECT_EQ(ErrorOf(host.Call("session.signOut", Json{{"preserveHistory", false}})),
            (RpcError{"network", "session: 连不上服务器，无法安全退出，请联网后重试", true}));
  // The sign-out failed, so the account must still be there for another try.
  EXPECT_NE(desktop->id(), nullptr);
}

TEST(SessionHandlersTest, SignOutAnotherDevice) {
  SessionEnv env;
  auto laptop = env.NewAccount("alice");
  auto desktop = env.AddDevice(*laptop, "desktop");
  Host host(*laptop);
  EXPECT_EQ(host.Text("device.signOut", Json{{"deviceId", HexEncode(desktop->device())}}),
            R"({"ok":true})");
  auto devices = host.Call("device.list");
  ASSERT_TRUE(devices.has_value());
  // Only the laptop is left, so the sign-out took effect on the server's list.
  EXPECT_EQ((*devices)["devices"].size(), 1u);
  // This device itself goes through signing out.
  EXPECT_EQ(
      ErrorOf(host.Call("device.signOut", Json{{"deviceId", HexEncode(laptop->device())}})).code,
      "internal");
}

}  // namespace
}  // namespace norvalet::rpc
