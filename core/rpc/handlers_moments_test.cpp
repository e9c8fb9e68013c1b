/*
 * Runs the moment handlers against the store and client of a test account and compares their JSON
 * answers. The fixture registers the handlers once on a server of its own. Most tests then go
 * through Call for the raw outcome or Get when success is expected, while the post record is built
 * by a direct call to MomentPostRecord. Stored posts are planted with StorePost, past the
 * handlers. The last two tests use SQLite triggers to make the local insert fail after the server
 * has taken the request.
 */
#include "core/rpc/handlers_moments.h"

#include <gtest/gtest.h>

#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/moments.h"
#include "core/session/moments_test_util.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using OJson = nlohmann::ordered_json;
using rpc::testing::OkAnswer;
using rpc::testing::Upper;
using session::testing::Device;
using session::testing::RandomID;
using session::testing::SessionEnv;
using session::testing::TestContext;

// Members are destroyed in reverse order, so the server with its handlers goes before the device
// they work on, and the device goes before the environment that made it.
class MomentHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    // deps lives only until SetUp returns, so a handler may keep the client and store it names but
    // not deps itself.
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterMomentHandlers(server_, deps);
  }

  // Absent params become a default Params, which the handlers report as "缺少参数" where they need
  // some. An error passes through unchanged for the caller to examine.
  std::expected<Json, RpcError> Call(std::string_view method,
                                     const std::optional<Json>& params = std::nullopt) {
    auto out = server_.CallSync(ctx_, method, params ? Params(*params) : Params());
    if (!out) return std::unexpected(out.error());
    // Parsing an empty text would throw, so an answer without a result becomes an empty object.
    if (out->empty()) return Json::object();
    return Json::parse(*out);
  }
  // Gives the answer of a call that must succeed. A failure is recorded without ending the test,
  // because a fatal assertion needs a function returning void, and the caller gets a null value.
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = Call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  // The stored post, with media rows for the given blob IDs in order.
  store::MomentPost StorePost(const ID16& author, int64_t created_at, std::string payload,
                              std::optional<std::string> text = std::nullopt,
                              const std::vector<ID16>& media = {}) {
    store::MomentPost p;
    p.post_id = RandomID();
    p.author_user_id = author;
    p.epoch_id = 2;
    p.created_at = created_at;
    p.text = std::move(text);
    // The body is kept as raw bytes and is independent of text, so a test can plant a body that
    // does not parse or one that disagrees with the text column.
    p.payload = ToBytes(AsBytes(payload));
    p.sig_verified = true;
    p.fetched_at = created_at;
    std::vector<store::MomentAttachment> rows;
    for (size_t i = 0; i < media.size(); ++i) {
      store::MomentAttachment a;
      a.blob_id = media[i];
      a.post_id = p.post_id;
      // The position in media becomes idx, counted from 0, and the records report the same number.
      a.idx = static_cast<int64_t>(i);
      // Only the first row has a size and a local file. The others keep the defaults, so one post
      // covers both shapes of a media record: with localPath, width and height, and without them.
      if (i == 0) {
        a.w = 640;
        a.h = 480;
        a.local_path = "/tmp/first.jpg";
        a.state = store::kMomentAttachmentLocal;
      }
      rows.push_back(a);
    }
    EXPECT_TRUE(alice_->store->moments().SaveMomentPostWithAttachments(ctx_, p, rows));
    return p;
  }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  // The callback drops the text it is given and reports success; the tests read their answers from
  // what CallSync returns.
  Server server_{[](std::string_view) -> Status { return Ok(); }};
  Context ctx_ = TestContext();
};

