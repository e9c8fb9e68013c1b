// Devices linked while a contact's core has the account's old device list cached, through the
// real programs: alice's devices A1, A2 and A3 and her contact B, each a norvalet-core process
// on its JSON-lines link, against the loopback server running in this process, so that the test
// can turn the server's report of missing devices off and read who asked for which directory.
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/cmd/core_test_util.h"
#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/session/directory.h"

namespace norvalet::cmd::testing {
namespace {

using Json = nlohmann::json;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Generous: the machine may be loaded. The time each delivery took is recorded, not asserted.
constexpr auto kDeliveryWait = 60s;

class LateDeliveryE2ETest : public e2e::ServerFixture {
 protected:
  bool Start(e2e::Core& core, const std::string& name, std::optional<int> cache_ttl_ms = {}) {
    core.name = name;
    ChildOptions options = Options(name);
    if (cache_ttl_ms) {
      options.set_env.emplace_back(session::kPeerCacheTTLSwitch, std::to_string(*cache_ttl_ms));
    }
    if (!core.Start(options)) return false;
    e2e::Ok(core, "client.configure", Json{{"build", "1"}});
    return true;
  }
  Json Register(e2e::Core& core, const std::string& username) {
    e2e::Ok(core, "session.restore");
    const Json id =
        e2e::Ok(core, "session.register",
                Json{{"inviteCode", "e2e"}, {"username", username}, {"serverUrl", url_}});
    e2e::SignIn(core);
    return id;
  }
  // A further device of the account that from is a device of, linked without history and
  // connected; its device ID.
  std::string Link(e2e::Core& from, e2e::Core& fresh) {
    const e2e::LinkAnswers link = e2e::LinkDevice(from, fresh, "none");
    e2e::Ok(fresh, "session.connect");
    e2e::AwaitConnected(fresh);
    return link.offer["deviceId"];
  }
  std::string SendText(e2e::Core& core, const std::string& conv, const std::string& text) {
    const Json staged = e2e::Ok(core, "chat.stageText", Json{{"convId", conv}, {"text", text}});
    e2e::Ok(core, "chat.transmit", Json{{"msgId", staged["msgId"]}});
    return staged["msgId"];
  }
  std::string SendGroupText(e2e::Core& core, const std::string& group, const std::string& text) {
    return e2e::Ok(core, "group.sendText", Json{{"convId", group}, {"text", text}})["msgId"];
  }
  // The message.received event of msg on core, taken off its list; null when none came.
  Json AwaitReceived(e2e::Core& core, const std::string& msg,
                     std::chrono::milliseconds timeout = kDeliveryWait) {
    auto e = core.peer->AwaitEvent(
        [&](const Json& ev) {
          return IsEvent(ev, "message.received") && ev["p"]["messageId"] == msg;
        },
        timeout);
    EXPECT_TRUE(e.has_value()) << core.name << " never received " << msg;
    return e.value_or(Json());
  }
  // Whether core has a second announcement of msg queued now (after a later message arrived).
  bool AnnouncedAgain(e2e::Core& core, const std::string& msg) {
    return core.peer
        ->AwaitEvent(
            [&](const Json& ev) {
              return IsEvent(ev, "message.received") && ev["p"]["messageId"] == msg;
            },
            0ms)
        .has_value();
  }
  // The stored message of conv on core, or null.
  Json Stored(e2e::Core& core, const std::string& conv, const std::string& msg) {
    const Json page = e2e::Ok(core, "chat.messages", Json{{"convId", conv}, {"limit", 200}});
    for (const Json& m : page["messages"]) {
      if (m["msgId"] == msg) return m;
    }
    return Json();
  }
  // The directory requests for alice's account that B's core made.
  size_t DirectoryRequestsBy(const std::string& by_user, const std::string& of_user) {
    const ID16 by = HexDecodeFixed<16>(by_user, HexCase::kEither).value();
    size_t n = 0;
    for (const auto& r : env_.Sent("GET", "/v1/keys/" + of_user)) n += r.token_user == by;
    return n;
  }
  static double Millis(Clock::duration d) {
    return std::chrono::duration<double, std::milli>(d).count();
  }

