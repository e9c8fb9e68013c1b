/*
 * Calls the attachment handlers through a Host built on Alice's device, with Bob's account as the
 * peer, and compares the JSON or the error that comes back. Where a reply does not show enough,
 * the tests look at Alice's store, her client's settings or the requests the environment has
 * recorded. They cover refused input, successful sends with their listed rows, and sends that fail
 * after the message is committed.
 */
#include "core/rpc/handlers_attachments.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/attachments.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using rpc::testing::ErrorOf;
using rpc::testing::Host;
using session::testing::SessionEnv;
using session::testing::TestContext;

// Kept by hand: a newly registered method is covered by EveryMethodAnswers only once it is added
// here.
const char* const kMethods[] = {
    "attachment.send",          "attachment.sendImages",
    "attachment.sendVoice",     "attachment.fetch",
    "attachment.fetchThumb",    "attachment.list",
    "attachment.drainQueue",    "attachment.localPath",
    "attachment.markViewed",    "attachment.configureDownloads",
    "attachment.requestViewed",
};

class AttachmentHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    host_ = std::make_unique<Host>(*alice_);
    peer_ = HexEncode(bob_->user());
  }

  // Writes a file of the given size whose bytes count from 0 to 255 and start over, so 300 bytes
  // end with 43. The content does not match the extension. The stream is closed on return, before
  // the caller uses the path, and a repeated name overwrites the earlier file.
  std::string Source(const std::string& name, size_t size) {
    const fs::path dir = env_.root() / "sources";
    fs::create_directories(dir);
    std::ofstream out(dir / name, std::ios::binary);
    for (size_t i = 0; i < size; ++i) out.put(static_cast<char>(i & 0xff));
    return (dir / name).string();
  }

  // Counts the blob uploads the environment has seen, which shows whether a refused request got as
  // far as the network.
  size_t BlobUploads() { return env_.Sent("POST", "/v1/blobs").size(); }

  // For calls that must succeed. A failure is recorded with its text and null is returned, so the
  // test goes on; callers assert on the shape of the answer before they rely on it.
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = host_->Call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }

  // Members are destroyed in reverse order, so the host goes before the device it was built on,
  // and the environment goes last.
  SessionEnv env_;
  std::unique_ptr<session::testing::Device> alice_;
  std::unique_ptr<session::testing::Device> bob_;
  std::unique_ptr<Host> host_;
  std::string peer_;
};

// Each method is served; the unknown-method answer would be a bad request naming the method.
TEST_F(AttachmentHandlersTest, EveryMethodAnswers) {
  for (const char* method : kMethods) {
    ASSERT_TRUE(host_->server().Lookup(method).has_value()) << method;
    // An empty object lacks the ids most methods need, so errors are expected here; only the
    // unknown-method text counts against a method.
    auto r = host_->Call(method, Json::object());
    if (!r) {
      EXPECT_EQ(r.error().msg.find("未知方法"), std::string::npos) << method;
    }
  }
}

