/*
 * Drives the favorites requests through a test host over one account and checks the JSON answers
 * and, in places, the files and store rows behind them. SetUp registers the plain handlers; a test
 * that needs the synced ones calls Sync(), which registers again on the same server, so calls made
 * before Sync() still meet the unsynced behaviour. Get() is for calls that must succeed, and
 * refusals are read with ErrorOf on the raw call.
 */
#include "core/rpc/handlers_favorites.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/base/codec.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/favorites.h"
#include "core/session/session_test_util.h"
#include "core/store/store.h"

namespace norvalet::rpc {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using rpc::testing::ErrorOf;
using rpc::testing::OkAnswer;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;

class FavoriteHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    host_ = std::make_unique<rpc::testing::Host>(*alice_);
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterFavoriteHandlers(host_->server(), deps);
  }
  void Sync() {
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterFavoriteSyncHandlers(host_->server(), deps);
  }
  // A refused call is recorded as a failure without stopping the test, and null JSON comes back in
  // place of an answer.
  Json Get(std::string_view method, const std::optional<Json>& params = std::nullopt) {
    auto r = host_->Call(method, params);
    EXPECT_TRUE(r.has_value()) << method << ": " << (r ? "" : r.error().Text());
    return r ? *r : Json();
  }
  // Notes of the given kind, one a millisecond apart, written in one batch.
  void AddNotes(int n, const std::string& title) {
    ASSERT_TRUE(alice_->store->WriteBatch(TestContext(), [&] {
      for (int i = 0; i < n; ++i) {
        store::Favorite f;
        f.fav_id = session::testing::RandomID();
        f.kind = "text";
        f.title = title + " " + std::to_string(i);
        // Rising times give the notes a definite order: with n = 230 the last has i = 229 and the
        // time 1229, so it is the newest.
        f.created_at = f.updated_at = 1000 + i;
        EXPECT_TRUE(alice_->store->favorites().AddFavorite(TestContext(), f));
      }
    }));
  }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<rpc::testing::Host> host_;
};

TEST_F(FavoriteHandlersTest, ListAndSearchClampTheirLimits) {
  AddNotes(230, "周末 meeting notes");
  // No match must come back as an empty array, not as null or a missing key.
  EXPECT_EQ(Get("favorite.list", Json{{"kind", "image"}})["favorites"], Json::array());
  struct Case {
    std::string method;
    std::optional<Json> params;
    size_t count;
  };
  // With 230 matching notes a cut shows in the count. A list without a limit, or with 5000, gives
  // 200 rows. A search limit of 500 is accepted and returns all 230, while 501 falls back to 50
  // rows instead of being lowered to 500. A blank query matches nothing rather than everything.
  const Case cases[] = {
      {"favorite.list", std::nullopt, 200},
      {"favorite.list", Json{{"limit", 5000}}, 200},
      {"favorite.list", Json{{"limit", 3}, {"kind", "text"}}, 3},
      {"search.favorites", Json{{"query", "meeting"}, {"limit", 501}}, 50},
      {"search.favorites", Json{{"query", "周末"}, {"limit", 500}}, 230},
      {"search.favorites", Json{{"query", "  \t "}}, 0},
  };
  for (const Case& c : cases) {
    const Json answer = Get(c.method, c.params);
    ASSERT_TRUE(answer["favorites"].is_array()) << c.method << answer.dump();
    EXPECT_EQ(answer["favorites"].size(), c.count) << c.method << " " << c.params.value_or(Json());
  }
  // Newest first.
  const Json newest = Get("favorite.list", Json{{"limit", 1}})["favorites"][0];
  EXPECT_EQ(newest["title"], "周末 meeting notes 229");
  EXPECT_EQ(newest["createdAt"], 1229);
}