  // Registers alice on A1 and bob on B, who talk directly and in a group alice made; B's core
  // has alice's account with one device cached at the end. Fills the IDs below.
  void Talk(e2e::Core& a1, e2e::Core& b) {
    alice_ = Register(a1, "alice")["userId"];
    bob_ = Register(b, "bob")["userId"];
    conv_ = e2e::Ok(a1, "conv.ensurePeer", Json{{"peerUserId", bob_}})["convId"];
    ASSERT_EQ(e2e::Ok(b, "conv.ensurePeer", Json{{"peerUserId", alice_}})["convId"], conv_);
    for (int i = 0; i < 3; ++i) {
      AwaitReceived(b, SendText(a1, conv_, "A 说 " + std::to_string(i)));
      AwaitReceived(a1, SendText(b, conv_, "B 说 " + std::to_string(i)));
    }
    group_ = e2e::Ok(a1, "group.create", Json{{"name", "老同学"}, {"members", {bob_}}})["convId"];
    AwaitReceived(b, SendGroupText(a1, group_, "群里好"));
    AwaitReceived(a1, SendGroupText(b, group_, "群里也好"));
    ASSERT_EQ(e2e::Ok(b, "contact.refreshPeer", Json{{"userId", alice_}})["devices"], 1);
  }

  std::string alice_, bob_, conv_, group_;
};

TEST_F(LateDeliveryE2ETest, DevicesLinkedWhileTheContactsCacheIsWarmGetEveryMessage) {
  e2e::Core a1, a2, a3, b;
  ASSERT_TRUE(Start(a1, "a1") && Start(b, "b"));
  Talk(a1, b);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << b.Stderr();
  const size_t requests_before = DirectoryRequestsBy(bob_, alice_);

  ASSERT_TRUE(Start(a2, "a2"));
  const std::string a2_device = Link(a1, a2);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << a2.Stderr();

  // B sends at once, its cache still warm with A1 alone.
  const Clock::time_point direct_at = Clock::now();
  const std::string direct = SendText(b, conv_, "你换新电脑了？");
  const Json on_a2 = AwaitReceived(a2, direct);
  const Clock::duration direct_took = Clock::now() - direct_at;
  const Clock::time_point group_at = Clock::now();
  const std::string in_group = SendGroupText(b, group_, "群里欢迎新电脑");
  AwaitReceived(a2, in_group);
  const Clock::duration group_took = Clock::now() - group_at;
  AwaitReceived(a1, direct);
  AwaitReceived(a1, in_group);
  EXPECT_EQ(on_a2["p"]["conversationId"], conv_);
  RecordProperty("direct_to_a2_ms", std::to_string(Millis(direct_took)));
  RecordProperty("group_to_a2_ms", std::to_string(Millis(group_took)));
  std::printf("B 发出到 A2 收到：单聊 %.1f ms，群聊 %.1f ms\n", Millis(direct_took),
              Millis(group_took));

  // A2 holds them as A1 does: same IDs, texts, send times and envelope IDs.
  for (const auto& [conv, msg] : {std::pair{conv_, direct}, std::pair{group_, in_group}}) {
    const Json one = Stored(a1, conv, msg);
    const Json two = Stored(a2, conv, msg);
    ASSERT_FALSE(one.is_null() || two.is_null()) << msg;
    EXPECT_EQ(two["body"], one["body"]);
    EXPECT_EQ(two["sentAt"], one["sentAt"]);
    EXPECT_EQ(two["envId"], one["envId"]);
  }
  EXPECT_EQ(e2e::Ok(b, "contact.refreshPeer", Json{{"userId", alice_}})["devices"], 2);

  // A1 looks its own devices up again with its next text; A2 then links a third device, which
  // A1's cache does not know when it writes right after.
  const std::string hello = SendText(a1, conv_, "两台电脑都能收到");
  AwaitReceived(b, hello);
  AwaitReceived(a2, hello);
  ASSERT_TRUE(Start(a3, "a3"));
  const std::string a3_device = Link(a2, a3);
  ASSERT_FALSE(HasFailure()) << a2.Stderr() << a3.Stderr();
  const std::string own_copy = SendText(a1, conv_, "第三台也要有");
  const Json copy = AwaitReceived(a3, own_copy);
  EXPECT_EQ(copy["p"]["outgoing"], true);
  AwaitReceived(b, own_copy);

  // A revokes A2. B's cache still lists it: nothing fails, and A2's mailbox gets nothing.
  e2e::Ok(a1, "device.signOut", Json{{"deviceId", a2_device}});
  const std::string after = SendText(b, conv_, "撤销之后");
  AwaitReceived(a1, after);
  AwaitReceived(a3, after);
  EXPECT_TRUE(e2e::AskUntil(b, "chat.messages", Json{{"convId", conv_}, {"limit", 5}},
                            [&](const Json& page) {
                              for (const Json& m : page["messages"]) {
                                if (m["msgId"] == after) return m["state"] == 1;
                              }
                              return false;
                            })
                  .is_object());
  EXPECT_TRUE(env_.server().Mailbox(HexDecodeFixed<16>(a2_device).value()).empty());

  // Each message was announced once on each device.
  const std::string last = SendText(b, conv_, "最后一条");
  for (e2e::Core* core : {&a1, &a3}) {
    AwaitReceived(*core, last);
    for (const std::string& msg : {direct, in_group, after}) {
      EXPECT_FALSE(AnnouncedAgain(*core, msg)) << core->name << " " << msg;
    }
  }

  const size_t requests = DirectoryRequestsBy(bob_, alice_) - requests_before;
  RecordProperty("b_directory_requests_for_alice", std::to_string(requests));
  std::printf("链接以后 B 查询 alice 目录 %zu 次（之前 %zu 次）\n", requests, requests_before);
  // One forced by the report after A2's link, one after A3's; the refreshPeer calls are cached.
  EXPECT_EQ(requests, 2u);
  ASSERT_FALSE(HasFailure()) << b.Stderr();
}

TEST_F(LateDeliveryE2ETest, AgainstAServerThatNeverReportsTheNewDeviceWaitsForTheCache) {
  constexpr int kTtlMs = 20000;
  env_.server().ReportMissingDevices(false);
  e2e::Core a1, a2, b;
  ASSERT_TRUE(Start(a1, "a1") && Start(b, "b", kTtlMs));
  Talk(a1, b);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << b.Stderr();
  const Clock::time_point talked = Clock::now();
  const size_t cached = DirectoryRequestsBy(bob_, alice_);

  ASSERT_TRUE(Start(a2, "a2"));
  Link(a1, a2);
  const std::string direct = SendText(b, conv_, "你换新电脑了？");
  const std::string in_group = SendGroupText(b, group_, "群里欢迎新电脑");
  AwaitReceived(a1, direct);
  AwaitReceived(a1, in_group);
  // On a slow machine the entry may have expired already; then these went to both devices.
  const bool sent_from_cache = DirectoryRequestsBy(bob_, alice_) == cached;

  // Once B's entry has expired, its texts reach A2 too.
  std::string reached;
  const Clock::time_point deadline = Clock::now() + 3 * std::chrono::milliseconds(kTtlMs);
  for (int i = 0; reached.empty() && Clock::now() < deadline; ++i) {
    const std::string msg = SendText(b, conv_, "过期后 " + std::to_string(i));
    AwaitReceived(a1, msg);
    const bool on_a2 =
        a2.peer
            ->AwaitEvent(
                [&](const Json& ev) {
                  return IsEvent(ev, "message.received") && ev["p"]["messageId"] == msg;
                },
                1s)
            .has_value();
    if (on_a2) reached = msg;
  }
  ASSERT_FALSE(reached.empty()) << b.Stderr();
  std::printf("没有缺失报告时，A2 在 B 的缓存过期后收到，距离热缓存 %.1f ms\n",
              Millis(Clock::now() - talked));
  EXPECT_GT(DirectoryRequestsBy(bob_, alice_), cached);
  if (sent_from_cache) {
    // A2 stored what came before the first text it got: what B sent from the old entry was
    // never filed for it.
    EXPECT_TRUE(Stored(a2, conv_, direct).is_null());
    EXPECT_TRUE(Stored(a2, group_, in_group).is_null());
  }
  EXPECT_EQ(e2e::Ok(b, "contact.refreshPeer", Json{{"userId", alice_}})["devices"], 2);
}

}  // namespace
}  // namespace norvalet::cmd::testing