// Checks which keys a post record has, and in what order, for a full body, an unreadable one and
// an empty one.
TEST_F(MomentHandlersTest, ThePostRecord) {
  const ID16 author = RandomID();
  const ID16 video = RandomID(), poster = RandomID(), image = RandomID();
  const std::string vh = HexEncode(video), ph = HexEncode(poster), ih = HexEncode(image);
  struct Case {
    std::string name;
    std::string payload;
    std::optional<std::string> text;
    std::vector<ID16> media;
    OJson want_rest;  // every key after sigVerified
  };
  // In the first case the body names the blobs at idx 1 and 2 as video and poster, so only idx 0
  // stays under images; durMs 1500 comes out as durationMs and the empty link title is left out.
  // In the second the body cannot be read, so the same video and poster blobs are both listed as
  // plain images.
  const std::vector<Case> cases = {
      {"video, poster and the rest",
       R"({"text":"v","video":{"blobId":")" + vh +
           R"(","mime":"video/mp4","durMs":1500},"videoPoster":{"blobId":")" + ph +
           R"(","mime":"image/jpeg"},"link":{"url":"https://x.example","title":"","summary":"s"}})",
       "v",
       {image, video, poster},
       OJson{{"images",
              {{{"blobId", ih},
                {"idx", 0},
                {"localPath", "/tmp/first.jpg"},
                {"state", 2},
                {"width", 640},
                {"height", 480}}}},
             {"video",
              {{"blobId", vh},
               {"idx", 1},
               {"state", 0},
               {"mime", "video/mp4"},
               {"durationMs", 1500}}},
             {"videoPoster", {{"blobId", ph}, {"idx", 2}, {"state", 0}, {"mime", "image/jpeg"}}},
             {"link", {{"url", "https://x.example"}, {"summary", "s"}}}}},
      {"a body that is not JSON",
       "not json",
       "t",
       {video, poster},
       OJson{{"images",
              {{{"blobId", vh},
                {"idx", 0},
                {"localPath", "/tmp/first.jpg"},
                {"state", 2},
                {"width", 640},
                {"height", 480}},
               {{"blobId", ph}, {"idx", 1}, {"state", 0}}}}}},
      {"nothing but its IDs", "{}", std::nullopt, {}, OJson::object()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const store::MomentPost post = StorePost(author, 1000, c.payload, c.text, c.media);
    Result<nlohmann::ordered_json> record = MomentPostRecord(ctx_, *alice_->store, post);
    ASSERT_TRUE(record.has_value()) << record.error().Text();
    nlohmann::ordered_json want{{"postId", HexEncode(post.post_id)},
                                {"authorUserId", HexEncode(author)},
                                {"epochId", 2},
                                {"createdAt", 1000}};
    // A post without text has no "text" key at all, rather than an empty or null one.
    if (c.text) want["text"] = *c.text;
    want["sigVerified"] = true;
    // ordered_json keeps the order of insertion, so these keys follow sigVerified in the order the
    // case lists them.
    for (const auto& [k, v] : c.want_rest.items()) want[k] = v;
    // Comparing the written text makes the order of the keys count as well as their values.
    EXPECT_EQ(record->dump(), want.dump());
    // The second case attaches the same video and poster blobs to a new post, so the first post is
    // removed before it.
    ASSERT_TRUE(alice_->store->moments().DeleteMomentPost(ctx_, post.post_id));
  }
}

