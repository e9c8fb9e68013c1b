/*
 * Runs the profile handlers through a test host on alice's device, with bob as a second account
 * whose images she does not have. One test sends bad parameters and checks how they are refused.
 * The other publishes a cover, clears it, and follows the effect both in the answers and in the
 * stored rows.
 */
#include "core/rpc/handlers_profiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "core/base/codec.h"
#include "core/rpc/handlers_test_util.h"
#include "core/session/image_test_pictures.h"
#include "core/session/session_test_util.h"

namespace norvalet::rpc {
namespace {

using Json = nlohmann::json;
using rpc::testing::ErrorOf;
using session::testing::Device;
using session::testing::SessionEnv;
using session::testing::TestContext;

// host_ is declared last and so destroyed first, while the device its handlers use still exists.
class ProfileHandlersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alice_ = env_.NewAccount("alice");
    bob_ = env_.NewAccount("bob");
    host_ = std::make_unique<rpc::testing::Host>(*alice_);
    // The host is already built on alice; the handlers under test are then added to its server.
    HostDeps deps{*alice_->client, *alice_->store, alice_->dir, ""};
    RegisterProfileHandlers(host_->server(), deps);
  }

  SessionEnv env_;
  std::unique_ptr<Device> alice_;
  std::unique_ptr<Device> bob_;
  std::unique_ptr<rpc::testing::Host> host_;
};

TEST_F(ProfileHandlersTest, ParametersAreCheckedBeforeAnythingIsTouched) {
  struct Case {
    const char* method;
    Json params;
    std::string msg;
  };
  // These cover a missing path, an empty path, an unknown kind and a known kind in the wrong case.
  const Case cases[] = {
      {"profile.publishAvatar", Json::object(), "缺少 filePath"},
      {"profile.publishCover", Json{{"filePath", ""}}, "缺少 filePath"},
      // The kind is refused before the user ID is read, missing as it is.
      {"profile.assetPath", Json{{"kind", "banner"}}, "kind 必须为 avatar 或 cover"},
      {"profile.clear", Json{{"kind", "Cover"}}, "kind 必须为 avatar 或 cover"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method);
    const RpcError err = ErrorOf(host_->Call(c.method, c.params));
    EXPECT_EQ(err.code, "bad_request");
    EXPECT_EQ(err.msg, c.msg);
  }
  const RpcError bad_id =
      ErrorOf(host_->Call("profile.assetPath", Json{{"kind", "avatar"}, {"userId", "xyz"}}));
  EXPECT_EQ(bad_id.code, "bad_request");
  // A picture the rules refuse comes back translated.
  const std::filesystem::path text = alice_->dir / "notes.txt";
  // The file exists, so the call gets past the filePath check and the refusal comes from
  // publishing.
  session::testpictures::WriteBytes(text, ToBytes("not a picture"));
  EXPECT_EQ(ErrorOf(host_->Call("profile.publishAvatar", Json{{"filePath", text.string()}})).msg,
            "头像必须是 PNG 或 JPEG");
}

// The clear request names bob, yet alice's own cover must go and bob must stay untouched.
TEST_F(ProfileHandlersTest, ClearingTakesTheOwnCoverWhateverUserIsNamed) {
  const std::filesystem::path picture = alice_->dir / "wide.png";
  session::testpictures::WriteBytes(picture,
                                    session::testpictures::Png(
                                        800, 300,
                                        [](int, int) {
                                          return session::testpictures::Colour{1, 2, 3, 255};
                                        },
                                        2));
  // A success without a result reaches the caller as an empty object.
  ASSERT_EQ(host_->Call("profile.publishCover", Json{{"filePath", picture.string()}}),
            Json::object());
  // Kept for a second use: the same question is asked before and after clearing.
  const Json own = {{"kind", "cover"}, {"userId", HexEncode(alice_->user())}};
  const Json path = host_->Call("profile.assetPath", own).value();
  ASSERT_TRUE(path["path"].is_string()) << path.dump();
  EXPECT_TRUE(std::filesystem::exists(path["path"].get<std::string>()));

  EXPECT_EQ(
      host_->Call("profile.clear", Json{{"kind", "cover"}, {"userId", HexEncode(bob_->user())}}),
      Json::object());
  EXPECT_TRUE(host_->Call("profile.assetPath", own).value()["path"].is_null());
  // Clearing keeps the row and empties its blob ID, so a cleared cover differs from one that was
  // never set.
  auto row = alice_->store->profile_assets().ProfileAsset(TestContext(), alice_->user(), "cover");
  // The outer value says that the read worked, the inner one that there is a row. Both are needed
  // before the row is read below.
  ASSERT_TRUE(row.has_value() && row->has_value());
  EXPECT_TRUE((*row)->blob_id.empty());
  // No row may appear for bob just because the request carried his ID.
  EXPECT_FALSE(alice_->store->profile_assets()
                   .ProfileAsset(TestContext(), bob_->user(), "cover")
                   ->has_value());

  // A contact without an avatar has no file; a refresh with any parameters just runs.
  EXPECT_EQ(host_->Call("profile.assetPath",
                        Json{{"kind", "avatar"}, {"userId", HexEncode(bob_->user())}}),
            (Json{{"path", nullptr}}));
  EXPECT_EQ(host_->Call("profile.refresh", Json{{"anything", {1, 2}}}), Json::object());
}

}  // namespace
}  // namespace norvalet::rpc
