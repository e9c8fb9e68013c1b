// Device linking through the real programs: the account's device (A), a fresh computer (N) and
// a contact (B), each a norvalet-core process driven over its JSON-lines link, against the
// loopback server running in this process so that the test reads its request log.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <limits.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd/core_test_util.h"
#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/session/session_test_util.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;


using LinkCore = e2e::Core;

bool AwaitReceived(LinkCore& core, const std::string& msg_id) {
  return core.peer
      ->AwaitEvent(
          [&](const Json& e) {
            return IsEvent(e, "message.received") && e["p"]["messageId"] == msg_id;
          },
          60s)
      .has_value();
}

// The error object of a call that must fail.
Json Refusal(LinkCore& core, std::string_view method, const Json& params = Json::object()) {
  const Json res = e2e::Call(core, method, params);
  EXPECT_EQ(res["ok"], false) << core.name << " " << method << ": " << res.dump();
  return res.value("e", Json::object());
}

std::set<std::string> MessageIDs(const Json& page) {
  std::set<std::string> ids;
  for (const Json& m : page["messages"]) ids.insert(m["msgId"].get<std::string>());
  return ids;
}

std::set<std::string> ConversationIDs(const Json& list) {
  std::set<std::string> ids;
  for (const Json& c : list["conversations"]) ids.insert(c["convId"].get<std::string>());
  return ids;
}

std::string ThisHostName() {
  char buf[HOST_NAME_MAX + 1] = {};
  if (::gethostname(buf, sizeof buf - 1) != 0) ADD_FAILURE() << "gethostname";
  return buf;
}

// The name A's device list gives device, or "" when it is not listed.
std::string ListedName(const Json& list, const std::string& device) {
  for (const Json& d : list["devices"]) {
    if (d["deviceId"] == device) return d.value("name", "");
  }
  return "";
}

class DeviceLinkE2ETest : public e2e::ServerFixture {
 protected:
  bool Start(LinkCore& core, const std::string& name) {
    core.name = name;
    if (!core.Start(Options(name))) return false;
    e2e::Ok(core, "client.configure", Json{{"build", "1"}});
    return true;
  }
  // Registers, logs in and connects; the identity.
  Json Register(LinkCore& core, const std::string& username) {
    e2e::Ok(core, "session.restore");
    const Json id =
        e2e::Ok(core, "session.register",
                Json{{"inviteCode", "e2e"}, {"username", username}, {"serverUrl", url_}});
    e2e::Ok(core, "session.login");
    e2e::Ok(core, "session.connect");
    e2e::AwaitConnected(core);
    return id;
  }
  // Stages and transmits a text in conv; the message ID.
  std::string SendText(LinkCore& core, const std::string& conv, const std::string& text) {
    const Json staged = e2e::Ok(core, "chat.stageText", Json{{"convId", conv}, {"text", text}});
    e2e::Ok(core, "chat.transmit", Json{{"msgId", staged["msgId"]}});
    return staged["msgId"];
  }
  size_t LinkTakes(const std::string& mailbox) const {
    return env_.Sent("GET", "/v1/link/sessions/" + mailbox).size();
  }
};

