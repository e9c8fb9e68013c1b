// Account sync through the real programs: two norvalet-core processes of one account (A1 and
// A2, the second written as a device link leaves it) and a third of a contact (B), driven over
// their JSON-lines link, against the loopback server running in this process so that the test
// reads its request log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/cmd/core_test_util.h"
#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/paths/paths.h"
#include "core/session/session_test_util.h"
#include "testing/session/added_device.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;
using namespace std::chrono_literals;


using DeviceCore = e2e::Core;
using e2e::AskUntil;
using e2e::AwaitConnected;
using e2e::CoreEnv;
using e2e::Ok;

bool AwaitChanged(DeviceCore& core, std::string_view table) {
  return core.peer
      ->AwaitEvent([&](const Json& e) { return IsEvent(e, "changed") && e["p"]["table"] == table; })
      .has_value();
}

class AccountSyncE2ETest : public e2e::ServerFixture {
 protected:
  // The GET /v1/sync requests so far, as (since, limit).
  std::vector<std::string> PageSinces() {
    std::vector<std::string> out;
    for (const auto& r : env_.Sent("GET", "/v1/sync")) out.push_back(r.Query("since").value_or(""));
    return out;
  }
};

TEST_F(AccountSyncE2ETest, TwoDevicesOfOneAccountKeepInStep) {
  DeviceCore a1, a2, b;
  ASSERT_TRUE(a1.Start(Options("a1")) && b.Start(Options("b")));

  // A1 registers; before it signs in, its second device is written as a link leaves it, so
  // that every directory A1 and B fetch already lists it.
  Ok(a1, "client.configure", Json{{"build", "1"}});
  Ok(a1, "session.restore");
  const Json alice = Ok(a1, "session.register",
                        Json{{"inviteCode", "e2e"}, {"username", "alice"}, {"serverUrl", url_}});
  Result<ID16> a2_device = testsession::WriteAddedDevice(
      session::testing::TestContext(),
      {.first_env = CoreEnv(env_.root() / "a1"),
       .user_id = HexDecodeFixed<16>(alice["userId"].get<std::string>()).value(),
       .first_device_id = HexDecodeFixed<16>(alice["deviceId"].get<std::string>()).value(),
       .username = "alice",
       .new_env = CoreEnv(env_.root() / "a2"),
       .server_url = url_});
  ASSERT_TRUE(a2_device.has_value()) << a2_device.error().Text();
  Ok(a1, "session.login");
  Ok(a1, "session.connect");
  AwaitConnected(a1);

  ASSERT_TRUE(a2.Start(Options("a2")));
  Ok(a2, "client.configure", Json{{"build", "1"}});
  const Json restored = Ok(a2, "session.restore");
  ASSERT_EQ(restored["registered"], true) << restored.dump() << a2.Stderr();
  EXPECT_EQ(restored["identity"]["userId"], alice["userId"]);
  Ok(a2, "session.login");
  Ok(a2, "session.connect");
  AwaitConnected(a2);

  Ok(b, "client.configure", Json{{"build", "1"}});
  Ok(b, "session.restore");
  const Json bob = Ok(b, "session.register",
                      Json{{"inviteCode", "e2e"}, {"username", "bob"}, {"serverUrl", url_}});
  Ok(b, "session.login");
  Ok(b, "session.connect");
  AwaitConnected(b);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << a2.Stderr() << b.Stderr();

  // B writes first; both of alice's devices get both texts.
  const Json b_conv = Ok(b, "conv.ensurePeer", Json{{"peerUserId", alice["userId"]}});
  std::vector<std::string> sent;
  for (const char* text : {"在吗", "周末见"}) {
    const Json staged = Ok(b, "chat.stageText", Json{{"convId", b_conv["convId"]}, {"text", text}});
    Ok(b, "chat.transmit", Json{{"msgId", staged["msgId"]}});
    sent.push_back(staged["msgId"]);
  }
  for (DeviceCore* device : {&a1, &a2}) {
    for (const std::string& id : sent) {
      ASSERT_TRUE(device->peer
                      ->AwaitEvent([&](const Json& e) {
                        return IsEvent(e, "message.received") && e["p"]["messageId"] == id;
                      })
                      .has_value());
    }
  }
  const std::string conv = b_conv["convId"];
  const Json page = Ok(a1, "chat.messages", Json{{"convId", conv}, {"limit", 50}});
  int64_t first_env = -1;
  for (const Json& m : page["messages"]) {
    if (m["msgId"] == sent[0]) first_env = m["envId"];
  }
  ASSERT_GT(first_env, 0) << page.dump();

  // A third user whom A1 only opens a conversation with: A2 has no such conversation.
  auto carol = env_.NewAccount("carol");
  const std::string carol_id = HexEncode(carol->user());
  const Json carol_conv = Ok(a1, "conv.ensurePeer", Json{{"peerUserId", carol_id}});

  // The changes on A1, the settings last: once A2 shows them, it has pulled every other one.
  Ok(a1, "conv.setPinned", Json{{"convId", carol_conv["convId"]}, {"value", true}});
  Ok(a1, "conv.setPinned", Json{{"convId", conv}, {"value", true}});
  Ok(a1, "conv.setMuted", Json{{"convId", conv}, {"value", false}});
  Ok(a1, "chat.saveDraft", Json{{"convId", conv}, {"text", "草稿一"}});
  Ok(a1, "chat.markRead", Json{{"convId", conv}, {"upToEnvId", first_env}});
  Ok(a1, "contact.setDetails", Json{{"userId", bob["userId"]},
                                    {"note", "  老同学  "},
                                    {"tags", Json::array({"同事", "同事", "", "朋友"})}});
  Ok(a1, "contact.setStarred", Json{{"userId", bob["userId"]}, {"starred", true}});
  Ok(a1, "contact.markVerified", Json{{"userId", bob["userId"]}});
  Ok(a1, "settings.update", Json{{"momentsReminders", false}});
  const Json a1_contact = Ok(a1, "contact.get", Json{{"userId", bob["userId"]}});
  EXPECT_EQ(a1_contact["note"], "老同学");
  EXPECT_EQ(a1_contact["tags"], Json::array({"同事", "朋友"}));

  // A2 learns of them from the wake-ups alone.
  for (const char* table : {"syncItem", "conversation", "contact"}) {
    EXPECT_TRUE(AwaitChanged(a2, table)) << table;
  }
  const Json a2_conv = AskUntil(a2, "conv.get", Json{{"convId", conv}}, [&](const Json& c) {
    return c.value("draft", "") == "草稿一" && c["readWatermark"] == first_env;
  });
  EXPECT_EQ(a2_conv["pinned"], true);
  EXPECT_EQ(a2_conv["muted"], false);
  // Recounted above the read mark: the second text.
  EXPECT_EQ(a2_conv["unreadCount"], 1);
  const Json a2_contact =
      AskUntil(a2, "contact.get", Json{{"userId", bob["userId"]}},
               [](const Json& c) { return c["verified"] == true && c["starred"] == true; });
  for (const char* key : {"note", "tags", "starred", "verified"}) {
    EXPECT_EQ(a2_contact[key], a1_contact[key]) << key;
  }
  const Json settings{{"settings", {{"momentsReminders", false}}}};
  AskUntil(a2, "settings.get", Json::object(), [&](const Json& got) { return got == settings; });
  const Json a2_carol = Ok(a2, "conv.ensurePeer", Json{{"peerUserId", carol_id}});
  EXPECT_EQ(a2_carol["pinned"], true) << a2_carol.dump();

  // Offline on A2 the draft is stored at once; meanwhile A1 mutes the conversation.
  Ok(a2, "session.disconnect");
  Ok(a2, "chat.saveDraft", Json{{"convId", conv}, {"text", "草稿二"}});
  Ok(a1, "conv.setMuted", Json{{"convId", conv}, {"value", true}});
  Ok(a2, "session.connect");
  AwaitConnected(a2);
  auto both = [](const Json& c) { return c.value("draft", "") == "草稿二" && c["muted"] == true; };
  AskUntil(a2, "conv.get", Json{{"convId", conv}}, both);
  AskUntil(a1, "conv.get", Json{{"convId", conv}}, both);
  const Json applied = Ok(a2, "settings.sync");
  EXPECT_TRUE(applied.contains("applied") && applied["applied"].is_number_integer())
      << applied.dump();
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << a2.Stderr();

  // Both restarted: everything stays, and A2's first round asks from its stored cursor.
  EXPECT_EQ(a1.Stop(), 0);
  EXPECT_EQ(a2.Stop(), 0);
  env_.server().ClearLogs();
  for (DeviceCore* device : {&a2, &a1}) {
    ASSERT_TRUE(device->Start(Options(device == &a1 ? "a1" : "a2")));
    Ok(*device, "client.configure", Json{{"build", "1"}});
    EXPECT_EQ(Ok(*device, "session.restore")["registered"], true);
    Ok(*device, "session.login");
    Ok(*device, "session.connect");
    AwaitConnected(*device);
    if (device == &a2) {
      ASSERT_TRUE(env_.server().AwaitRequests([](const auto& rs) {
        for (const auto& r : rs) {
          if (r.method == "GET" && r.path == "/v1/sync") return true;
        }
        return false;
      }));
      const std::vector<std::string> sinces = PageSinces();
      ASSERT_FALSE(sinces.empty());
      EXPECT_NE(sinces.front(), "0");
    }
    const Json c = Ok(*device, "conv.get", Json{{"convId", conv}});
    EXPECT_TRUE(both(c)) << c.dump();
    EXPECT_EQ(c["pinned"], true);
    EXPECT_EQ(Ok(*device, "settings.get"), settings);
  }

  // A2's diagnostics: the outline of its rounds, every record's keys in byte order.
  std::ifstream diag(fs::path(CoreEnv(env_.root() / "a2").data_dir) / "Diagnostics" /
                     "account-sync.jsonl");
  std::vector<std::string> events;
  for (std::string line; std::getline(diag, line);) {
    const OrderedJson record = OrderedJson::parse(line);
    std::vector<std::string> keys;
    for (const auto& [k, v] : record.items()) keys.push_back(k);
    const std::string event = record["event"];
    events.push_back(event);
    if (event == "pull_batch") {
      EXPECT_EQ(keys, (std::vector<std::string>{"at", "count", "event", "next", "since"}));
    } else if (event == "done") {
      EXPECT_EQ(keys, (std::vector<std::string>{"applied", "at", "event", "pushError"}));
    } else if (event == "start") {
      EXPECT_EQ(keys, (std::vector<std::string>{"at", "event"}));
    }
  }
  for (const char* want : {"start", "pull_batch", "done"}) {
    EXPECT_THAT(events, ::testing::Contains(std::string(want)));
  }

  EXPECT_EQ(a1.Stop(), 0) << a1.Stderr();
  EXPECT_EQ(a2.Stop(), 0) << a2.Stderr();
  EXPECT_EQ(b.Stop(), 0) << b.Stderr();
}

}  // namespace
}  // namespace norvalet::cmd::testing