TEST_F(AttachmentHandlersTest, ChecksAnswerBeforeAnythingIsSent) {
  const std::string bad = "xyz";
  // Well formed, 32 hex digits, but it names no row: it passes ParseID and reaches the not-found
  // answers, while "xyz" stops at the parser.
  const std::string unknown = std::string(32, 'e');
  struct Case {
    std::string method;
    std::optional<Json> params;
    RpcError want;
  };
  // Bad requests come from the handler's own checks, internal errors from the session behind it.
  // The first voice case has both a bad peer and a bad waveform and must be answered about the
  // peer, which fixes the order of the checks; the next one has a good peer and so reaches the
  // waveform.
  const std::vector<Case> cases = {
      {"attachment.send", std::nullopt, BadRequest("缺少参数")},
      {"attachment.send", Json{{"peerUserId", bad}, {"filePath", Source("a.pdf", 10)}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
      {"attachment.sendImages", Json{{"peerUserId", bad}, {"filePaths", {Source("a.png", 10)}}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
      {"attachment.sendImages", Json{{"peerUserId", peer_}, {"filePaths", Json::array()}},
       Internal("session: 一次最多发 9 个附件，给了 0 个")},
      {"attachment.sendVoice",
       Json{{"peerUserId", bad}, {"filePath", Source("v.m4a", 10)}, {"waveform", "%%%"}},
       BadRequest("peerUserId 必须是 32 位十六进制")},
      {"attachment.sendVoice",
       Json{{"peerUserId", peer_},
            {"filePath", Source("v.m4a", 10)},
            {"durationMs", 100},
            {"waveform", "%%%"}},
       BadRequest("waveform 必须是 base64")},
      {"attachment.sendVoice",
       Json{{"peerUserId", peer_}, {"filePath", Source("v.m4a", 10)}, {"durationMs", 0}},
       Internal("session: 语音时长必须为正")},
      {"attachment.fetch", Json{{"blobId", bad}}, BadRequest("blobId 必须是 32 位十六进制")},
      {"attachment.fetchThumb", std::nullopt, BadRequest("缺少参数")},
      {"attachment.list", Json{{"msgId", bad}}, BadRequest("msgId 必须是 32 位十六进制")},
      {"attachment.list", Json{{"msgId", unknown}}, NotFound("消息不存在")},
      {"attachment.localPath", Json{{"blobId", unknown}}, NotFound("附件不存在")},
      {"attachment.markViewed", Json{{"blobId", ""}}, BadRequest("blobId 必须是 32 位十六进制")},
      {"attachment.configureDownloads", std::nullopt, BadRequest("缺少参数")},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorOf(host_->Call(c.method, c.params)), c.want) << c.method;
  }
  // Covers the cases that got as far as the session too: the empty image list and the zero
  // duration must be refused before any upload.
  EXPECT_EQ(BlobUploads(), 0u);

  // The queue runs without parameters or with an object; anything else is refused.
  EXPECT_EQ(Get("attachment.drainQueue"), (Json{{"ok", true}}));
  EXPECT_EQ(Get("attachment.drainQueue", Json::object()), (Json{{"ok", true}}));
  EXPECT_EQ(ErrorOf(host_->Call("attachment.drainQueue", Json::array())).code, "bad_request");
}

TEST_F(AttachmentHandlersTest, SendsAnswerTheirMessageAndRowsAreListed) {
  // A text message exists but has no attachments, so its list is empty rather than not found.
  const Json text = Get("chat.sendText", Json{{"peerUserId", peer_}, {"text", "hi"}});
  EXPECT_EQ(Get("attachment.list", Json{{"msgId", text["msgId"]}}),
            (Json{{"attachments", Json::array()}}));

  // Without a kind the attachment is a file.
  const Json file =
      Get("attachment.send", Json{{"peerUserId", peer_}, {"filePath", Source("r.pdf", 300)}});
  // The message id alone: a send that went through carries neither "committed" nor "warning".
  ASSERT_EQ(file.size(), 1u) << file.dump();
  // The reply does not tell the kind, so it is read from the stored message.
  auto file_row = alice_->store->messages().Message(
      TestContext(), HexDecodeFixed<16>(file["msgId"].get<std::string>()).value());
  ASSERT_TRUE(file_row && *file_row);
  EXPECT_EQ((*file_row)->kind, "file");

  // Two files sent in one call end up under a single message, listed in the order of "filePaths".
  // The second is no image by its name and is accepted all the same.
  const Json images =
      Get("attachment.sendImages",
          Json{{"peerUserId", peer_}, {"filePaths", {Source("a.png", 10), Source("b.txt", 20)}}});
  ASSERT_EQ(images.size(), 1u) << images.dump();
  const Json listed = Get("attachment.list", Json{{"msgId", images["msgId"]}});
  ASSERT_EQ(listed["attachments"].size(), 2u) << listed.dump();
  EXPECT_EQ(listed["attachments"][0]["name"], "a.png");
  EXPECT_EQ(listed["attachments"][1]["name"], "b.txt");
  const std::string blob = listed["attachments"][0]["blobId"];
  const Json local = Get("attachment.localPath", Json{{"blobId", blob}});
  ASSERT_TRUE(local["localPath"].is_string()) << local.dump();
  const fs::path copy(local["localPath"].get<std::string>());
  // The path answered is the device's own copy in its blob directory, not the source file; its
  // name starts with the blob id, which is what finding it at position 0 checks.
  EXPECT_EQ(copy.parent_path(), alice_->dir / "blobs");
  EXPECT_EQ(copy.filename().string().rfind(blob, 0), 0u) << copy;

  const Json voice = Get("attachment.sendVoice", Json{{"peerUserId", peer_},
                                                      {"filePath", Source("v.m4a", 40)},
                                                      {"durationMs", 1200},
                                                      {"waveform", Base64Encode(Bytes{1, 2})}});
  ASSERT_EQ(voice.size(), 1u) << voice.dump();
  const Json voice_rows = Get("attachment.list", Json{{"msgId", voice["msgId"]}});
  ASSERT_EQ(voice_rows["attachments"].size(), 1u);
  // The duration has gone through the handler, the session and the store and comes back unchanged.
  EXPECT_EQ(voice_rows["attachments"][0]["durationMs"], 1200) << voice_rows.dump();

  EXPECT_EQ(Get("attachment.configureDownloads",
                Json{{"includeFiles", false}, {"maximumFileBytes", 0}, {"viewedElsewhere", true}}),
            (Json{{"ok", true}}));
  // The reply is a bare ok, so the settings are read back from the client to show that each value
  // landed in its own place.
  const session::AutoDownloadSettings set = alice_->client->attachments().AutoDownloads();
  EXPECT_FALSE(set.file_downloads);
  EXPECT_TRUE(set.viewed_elsewhere);
}

// A direct send whose message went out answers its id with the warning, never a bare failure.
TEST_F(AttachmentHandlersTest, CommittedDirectSendsAnswerTheirID) {
  // The trigger aborts updates that set an attachment's state but lets inserts through. The
  // message can therefore be committed while a later step of the same send fails, which is the
  // case this test needs.
  ASSERT_TRUE(alice_->store->Write(TestContext(), [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TRIGGER refuse_ready BEFORE UPDATE OF state ON attachment "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  }));
  const std::vector<std::pair<std::string, Json>> sends = {
      {"attachment.send", Json{{"peerUserId", peer_}, {"filePath", Source("c.pdf", 64)}}},
      {"attachment.sendImages", Json{{"peerUserId", peer_}, {"filePaths", {Source("c.png", 9)}}}},
      {"attachment.sendVoice",
       Json{{"peerUserId", peer_}, {"filePath", Source("c.m4a", 9)}, {"durationMs", 5}}},
  };
  for (const auto& [method, params] : sends) {
    // Get fails the test on an error answer, so this already requires the broken send to be
    // reported as a success.
    const Json answer = Get(method, params);
    ASSERT_TRUE(answer.contains("msgId")) << method << ": " << answer.dump();
    const std::string id = answer["msgId"];
    EXPECT_EQ(answer["committed"], true) << method;
    const std::string warning = answer.value("warning", "");
    // The warning opens with the first 8 of the id's 32 hex digits and then gives the cause, here
    // the trigger's own text.
    EXPECT_EQ(warning.rfind("消息 " + id.substr(0, 8) + " 已提交：", 0), 0u) << warning;
    EXPECT_NE(warning.find("refused for the test"), std::string::npos) << warning;
    // The id must belong to a message that is really stored, or "committed" would be untrue.
    EXPECT_TRUE(
        alice_->store->messages().Message(TestContext(), HexDecodeFixed<16>(id).value()).value())
        << method;
  }
}

}  // namespace
}  // namespace norvalet::rpc
