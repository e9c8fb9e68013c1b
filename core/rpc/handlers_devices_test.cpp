#include "core/rpc/handlers_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/e2ee/link.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/device_link.h"
#include "core/session/link_authorization.h"
#include "core/session/session_test_util.h"
#include "core/transport/routes.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;
using testing::ErrorOf;
using testing::Host;
using ::testing::StartsWith;

// The session handlers of one device with the device handlers over them, as start-up leaves them.
class DeviceHost {
 public:
  explicit DeviceHost(Device& d) : host_(d), deps_{*d.client, *d.store, d.dir, ""} {
    RegisterDeviceHandlers(host_.server(), deps_);
  }
  Host& operator*() { return host_; }
  Host* operator->() { return &host_; }

 private:
  Host host_;
  HostDeps deps_;
};

// An offer whose two mailboxes exist, as the new computer makes them; its QR text.
std::string OfferOf(Device& fresh) {
  auto attempt = e2ee::BeginLink(std::chrono::hours(24 * 7), std::chrono::system_clock::now());
  EXPECT_TRUE(attempt.has_value());
  const ID16 session = attempt->Offer.SessionID;
  EXPECT_TRUE(transport::CreateLinkSession(*fresh.api, TestContext(), session));
  EXPECT_TRUE(
      transport::CreateLinkSession(*fresh.api, TestContext(), e2ee::LinkHelloSessionID(session)));
  return attempt->Offer.QRString();
}

TEST(DeviceHandlersTest, AuthorizeChecksItsChoicesBeforeTheSession) {
  SessionEnv env;
  auto dev = env.NewAccount("old");
  DeviceHost host(*dev);
  const RpcError no_platform = BadRequest("必须选择新设备平台");
  const RpcError no_range = BadRequest("不支持的历史范围");
  struct Case {
    Json params;
    RpcError want;
  };
  const Case cases[] = {
      {Json{{"platform", 5}}, no_platform},
      {Json{{"platform", 5}, {"history", "weekly"}}, no_platform},
      {Json{{"platform", 0}, {"history", "all"}}, no_platform},
      {Json{{"history", "all"}}, no_platform},
      {Json{{"platform", nullptr}, {"history", "weekly"}}, no_platform},
      {Json{{"platform", 3}, {"history", "weekly"}}, no_range},
      {Json{{"platform", 3}, {"history", "ALL"}}, no_range},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.params.dump());
    EXPECT_EQ(ErrorOf(host->Call("device.link.authorize", c.params)), c.want);
  }
  // The valid choices reach the session, which has nothing pending.
  const RpcError idle = ErrorOf(host->Call("device.link.authorize", Json{{"platform", 3}}));
  EXPECT_EQ(idle.code, "bad_request");
  EXPECT_EQ(idle.msg, session::kErrNoLinkInProgress.text);
}

TEST(DeviceHandlersTest, PrepareAndAuthorizeWithoutHistory) {
  SessionEnv env;
  auto dev = env.NewAccount("old");
  auto fresh = env.NewDevice("new");
  DeviceHost host(*dev);

  const RpcError unreadable = ErrorOf(host->Call("device.link.prepare", Json{{"qr", "hello"}}));
  EXPECT_EQ(unreadable.code, "bad_request");
  EXPECT_THAT(unreadable.msg, StartsWith(session::LinkAuthorization::kErrLinkQRUnreadable.text));

  auto code = host->Call("device.link.prepare", Json{{"qr", OfferOf(*fresh)}});
  ASSERT_TRUE(code.has_value()) << code.error().Text();
  EXPECT_EQ((*code)["code"].get<std::string>().size(), 6u);

  auto done = host->Call("device.link.authorize", Json{{"platform", 3}});
  ASSERT_TRUE(done.has_value()) << done.error().Text();
  ASSERT_TRUE((*done)["deviceId"].is_string());
  EXPECT_EQ((*done)["deviceId"].get<std::string>().size(), 32u);
  EXPECT_EQ((*done)["historyIncluded"], false);
  EXPECT_EQ((*done)["message"], "账号授权已发送；未发送历史包，对方不会拿到老记录");
  EXPECT_EQ((*done)["messages"], 0);
}

