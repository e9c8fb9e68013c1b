// Moments through the real programs: norvalet-core of three accounts (A1, B and C) that are
// each other's contacts, and a second device of A1's (A2), driven over their JSON-lines link,
// against the loopback server running in this process so that the test reads its request log.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/session/session_test_util.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kMomentsPatience = 60s;

std::string ReadMomentFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

bool AwaitChangedOf(e2e::Core& core, std::string_view table, std::string_view scope = {}) {
  return core.peer
      ->AwaitEvent(
          [&](const Json& e) {
            return IsEvent(e, "changed") && e["p"]["table"] == table &&
                   (scope.empty() || e["p"].value("scope", "") == scope);
          },
          kMomentsPatience)
      .has_value();
}

// The post of the timeline answer with this ID, or null.
Json PostIn(const Json& timeline, const std::string& post_id) {
  for (const Json& p : timeline.value("posts", Json::array())) {
    if (p["postId"] == post_id) return p;
  }
  return Json();
}

class MomentsE2ETest : public e2e::ServerFixture {
 protected:
  std::string Register(e2e::Core& core, const std::string& username) {
    return e2e::RegisterAccount(core, username, url_).value("userId", "");
  }
  void SignIn(e2e::Core& core) { e2e::SignIn(core); }
  std::string Source(const std::string& name, size_t size, int seed) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + seed) & 0xff);
    std::ofstream(sources_ / name, std::ios::binary) << bytes;
    return (sources_ / name).string();
  }
  // A refresh that has the epoch key of the post it is after: the key arrives as a message,
  // so a refresh before it only asks for it. Answers the last refresh's counts.
  Json RefreshUntil(e2e::Core& core, const std::function<bool(const Json&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + kMomentsPatience;
    Json last;
    while (std::chrono::steady_clock::now() < deadline) {
      last = e2e::Ok(core, "moment.refresh", Json{{"limit", 30}});
      if (pred(last)) return last;
      std::this_thread::sleep_for(200ms);
    }
    ADD_FAILURE() << core.name << " refresh never as expected: " << last.dump();
    return last;
  }
};

