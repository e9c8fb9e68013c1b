// Synced favorites through the real programs: two norvalet-core processes of one account (A1
// and A2, the second linked to it without history) and a third of a contact (B), driven over
// their JSON-lines link, against the loopback server running in this process so that the
// test reads its request log and sets its quota.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/session/image_test_pictures.h"
#include "core/session/session_test_util.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

constexpr auto kFavPatience = 60s;

// The favorite as the core lists it; null while it is not listed.
Json Listed(const Json& answer, const std::string& fav_id) {
  for (const Json& f : answer.value("favorites", Json::array())) {
    if (f["favId"] == fav_id) return f;
  }
  return nullptr;
}

Json ListedUntil(e2e::Core& core, const std::string& fav_id,
                 const std::function<bool(const Json&)>& pred) {
  return Listed(e2e::AskUntil(core, "favorite.list", Json::object(),
                            [&](const Json& a) { return pred(Listed(a, fav_id)); }),
                fav_id);
}

class FavoritesE2ETest : public e2e::ServerFixture {
 protected:
  // Favorite pins begun so far.
  size_t PinUploads() {
    size_t n = 0;
    for (const auto& r : env_.Sent("POST", "/v1/blobs")) {
      n += Json::parse(r.body).value("kind", -1) == 3;
    }
    return n;
  }
  fs::path A1Blobs() { return fs::path(e2e::CoreEnv(env_.root() / "a1").data_dir) / "blobs"; }
};