TEST(DeviceHandlersTest, TheDeviceListNamesEveryDevice) {
  SessionEnv env;
  auto laptop = env.NewAccount("alice");
  auto desktop = env.AddDevice(*laptop, "desktop");
  DeviceHost host(*desktop);

  EXPECT_EQ(ErrorOf(host->Call("device.setName", Json::object())), BadRequest("缺少设备名"));
  EXPECT_EQ(ErrorOf(host->Call("device.setName", Json{{"name", nullptr}})),
            BadRequest("缺少设备名"));
  EXPECT_EQ(host->Text("device.setName", Json{{"name", "书房电脑"}}), R"({"ok":true})");

  auto listed = host->Call("device.list");
  ASSERT_TRUE(listed.has_value()) << listed.error().Text();
  ASSERT_EQ((*listed)["devices"].size(), 2u);
  for (const Json& d : (*listed)["devices"]) {
    const bool mine = d["deviceId"] == HexEncode(desktop->device());
    EXPECT_EQ(d["name"], mine ? "书房电脑" : "windows") << d.dump();
    EXPECT_EQ(d["current"], mine);
    EXPECT_EQ(d.size(), 7u) << d.dump();
  }
}

TEST(DeviceHandlersTest, TheDeviceListWrapperRefusesAnotherShape) {
  SessionEnv env;
  auto dev = env.NewAccount("alice");
  struct Case {
    std::string name;
    Reply answer;
    std::string msg;
  };
  const Json entry = {{"deviceId", HexEncode(dev->device())},
                      {"platform", "windows"},
                      {"createdAt", 1},
                      {"lastSeenAt", 2},
                      {"online", true},
                      {"current", true}};
  Json bad_entry = entry;
  bad_entry["createdAt"] = "yesterday";
  const Case cases[] = {
      {"no answer", std::nullopt, "设备列表返回格式不匹配"},
      {"a list", Reply(rpc::Json::array()), "设备列表返回格式不匹配"},
      {"no devices", Reply(rpc::Json{{"other", 1}}), "设备列表字段格式不匹配"},
      {"devices not a list", Reply(rpc::Json{{"devices", 5}}), "设备列表字段格式不匹配"},
      {"an entry not an object", Reply(rpc::Json{{"devices", rpc::Json::array({1})}}),
       "设备列表字段格式不匹配"},
      {"an entry of another shape",
       Reply(rpc::Json{{"devices", rpc::Json::array({rpc::Json(bad_entry)})}}),
       "设备列表字段格式不匹配"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Server server([](std::string_view) -> Status { return Ok(); });
    server.Handle("device.list",
                  [&c](const Context&, const Params&) -> Result<Reply> { return c.answer; });
    HostDeps deps{*dev->client, *dev->store, dev->dir, ""};
    RegisterDeviceHandlers(server, deps);
    auto out = server.CallSync(TestContext(), "device.list", Params());
    ASSERT_FALSE(out.has_value()) << *out;
    EXPECT_EQ(out.error(), Internal(c.msg));
  }
  // The wrapped handler's other keys stay as they were.
  Server server([](std::string_view) -> Status { return Ok(); });
  server.Handle("device.list", [&entry](const Context&, const Params&) -> Result<Reply> {
    return rpc::Json{{"devices", rpc::Json::array({rpc::Json(entry)})}, {"more", "x"}};
  });
  HostDeps deps{*dev->client, *dev->store, dev->dir, ""};
  RegisterDeviceHandlers(server, deps);
  auto out = server.CallSync(TestContext(), "device.list", Params());
  ASSERT_TRUE(out.has_value()) << out.error().Text();
  const Json answer = Json::parse(*out);
  EXPECT_EQ(answer["more"], "x");
  EXPECT_EQ(answer["devices"][0]["name"], "windows");
}

TEST(DeviceHandlersDeathTest, TheSessionHandlersMustComeFirst) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  SessionEnv env;
  auto dev = env.NewDevice("fresh");
  auto register_alone = [&dev] {
    Server server([](std::string_view) -> Status { return Ok(); });
    HostDeps deps{*dev->client, *dev->store, dev->dir, ""};
    RegisterDeviceHandlers(server, deps);
  };
  EXPECT_DEATH(register_alone(), "rpc: 请先注册会话处理器再接入设备名");
}

}  // namespace
}  // namespace norvalet::rpc