TEST_F(DeviceLinkE2ETest, ANewComputerJoinsTheAccountWithItsHistory) {
  LinkCore a, b, n;
  ASSERT_TRUE(Start(a, "a") && Start(b, "b"));
  const Json alice = Register(a, "alice");
  const Json bob = Register(b, "bob");
  ASSERT_FALSE(HasFailure()) << a.Stderr() << b.Stderr();
  const std::string alice_id = alice["userId"];
  const std::string bob_id = bob["userId"];

  // What A holds before the link: texts both ways, a file from B, a group and a note on B.
  const std::string conv = e2e::Ok(a, "conv.ensurePeer", Json{{"peerUserId", bob_id}})["convId"];
  const std::string b_conv =
      e2e::Ok(b, "conv.ensurePeer", Json{{"peerUserId", alice_id}})["convId"];
  ASSERT_EQ(conv, b_conv);
  const std::string hello = SendText(a, conv, "你好");
  ASSERT_TRUE(AwaitReceived(b, hello));
  const std::string reply = SendText(b, conv, "好久不见");
  ASSERT_TRUE(AwaitReceived(a, reply));
  const fs::path file = env_.root() / "notes.txt";
  std::ofstream(file) << std::string(64 * 1024, 'n');
  const Json sent_file =
      e2e::Ok(b, "attachment.send", Json{{"peerUserId", alice_id}, {"filePath", file.string()}});
  const std::string file_msg = sent_file["msgId"];
  ASSERT_TRUE(AwaitReceived(a, file_msg));
  const Json file_atts = e2e::Ok(a, "attachment.list", Json{{"msgId", file_msg}})["attachments"];
  ASSERT_EQ(file_atts.size(), 1u) << file_atts.dump();
  const std::string file_blob = file_atts[0]["blobId"];
  const std::string group =
      e2e::Ok(a, "group.create", Json{{"name", "老同学"}, {"members", {bob_id}}})["convId"];
  e2e::Ok(a, "contact.setNote", Json{{"userId", bob_id}, {"note", "大学室友"}});
  const Json a_messages = e2e::Ok(a, "chat.messages", Json{{"convId", conv}, {"limit", 50}});
  const Json a_convs = e2e::Ok(a, "conv.list");

  // The link: N shows the offer, A scans it, both show one code, A authorizes with everything.
  ASSERT_TRUE(Start(n, "n"));
  const e2e::LinkAnswers link = e2e::LinkDevice(a, n, "all");
  const Json& offer = link.offer;
  ASSERT_TRUE(offer.contains("qr") && offer.contains("sessionId")) << offer.dump();
  EXPECT_EQ(offer["expiresIn"], 600);
  const std::string new_device = offer["deviceId"];
  EXPECT_THAT(link.awaited["code"].get<std::string>(), ::testing::MatchesRegex("[0-9]{6}"));
  const Json& authorized = link.authorized;
  EXPECT_EQ(authorized["deviceId"], new_device);
  EXPECT_EQ(authorized["historyIncluded"], true);
  EXPECT_GT(authorized["messages"].get<int64_t>(), 0);
  const Json& adopted = link.adopted;
  EXPECT_EQ(adopted["importedMessages"], authorized["messages"]) << adopted.dump();
  EXPECT_EQ(adopted["identity"]["userId"], alice_id);
  EXPECT_EQ(adopted["identity"]["deviceId"], new_device);
  EXPECT_EQ(adopted["identity"]["fingerprint"], alice["fingerprint"]);
  ASSERT_FALSE(HasFailure()) << a.Stderr() << n.Stderr();
  e2e::Ok(n, "session.connect");
  e2e::AwaitConnected(n);

  // N holds what A holds.
  const std::set<std::string> a_conv_ids = ConversationIDs(a_convs);
  const std::set<std::string> n_conv_ids = ConversationIDs(e2e::Ok(n, "conv.list"));
  EXPECT_TRUE(
      std::includes(n_conv_ids.begin(), n_conv_ids.end(), a_conv_ids.begin(), a_conv_ids.end()));
  EXPECT_TRUE(a_conv_ids.contains(conv) && a_conv_ids.contains(group));
  EXPECT_EQ(MessageIDs(e2e::Ok(n, "chat.messages", Json{{"convId", conv}, {"limit", 50}})),
            MessageIDs(a_messages));
  e2e::Ok(n, "attachment.fetch", Json{{"blobId", file_blob}});
  EXPECT_EQ(e2e::Ok(n, "group.view", Json{{"convId", group}})["healthy"], true);
  EXPECT_EQ(e2e::Ok(n, "contact.get", Json{{"userId", bob_id}})["note"], "大学室友");

  // N's first round names it after the computer; A sees the name, then N's own choice.
  const std::string host = ThisHostName();
  e2e::AskUntil(a, "device.list", Json::object(),
                [&](const Json& list) { return ListedName(list, new_device) == host; });
  e2e::Ok(n, "device.setName", Json{{"name", "书房电脑"}});
  e2e::AskUntil(a, "device.list", Json::object(),
                [&](const Json& list) { return ListedName(list, new_device) == "书房电脑"; });

  // N's first text makes B look up the account's devices again; from then on B's texts reach
  // both of them, and A files N's text as its own outgoing one.
  const std::string from_n = SendText(n, conv, "我换电脑了");
  EXPECT_TRUE(AwaitReceived(b, from_n));
  e2e::AskUntil(a, "chat.messages", Json{{"convId", conv}, {"limit", 50}}, [&](const Json& page) {
    for (const Json& m : page["messages"]) {
      if (m["msgId"] == from_n) return m["outgoing"] == true;
    }
    return false;
  });
  const std::string later = SendText(b, conv, "新消息");
  EXPECT_TRUE(AwaitReceived(a, later));
  EXPECT_TRUE(AwaitReceived(n, later));

  // After a restart N restores its account by itself.
  EXPECT_EQ(n.Stop(), 0);
  ASSERT_TRUE(Start(n, "n"));
  const Json restored = e2e::Ok(n, "session.restore");
  EXPECT_EQ(restored["registered"], true) << restored.dump() << n.Stderr();
  EXPECT_EQ(restored["identity"]["deviceId"], new_device);

  // Refusals, on a second fresh computer.
  LinkCore m;
  ASSERT_TRUE(Start(m, "m"));
  e2e::Ok(m, "session.restore");

  // Adoption before any hello asks nothing of the relay.
  const Json other = e2e::Ok(m, "device.link.begin");
  const std::string session = other["sessionId"];
  const Json early = Refusal(m, "device.link.adopt");
  EXPECT_EQ(early["code"], "bad_request") << early.dump();
  EXPECT_EQ(LinkTakes(session), 0u);

  // Nothing deposited: a one-second wait ends as a retryable network failure.
  const Json timeout = Refusal(m, "device.link.await", Json{{"timeoutSeconds", 1}});
  EXPECT_EQ(timeout["code"], "network") << timeout.dump();
  EXPECT_EQ(timeout["retryable"], true);

  // The authorization's choices are checked before anything else.
  for (const Json& params :
       {Json{{"platform", 5}, {"history", "all"}}, Json{{"history", "none"}}}) {
    const Json refused = Refusal(a, "device.link.authorize", params);
    EXPECT_EQ(refused["code"], "bad_request");
    EXPECT_EQ(refused["msg"], "必须选择新设备平台") << params.dump();
  }
  const Json weekly =
      Refusal(a, "device.link.authorize", Json{{"platform", 3}, {"history", "weekly"}});
  EXPECT_EQ(weekly["code"], "bad_request");
  EXPECT_EQ(weekly["msg"], "不支持的历史范围");

  // One prepare at a time; once the new computer took the hello, the offer is used up.
  const Json code = e2e::Ok(a, "device.link.prepare", Json{{"qr", other["qr"]}});
  EXPECT_EQ(e2e::Ok(m, "device.link.await")["code"], code["code"]);
  const Json twice = Refusal(a, "device.link.prepare", Json{{"qr", other["qr"]}});
  EXPECT_EQ(twice["code"], "bad_request") << twice.dump();
  EXPECT_EQ(e2e::Ok(a, "device.link.cancel"), Json({{"ok", true}}));
  const Json used = Refusal(a, "device.link.prepare", Json{{"qr", other["qr"]}});
  EXPECT_EQ(used["code"], "bad_request") << used.dump();
  EXPECT_EQ(used["msg"], "session: 这个二维码已经用过，请在新设备上重新生成") << used.dump();

  // Cancel with nothing to cancel, and a name that is missing.
  EXPECT_EQ(e2e::Ok(m, "device.link.cancel"), Json({{"ok", true}}));
  EXPECT_EQ(e2e::Ok(m, "device.link.cancel"), Json({{"ok", true}}));
  const Json nameless = Refusal(a, "device.setName");
  EXPECT_EQ(nameless["code"], "bad_request");
  EXPECT_EQ(nameless["msg"], "缺少设备名");
}

}  // namespace
}  // namespace norvalet::cmd::testing