TEST_F(MomentHandlersTest, TheTimelineClampsItsLimitAndTakesAnyCaseOfAuthor) {
  const ID16 author = RandomID();
  // With 101 posts here and one of alice's own there are 102, more than the 100 that a replaced
  // limit yields, so the two can be told apart.
  for (int i = 0; i < 101; ++i) StorePost(author, 1000 + i, "{}");
  StorePost(alice_->user(), 5000, "{}", "mine");
  struct Case {
    Json params;
    size_t count;
  };
  // A limit of 0 or 300 gives 100 posts, while 200 is taken as it is and returns the full 102.
  // "before" is exclusive: 1002 leaves the posts at 1000 and 1001, two although three were asked
  // for. A "before" of 0 sets no bound, and an empty author does not filter.
  const std::vector<Case> cases = {
      {Json{{"before", 0}, {"limit", 0}}, 100},
      {Json{{"limit", 300}}, 100},
      {Json{{"limit", 3}, {"before", 1002}}, 2},
      {Json{{"author", Upper(HexEncode(alice_->user()))}}, 1},
      {Json{{"author", ""}, {"limit", 200}}, 102},
  };
  for (const Case& c : cases) {
    const Json got = Get("moment.timeline", c.params);
    EXPECT_EQ(got["posts"].size(), c.count) << c.params.dump();
  }
  // The count above would also be 1 for a wrong post, so the author of the one returned is checked
  // too.
  const Json mine = Get("moment.timeline", Json{{"author", Upper(HexEncode(alice_->user()))}});
  EXPECT_EQ(mine["posts"][0]["authorUserId"], HexEncode(alice_->user()));
  // A query of blanks finds nothing instead of matching the whole timeline.
  EXPECT_EQ(Get("search.moments", Json{{"query", "   "}}), (Json{{"posts", Json::array()}}));
  // "mi" is found inside "mine", the only text stored; the 101 other posts have none.
  EXPECT_EQ(Get("search.moments", Json{{"query", "mi"}})["posts"].size(), 1u);
}

// A bad ID must be reported under the key it came in, and a missing ID reads the same as a
// malformed one.
TEST_F(MomentHandlersTest, ParameterErrorsNameTheirKey) {
  const std::string good = HexEncode(RandomID());
  struct Case {
    std::string method;
    std::optional<Json> params;
    std::string msg;
  };
  // The first author is one digit short, with 31 of 32. In postIds the bad entry stands between
  // two good ones, so the list has to be refused as a whole. An empty msg means that only the
  // error code is compared.
  const std::vector<Case> cases = {
      {"moment.timeline", Json{{"author", good.substr(1)}}, "author 必须是 32 位十六进制"},
      {"moment.timeline", std::nullopt, "缺少参数"},
      {"moment.activity", std::nullopt, "缺少参数"},
      {"search.moments", std::nullopt, "缺少参数"},
      {"moment.comment", Json{{"postId", good}, {"text", "x"}, {"replyTo", "zz"}},
       "replyTo 必须是 32 位十六进制"},
      {"moment.comment", Json{{"postId", "x"}, {"text", "x"}}, "postId 必须是 32 位十六进制"},
      {"moment.deleteComment", Json{{"postId", good}, {"commentId", ""}},
       "commentId 必须是 32 位十六进制"},
      {"moment.acknowledgeReminder", Json{{"postIds", {good, "nope", good}}},
       "postIds 必须是 32 位十六进制"},
      {"moment.fetchImage", Json{{"blobId", 5}}, ""},
      {"moment.fetchImage", Json{{"blobId", "12"}}, "blobId 必须是 32 位十六进制"},
      {"moment.setLike", Json{{"liked", true}}, "postId 必须是 32 位十六进制"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + (c.params ? c.params->dump() : "none"));
    auto r = Call(c.method, c.params);
    ASSERT_FALSE(r.has_value()) << r->dump();
    EXPECT_EQ(r.error().code, "bad_request");
    if (!c.msg.empty()) {
      EXPECT_EQ(r.error().msg, c.msg);
    }
  }
  // Nothing was acknowledged by the call with a bad ID.
  EXPECT_EQ(alice_->store->moment_activity().MomentReminderAcknowledgedAt(ctx_).value(), 0);
}

// Covers the answers of an account without activity, where a limit of 0 is accepted.
TEST_F(MomentHandlersTest, MethodsWithoutParametersAndTheActivityList) {
  EXPECT_EQ(Get("moment.activity", Json{{"limit", 0}}),
            (Json{{"events", Json::array()}, {"unread", 0}}));
  EXPECT_EQ(Get("moment.reminder"), (Json{{"activityUnread", 0}}));
  const Json rotated = Get("moment.rotateEpoch");
  // The first rotation on a new account answers with epoch 2.
  EXPECT_EQ(rotated, (Json{{"epochId", 2}}));
  EXPECT_EQ(Get("moment.distributeKey", Json{{"epochIds", Json::array()}}), OkAnswer());
}