TEST_F(FavoriteHandlersTest, AddNamesTheBadIDAndStoresNothing) {
  Sync();
  // Chosen here and well formed, so that the favorite.get below can look for a row the refused add
  // might have left.
  const std::string fav_id = HexEncode(session::testing::RandomID());
  const RpcError bad = ErrorOf(host_->Call(
      "favorite.add", Json{{"favId", fav_id}, {"kind", "text"}, {"sourceMsgId", "12zz"}}));
  EXPECT_EQ(bad.code, "bad_request");
  EXPECT_EQ(bad.msg, "sourceMsgId 必须是 32 位十六进制");
  EXPECT_EQ(ErrorOf(host_->Call("favorite.get", Json{{"favId", fav_id}})).code, "not_found");
  EXPECT_EQ(ErrorOf(host_->Call("favorite.add", Json{{"title", "x"}})).msg, "收藏类型不能为空");

  // Without an id each add is a new favorite; with one it updates that favorite.
  const Json first = Get("favorite.add", Json{{"kind", "text"}, {"title", "一"}});
  const Json second = Get("favorite.add", Json{{"kind", "text"}, {"title", "二"}});
  EXPECT_NE(first["favId"], second["favId"]);
  // Letter case does not matter in a favorite's id: the upper-case form updates the same favorite,
  // and the answer has the id in its first spelling.
  const Json updated = Get("favorite.add", Json{{"favId", rpc::testing::Upper(first["favId"])},
                                                {"kind", "text"},
                                                {"title", "一改"},
                                                {"tags", {"a"}}});
  EXPECT_EQ(updated["favId"], first["favId"]);
  EXPECT_EQ(Get("favorite.get", Json{{"favId", first["favId"]}})["title"], "一改");
  EXPECT_EQ(Get("favorite.list")["favorites"].size(), 2u);

  // Removing what does not exist is fine; re-tagging it is not.
  EXPECT_EQ(Get("favorite.remove", Json{{"favId", fav_id}}), OkAnswer());
  EXPECT_EQ(ErrorOf(host_->Call("favorite.setTags", Json{{"favId", fav_id}, {"tags", {"x"}}})).msg,
            "收藏不存在");
}

TEST_F(FavoriteHandlersTest, PinnedBlobsAnswerFromTheirFavorite) {
  const fs::path source = alice_->dir / "clip.mp4";
  {
    // The enclosing block closes the stream, so all 70000 bytes are in the file before
    // favorite.add reads it.
    std::ofstream out(source, std::ios::binary);
    for (int i = 0; i < 70000; ++i) out.put(static_cast<char>(i * 7));
  }
  const std::string unknown = HexEncode(session::testing::RandomID());
  // Taken before Sync(), so it records the answer without the wrapper, to be compared with the
  // wrapped one below.
  const RpcError plain_fetch = ErrorOf(host_->Call("attachment.fetch", Json{{"blobId", unknown}}));
  Sync();
  // A blob no favorite pins goes to the attachment requests unchanged.
  EXPECT_EQ(ErrorOf(host_->Call("attachment.fetch", Json{{"blobId", unknown}})), plain_fetch);

  const std::string source_blob = HexEncode(session::testing::RandomID());
  const Json added = Get("favorite.add", Json{{"kind", "video"},
                                              {"blobId", source_blob},
                                              {"localPath", source.string()},
                                              {"sizeBytes", 70000}});
  ASSERT_FALSE(added.contains("warning")) << added.dump();
  const std::string pin = added["blobId"];
  EXPECT_NE(pin, source_blob);
  const ID16 fav_id = HexDecodeFixed<16>(added["favId"].get<std::string>()).value();

  // As a device that got the favorite through sync holds it: the pin, no local copy.
  store::Favorite synced = alice_->store->favorites().Favorite(TestContext(), fav_id)->value();
  // With the path cleared, the favorite still has its pin but no file to answer with, so localPath
  // is null until a fetch.
  synced.local_path.reset();
  synced.pin.reset();  // the store keeps the stored pin
  ASSERT_TRUE(alice_->store->favorites().AddFavorite(TestContext(), synced));
  EXPECT_EQ(Get("attachment.localPath", Json{{"blobId", pin}}), Json({{"localPath", nullptr}}));

  EXPECT_EQ(Get("attachment.fetch", Json{{"blobId", rpc::testing::Upper(pin)}}), OkAnswer());
  const Json local = Get("attachment.localPath", Json{{"blobId", pin}});
  ASSERT_TRUE(local["localPath"].is_string()) << local.dump();
  const fs::path path = local["localPath"].get<std::string>();
  // The source clip lies directly in the account's directory, so the parent check proves that this
  // is the fetched copy and not the original file.
  EXPECT_EQ(path.parent_path(), alice_->dir / "blobs");
  EXPECT_EQ(fs::file_size(path), 70000u);
  // The fetch also recorded the new path in the favorite itself.
  EXPECT_EQ(Get("favorite.get", Json{{"favId", added["favId"]}})["localPath"], path.string());
}

}  // namespace
}  // namespace norvalet::rpc