TEST_F(MomentsE2ETest, PostsCommentsLikesAndNoticesBetweenThreeAccounts) {
  e2e::Core a1{"A1"}, b{"B"}, c{"C"};
  ASSERT_TRUE(a1.Start(Options("a1")) && b.Start(Options("b")) && c.Start(Options("c")));
  const std::string alice = Register(a1, "alice");
  const std::string bob = Register(b, "bob");
  const std::string carol = Register(c, "carol");
  SignIn(a1);
  // A1's first refresh, 500 ms after it connected, switches its notices on; what is stored
  // before that counts as history and never becomes a notice.
  ASSERT_TRUE(AwaitChangedOf(a1, "momentActivity")) << a1.Stderr();
  SignIn(b);
  SignIn(c);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << b.Stderr() << c.Stderr();
  // Each pins the other two as contacts.
  for (auto& [core, peers] : std::vector<std::pair<e2e::Core*, std::vector<std::string>>>{
           {&a1, {bob, carol}}, {&b, {alice, carol}}, {&c, {alice, bob}}}) {
    for (const std::string& peer : peers) {
      e2e::Ok(*core, "contact.refreshPeer", Json{{"userId", peer}});
    }
  }

  // A post with two images for B alone.
  const std::string img1 = Source("one.jpg", 70 * 1024, 7);
  const std::string img2 = Source("two.png", 30 * 1024, 9);
  const Json published =
      e2e::Ok(a1, "moment.publish",
              Json{{"text", "第一条动态"}, {"imagePaths", {img1, img2}}, {"audience", {bob}}});
  const std::string post = published.value("postId", "");
  ASSERT_EQ(post.size(), 32u) << published.dump() << a1.Stderr();

  RefreshUntil(b, [](const Json& r) { return r["added"] == 1; });
  const Json b_post = PostIn(e2e::Ok(b, "moment.timeline", Json{{"limit", 10}}), post);
  ASSERT_TRUE(b_post.is_object()) << b.Stderr();
  EXPECT_EQ(b_post["text"], "第一条动态");
  EXPECT_EQ(b_post["authorUserId"], alice);
  ASSERT_EQ(b_post["images"].size(), 2u) << b_post.dump();
  for (const Json& image : b_post["images"]) EXPECT_EQ(image["state"], 0);

  // Two fetches of one image at the same time: one download, one path, A1's bytes.
  const std::string blob = b_post["images"][0]["blobId"];
  const uint64_t first = b.peer->NextId(), second = b.peer->NextId();
  for (uint64_t id : {first, second}) {
    ASSERT_TRUE(b.peer->Send(
        Json{{"t", "req"}, {"id", id}, {"m", "moment.fetchImage"}, {"p", {{"blobId", blob}}}}
            .dump()));
  }
  const auto one = b.peer->AwaitResponse(first, 120s);
  const auto two = b.peer->AwaitResponse(second, 120s);
  ASSERT_TRUE(one && two);
  ASSERT_EQ((*one)["ok"], true) << one->dump();
  ASSERT_EQ((*two)["ok"], true) << two->dump();
  const std::string path = (*one)["p"]["localPath"];
  EXPECT_EQ((*two)["p"]["localPath"], path);
  EXPECT_EQ(ReadMomentFile(path), ReadMomentFile(img1));
  EXPECT_EQ(env_.Sent("GET", "/v1/blobs/" + blob).size(), 1u);

  // C is a contact but not in the audience.
  EXPECT_EQ(e2e::Ok(c, "moment.refresh", Json{{"limit", 30}})["added"], 0);

  // B comments and likes; A1's update loop picks both up from the moments-changed frame.
  const Json commented = e2e::Ok(b, "moment.comment", Json{{"postId", post}, {"text", "好看"}});
  EXPECT_EQ(commented.value("commentId", "").size(), 32u) << commented.dump();
  EXPECT_EQ(e2e::Ok(b, "moment.setLike", Json{{"postId", post}, {"liked", true}}),
            (Json{{"ok", true}}));
  const Json a_post =
      PostIn(e2e::AskUntil(a1, "moment.timeline", Json{{"limit", 10}},
                          [&](const Json& t) {
                            const Json p = PostIn(t, post);
                            return p.is_object() && p.contains("comments") && p.contains("likes");
                          }),
             post);
  ASSERT_TRUE(a_post.is_object());
  EXPECT_EQ(a_post["comments"][0]["text"], "好看");
  EXPECT_EQ(a_post["comments"][0]["commenterUserId"], bob);
  EXPECT_EQ(a_post["likes"], Json::array({bob}));

  const Json activity = e2e::AskUntil(a1, "moment.activity", Json{{"limit", 20}},
                                     [](const Json& a) { return a["unread"] == 2; });
  ASSERT_EQ(activity["events"].size(), 2u) << activity.dump() << a1.Stderr();
  for (const Json& e : activity["events"]) {
    EXPECT_EQ(e["actorUserId"], bob);
    EXPECT_EQ(e["isRead"], false);
  }
  EXPECT_EQ(e2e::Ok(a1, "moment.reminder"), (Json{{"actorUserId", bob}, {"activityUnread", 2}}));
  // The notices of the refreshes so far are let go, so that the one awaited below is new.
  while (a1.peer
             ->AwaitEvent(
                 [](const Json& e) {
                   return IsEvent(e, "changed") && e["p"]["table"] == "momentActivity";
                 },
                 200ms)
             .has_value()) {
  }
  e2e::Ok(a1, "moment.acknowledgeReminder", Json{{"postIds", {post}}});
  e2e::Ok(a1, "moment.markActivityRead");
  EXPECT_TRUE(AwaitChangedOf(a1, "momentActivity"));
  EXPECT_EQ(e2e::Ok(a1, "moment.reminder"), (Json{{"activityUnread", 0}}));

  // A video with its poster for every contact.
  const std::string video = Source("clip.mp4", 90 * 1024, 3);
  const std::string poster = Source("clip.jpg", 20 * 1024, 5);
  const Json published_video =
      e2e::Ok(a1, "moment.publish",
              Json{{"text", "视频动态"}, {"videoPath", video}, {"videoPosterPath", poster}});
  const std::string video_post = published_video.value("postId", "");
  ASSERT_EQ(video_post.size(), 32u) << published_video.dump();
  for (e2e::Core* reader : {&b, &c}) {
    RefreshUntil(*reader, [&](const Json&) {
      return PostIn(e2e::Ok(*reader, "moment.timeline", Json{{"limit", 10}}), video_post)
          .is_object();
    });
    const Json p = PostIn(e2e::Ok(*reader, "moment.timeline", Json{{"limit", 10}}), video_post);
    ASSERT_TRUE(p.is_object()) << reader->name;
    EXPECT_EQ(p["video"]["mime"], "video/mp4") << p.dump();
    EXPECT_EQ(p["videoPoster"]["mime"], "image/jpeg") << p.dump();
    EXPECT_FALSE(p.contains("images")) << p.dump();
  }
  const Json found = e2e::Ok(b, "search.moments", Json{{"query", "视频动态"}});
  ASSERT_EQ(found["posts"].size(), 1u) << found.dump();
  EXPECT_EQ(found["posts"][0]["postId"], video_post);

  // Deleted by its author: gone from B at B's next refresh, with a change scoped to it.
  EXPECT_EQ(e2e::Ok(a1, "moment.delete", Json{{"postId", video_post}}), (Json{{"ok", true}}));
  e2e::Ok(b, "moment.refresh", Json{{"limit", 30}});
  EXPECT_TRUE(AwaitChangedOf(b, "momentPost", video_post));
  EXPECT_FALSE(PostIn(e2e::Ok(b, "moment.timeline", Json{{"limit", 10}}), video_post).is_object());

  // A new epoch, and a post under it.
  EXPECT_EQ(e2e::Ok(a1, "moment.rotateEpoch"), (Json{{"epochId", 2}}));
  const Json third = e2e::Ok(a1, "moment.publish", Json{{"text", "新纪元"}});
  const std::string third_post = third.value("postId", "");
  RefreshUntil(b, [&](const Json&) {
    const Json p = PostIn(e2e::Ok(b, "moment.timeline", Json{{"limit", 10}}), third_post);
    return p.is_object() && p["epochId"] == 2;
  });

  // A second device linked to A1's account without history gets only the newest epoch's key.
  // A1 is away meanwhile, so that nothing answers A2's request before A2 is seen to lack the
  // key of the first epoch.
  e2e::Core a2{"A2"};
  ASSERT_TRUE(a2.Start(Options("a2")));
  e2e::Ok(a2, "client.configure", Json{{"build", "1"}});
  const Json adopted = e2e::LinkDevice(a1, a2, "none").adopted;
  ASSERT_EQ(adopted["identity"]["userId"], alice) << adopted.dump() << a1.Stderr() << a2.Stderr();
  EXPECT_EQ(a1.Stop(), 0) << a1.Stderr();
  e2e::Ok(a2, "session.connect");
  e2e::AwaitConnected(a2);
  RefreshUntil(a2, [&](const Json&) {
    return PostIn(e2e::Ok(a2, "moment.timeline", Json{{"limit", 10}}), third_post).is_object();
  });
  const Json lacking = e2e::Ok(a2, "moment.refresh", Json{{"limit", 30}});
  EXPECT_GE(lacking["missingKeys"].get<int>(), 1) << lacking.dump();
  EXPECT_FALSE(PostIn(e2e::Ok(a2, "moment.timeline", Json{{"limit", 10}}), post).is_object());

  // Back, A1 answers the request of its own other device with the key, and A2's next refresh
  // stores the first epoch's post.
  ASSERT_TRUE(a1.Start(Options("a1")));
  e2e::Ok(a1, "client.configure", Json{{"build", "1"}});
  ASSERT_EQ(e2e::Ok(a1, "session.restore")["registered"], true) << a1.Stderr();
  SignIn(a1);
  RefreshUntil(a2, [&](const Json& r) {
    return r["missingKeys"] == 0 &&
           PostIn(e2e::Ok(a2, "moment.timeline", Json{{"limit", 10}}), post).is_object();
  });
  const Json recovered = PostIn(e2e::Ok(a2, "moment.timeline", Json{{"limit", 10}}), post);
  ASSERT_TRUE(recovered.is_object()) << a1.Stderr() << a2.Stderr();
  EXPECT_EQ(recovered["epochId"], 1);
  EXPECT_EQ(recovered["text"], "第一条动态");
  EXPECT_EQ(a2.Stop(), 0) << a2.Stderr();

  // B restarted answers the same posts from its database.
  const Json before_restart = e2e::Ok(b, "moment.timeline", Json{{"limit", 50}});
  EXPECT_EQ(b.Stop(), 0) << b.Stderr();
  ASSERT_TRUE(b.Start(Options("b")));
  e2e::Ok(b, "client.configure", Json{{"build", "1"}});
  ASSERT_EQ(e2e::Ok(b, "session.restore")["registered"], true) << b.Stderr();
  EXPECT_EQ(e2e::Ok(b, "moment.timeline", Json{{"limit", 50}}), before_restart);

  EXPECT_EQ(a1.Stop(), 0) << a1.Stderr();
  EXPECT_EQ(b.Stop(), 0) << b.Stderr();
  EXPECT_EQ(c.Stop(), 0) << c.Stderr();
}

}  // namespace
}  // namespace norvalet::cmd::testing