// Recording that the activity was read must not depend on there being room to announce it.
TEST_F(MomentHandlersTest, MarkingTheActivityReadAnswersWhenTheChangeQueueIsFull) {
  // Offer returns false once the queue has no room, which ends the loop with the queue full.
  while (alice_->client->Changes().Offer(session::TableChange{"filler", ""})) {
  }
  // Nothing empties the queue during this call, so a handler that waited for room would hang here.
  EXPECT_EQ(Get("moment.markActivityRead"), OkAnswer());
  // Takes out the filler entries so that the comparison below sees only what the second call
  // announces.
  alice_->DrainChanges();
  EXPECT_EQ(Get("moment.markActivityRead", Json::object()), OkAnswer());
  EXPECT_EQ(alice_->DrainChanges(), (std::vector<session::TableChange>{{"momentActivity", ""}}));
}

// Once the server has the comment, an error would invite the user to send it again. The answer is
// therefore a success with the ID, "committed" and a warning that carries the cause.
TEST_F(MomentHandlersTest, ACommentTheServerTookIsAnsweredCommittedWhenItCannotBeStored) {
  auto bob = env_.NewAccount("bob");
  const auto post = session::testing::PlantMomentPost(*bob, {alice_.get()}, "hi");
  // RAISE(ABORT) makes the insert fail with this message, which is looked for in the warning
  // below. Other tables can still be written.
  ASSERT_TRUE(alice_->store->Write(ctx_, [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TRIGGER refuse_comment BEFORE INSERT ON momentComment "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  }));
  const Json answer =
      Get("moment.comment", Json{{"postId", HexEncode(post.post_id)}, {"text", "later"}});
  ASSERT_TRUE(answer.contains("commentId")) << answer.dump();
  const std::string id = answer["commentId"];
  EXPECT_EQ(answer["committed"], true);
  const std::string warning = answer.value("warning", "");
  // rfind from position 0 succeeds only at the very start, so this tests a prefix, which holds the
  // first 8 digits of the comment ID.
  EXPECT_EQ(warning.rfind("消息 " + id.substr(0, 8) + " 已提交：", 0), 0u) << warning;
  EXPECT_NE(warning.find("refused for the test"), std::string::npos) << warning;
  EXPECT_FALSE(env_.Sent("POST", "/v1/moments/" + HexEncode(post.post_id) + "/comments").empty());

  // Other failures stay errors.
  auto r = Call("moment.comment", Json{{"postId", HexEncode(RandomID())}, {"text", "x"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().code, "internal");
}

// The same rule for a new post: the ID and the warning come back although the local row was
// refused.
TEST_F(MomentHandlersTest, APostTheServerTookIsAnsweredCommittedWhenItCannotBeStored) {
  // With this trigger in place StorePost would fail too, so the test plants no post of its own.
  ASSERT_TRUE(alice_->store->Write(ctx_, [](store::SqlConnection& c) {
    return c.ExecScript(
        "CREATE TRIGGER refuse_post BEFORE INSERT ON momentPost "
        "BEGIN SELECT RAISE(ABORT, 'refused for the test'); END;");
  }));
  const Json answer = Get("moment.publish", Json{{"text", "on the server only"}});
  ASSERT_TRUE(answer.contains("postId")) << answer.dump();
  const std::string id = answer["postId"];
  EXPECT_EQ(answer["committed"], true);
  const std::string warning = answer.value("warning", "");
  EXPECT_EQ(warning.rfind("消息 " + id.substr(0, 8) + " 已提交：", 0), 0u) << warning;
  EXPECT_NE(warning.find("refused for the test"), std::string::npos) << warning;
  // Shows that the post did go out, and that the answer is not merely a local failure dressed as
  // success.
  EXPECT_FALSE(env_.Sent("POST", "/v1/moments").empty());
  // A publish refused before the server stays an error.
  auto r = Call("moment.publish", Json{{"text", ""}});
  ASSERT_FALSE(r.has_value());
}

}  // namespace
}  // namespace norvalet::rpc