TEST_F(FavoritesE2ETest, FavoritesAndTheirPinsFollowTheAccount) {
  e2e::Core a1{"A1"}, a2{"A2"}, b{"B"};
  ASSERT_TRUE(a1.Start(Options("a1")) && a2.Start(Options("a2")) && b.Start(Options("b")));
  const Json alice = e2e::RegisterAccount(a1, "alice", url_);
  e2e::SignIn(a1);
  e2e::Ok(a2, "client.configure", Json{{"build", "1"}});
  const Json adopted = e2e::LinkDevice(a1, a2, "none").adopted;
  ASSERT_EQ(adopted["identity"]["userId"], alice["userId"])
      << adopted.dump() << a1.Stderr() << a2.Stderr();
  e2e::Ok(a2, "session.connect");
  e2e::AwaitConnected(a2);
  const Json bob = e2e::RegisterAccount(b, "bob", url_);
  e2e::SignIn(b);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << a2.Stderr() << b.Stderr();

  // B sends A a picture; A1 fetches it.
  const fs::path png = sources_ / "sunset.png";
  session::testpictures::WriteBytes(png, session::testpictures::Png(
                                             320, 200,
                                             [](int x, int y) {
                                               return session::testpictures::Colour{
                                                   static_cast<uint8_t>(x), 90,
                                                   static_cast<uint8_t>(y), 255};
                                             },
                                             /*colour_type=*/6));
  const Json sent = e2e::Ok(b, "attachment.sendImages",
                            Json{{"peerUserId", alice["userId"]}, {"filePaths", {png.string()}}});
  const std::string msg_id = sent["msgId"];
  ASSERT_TRUE(a1.peer
                  ->AwaitEvent(
                      [&](const Json& e) {
                        return IsEvent(e, "message.received") && e["p"]["messageId"] == msg_id;
                      },
                      kFavPatience)
                  .has_value());
  const Json atts = e2e::AskUntil(a1, "attachment.list", Json{{"msgId", msg_id}}, [](const Json& a) {
                      return a.value("attachments", Json()).size() == 1;
                    })["attachments"];
  ASSERT_EQ(atts.size(), 1u) << atts.dump();
  const std::string source_blob = atts[0]["blobId"];
  e2e::Ok(a1, "attachment.fetch", Json{{"blobId", source_blob}});
  const Json source_path = e2e::Ok(a1, "attachment.localPath", Json{{"blobId", source_blob}});
  ASSERT_TRUE(source_path["localPath"].is_string()) << source_path.dump();
  const std::string image_bytes =
      session::testing::FileBytes(source_path["localPath"].get<std::string>());
  const std::string conv_id =
      e2e::Ok(a1, "conv.ensurePeer", Json{{"peerUserId", bob["userId"]}})["convId"];
  const Json add_image = {{"kind", "image"},
                          {"title", "日落"},
                          {"sourceMsgId", msg_id},
                          {"sourceConvId", conv_id},
                          {"sourceSenderId", bob["userId"]},
                          {"sourceSentAt", 1234},
                          {"blobId", source_blob},
                          {"localPath", source_path["localPath"]},
                          {"sizeBytes", image_bytes.size()},
                          {"tags", {"风景"}}};

  // A1 saves it: the answer names the pin, a blob of its own.
  const Json saved = e2e::Ok(a1, "favorite.add", add_image);
  const std::string fav_id = saved["favId"];
  const std::string pin = saved["blobId"];
  EXPECT_NE(pin, source_blob);
  EXPECT_FALSE(saved.contains("warning")) << saved.dump();
  EXPECT_EQ(saved["sourceMsgId"], msg_id);
  EXPECT_EQ(saved["tags"], Json({"风景"}));
  EXPECT_EQ(PinUploads(), 1u);

  // A2 lists it with the pin and no copy yet; the copy comes from the pin alone.
  const Json on_a2 = ListedUntil(a2, fav_id, [](const Json& f) { return !f.is_null(); });
  EXPECT_EQ(on_a2["blobId"], pin);
  EXPECT_EQ(on_a2["title"], "日落");
  EXPECT_TRUE(e2e::Ok(a2, "attachment.localPath", Json{{"blobId", pin}})["localPath"].is_null());
  ASSERT_TRUE(env_.server().DropBlob(HexDecodeFixed<16>(source_blob).value()));
  e2e::Ok(a2, "attachment.fetch", Json{{"blobId", pin}});
  const Json a2_path = e2e::Ok(a2, "attachment.localPath", Json{{"blobId", pin}});
  ASSERT_TRUE(a2_path["localPath"].is_string()) << a2_path.dump();
  EXPECT_EQ(session::testing::FileBytes(a2_path["localPath"].get<std::string>()), image_bytes);

  // Tags set on A2 reach A1.
  e2e::Ok(a2, "favorite.setTags", Json{{"favId", fav_id}, {"tags", {"风景", "收藏夹"}}});
  ListedUntil(a1, fav_id, [](const Json& f) {
    return !f.is_null() && f["tags"] == Json({"风景", "收藏夹"});
  });

  // Removed on A1: gone on A2, and the pin deleted only after the removal was pushed.
  e2e::Ok(a1, "favorite.remove", Json{{"favId", fav_id}});
  ListedUntil(a2, fav_id, [](const Json& f) { return f.is_null(); });
  ASSERT_TRUE(env_.server().AwaitRequests(
      [&](const std::vector<testserver::LoggedRequest>& log) {
        for (const auto& r : log) {
          if (r.method == "DELETE" && r.path == "/v1/blobs/" + pin && r.status == 200) return true;
        }
        return false;
      },
      kFavPatience));
  std::optional<size_t> pushed, deleted;
  const std::vector<testserver::LoggedRequest> log = env_.server().Requests();
  for (size_t i = 0; i < log.size(); ++i) {
    if (log[i].method == "PUT" && log[i].path == "/v1/sync/3/" + fav_id && log[i].status == 200) {
      pushed = i;
    }
    if (log[i].method == "DELETE" && log[i].path == "/v1/blobs/" + pin && !deleted) deleted = i;
  }
  ASSERT_TRUE(pushed && deleted);
  EXPECT_LT(*pushed, *deleted);
  EXPECT_FALSE(env_.server().Blob(HexDecodeFixed<16>(pin).value()));

  // With the pins' quota full, A1 keeps a plain copy and A2 gets the favorite without a pin.
  env_.server().SetFavoritePinQuota(0);
  const Json full = e2e::Ok(a1, "favorite.add", add_image);
  EXPECT_EQ(full["warning"], "favorite_quota_full") << full.dump();
  const std::string full_id = full["favId"];
  EXPECT_EQ(full["blobId"], source_blob);
  const std::string ext = fs::path(source_path["localPath"].get<std::string>()).extension();
  const fs::path copy = A1Blobs() / ("favorite-" + full_id + ext);
  EXPECT_EQ(full["localPath"], copy.string());
  EXPECT_EQ(session::testing::FileBytes(copy), image_bytes);
  const Json unpinned = ListedUntil(a2, full_id, [](const Json& f) { return !f.is_null(); });
  EXPECT_EQ(unpinned["blobId"], source_blob);
  env_.server().SetFavoritePinQuota(std::nullopt);

  // A note uploads nothing and is found by title and by body; a video is pinned as files are.
  const size_t pins = PinUploads();
  const Json note = e2e::Ok(
      a1, "favorite.add",
      Json{{"kind", "text"}, {"title", "旅行清单"}, {"body", "护照 充电器 雨伞 and sunscreen"}});
  EXPECT_EQ(PinUploads(), pins);
  for (const char* query : {"旅行清单", "护照", "sunscreen"}) {
    const Json found = e2e::Ok(a1, "search.favorites", Json{{"query", query}});
    ASSERT_EQ(found["favorites"].size(), 1u) << query << ": " << found.dump();
    EXPECT_EQ(found["favorites"][0]["favId"], note["favId"]);
  }
  const fs::path clip = sources_ / "clip.mp4";
  {
    std::ofstream out(clip, std::ios::binary);
    for (int i = 0; i < 90000; ++i) out.put(static_cast<char>(i % 251));
  }
  const Json video =
      e2e::Ok(a1, "favorite.add",
              Json{{"kind", "video"}, {"localPath", clip.string()}, {"sizeBytes", 90000}});
  EXPECT_EQ(PinUploads(), pins + 1);
  ASSERT_TRUE(video.contains("blobId")) << video.dump();
  EXPECT_TRUE(env_.server().Blob(HexDecodeFixed<16>(video["blobId"].get<std::string>()).value()));
  EXPECT_FALSE(HasFailure()) << a1.Stderr() << a2.Stderr();
}

}  // namespace
}  // namespace norvalet::cmd::testing
