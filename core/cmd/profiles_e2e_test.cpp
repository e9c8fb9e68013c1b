// Avatars and covers through the real programs: two cores of one account (A1 and A2, the second
// linked to the account as a user does it) and one of each of two other accounts (B, and C, who
// becomes a contact later), driven over their JSON-lines link, against the loopback server
// running in this process so that the test reads its request log and its blobs.
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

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
#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/session/image_test_pictures.h"
#include "core/session/session_test_util.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
namespace pictures = session::testpictures;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Downloads and commits run in the background of a loaded machine.
constexpr auto kProfilePatience = 60s;

// A PNG's size and its straight RGBA pixels, read with libpng's simplified interface.
struct PngPixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  const uint8_t* At(int x, int y) const { return rgba.data() + (size_t(y) * width + x) * 4; }
};
PngPixels ReadPng(const std::string& bytes) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  PngPixels out;
  if (!png_image_begin_read_from_memory(&image, bytes.data(), bytes.size())) return out;
  image.format = PNG_FORMAT_RGBA;
  out.rgba.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, out.rgba.data(), 0, nullptr)) return PngPixels{};
  out.width = static_cast<int>(image.width);
  out.height = static_cast<int>(image.height);
  return out;
}

class ProfilesE2ETest : public e2e::ServerFixture {
 protected:
  Json Register(e2e::Core& core, const std::string& username) {
    return e2e::RegisterAccount(core, username, url_);
  }
  void Restart(e2e::Core& core, const std::string& folder) {
    core.Stop();
    ASSERT_TRUE(core.Start(Options(folder)));
    e2e::Resume(core);
  }
  // The bytes of the asset's file once pred accepts them (null path: empty bytes).
  std::optional<std::string> AssetUntil(
      e2e::Core& core, const std::string& user, const std::string& kind,
      const std::function<bool(const std::optional<std::string>&)>& pred) {
    const auto deadline = std::chrono::steady_clock::now() + kProfilePatience;
    std::optional<std::string> last;
    while (std::chrono::steady_clock::now() < deadline) {
      const Json p = e2e::Ok(core, "profile.assetPath", Json{{"userId", user}, {"kind", kind}});
      last = p["path"].is_string() ? std::optional<std::string>(
                                         session::testing::FileBytes(p["path"].get<std::string>()))
                                   : std::nullopt;
      if (pred(last)) return last;
      std::this_thread::sleep_for(100ms);
    }
    ADD_FAILURE() << core.name << ": " << kind << " of " << user << " never as expected";
    return last;
  }
  // The blob IDs of the profile images uploaded so far, in order.
  std::vector<std::string> ProfileBlobs() {
    std::vector<std::string> out;
    for (const auto& r : env_.Sent("POST", "/v1/blobs")) {
      const Json body = Json::parse(r.body, nullptr, false);
      if (body.is_object() && body.value("kind", -1) == 5) out.push_back(body.value("blobId", ""));
    }
    return out;
  }
};

bool IsPresent(const std::optional<std::string>& bytes) { return bytes.has_value(); }

TEST_F(ProfilesE2ETest, AvatarsAndCoversReachContactsAndOwnDevices) {
  e2e::Core a1{"A1"}, a2{"A2"}, b{"B"}, c{"C"};
  ASSERT_TRUE(a1.Start(Options("a1")) && b.Start(Options("b")));
  const Json alice = Register(a1, "alice");
  const Json bob = Register(b, "bob");
  e2e::SignIn(a1);
  e2e::SignIn(b);
  ASSERT_TRUE(a2.Start(Options("a2")));
  e2e::Ok(a2, "client.configure", Json{{"build", "1"}});
  const Json adopted = e2e::LinkDevice(a1, a2, "none").adopted;
  ASSERT_EQ(adopted["identity"]["userId"], alice["userId"]) << adopted.dump() << a1.Stderr();
  e2e::Ok(a2, "session.connect");
  e2e::AwaitConnected(a2);
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << a2.Stderr() << b.Stderr();
  const std::string alice_id = alice["userId"];
  const std::string bob_id = bob["userId"];
  e2e::Ok(a1, "contact.refreshPeer", Json{{"userId", bob_id}});
  e2e::Ok(b, "contact.refreshPeer", Json{{"userId", alice_id}});
  ASSERT_FALSE(HasFailure()) << a1.Stderr() << b.Stderr() << a2.Stderr();

  // A 1200 x 800 photo stored on its side (EXIF orientation 6): its stored top is red, its
  // bottom blue, and the columns outside the centred square green.
  const fs::path photo = sources_ / "photo.jpg";
  pictures::WriteBytes(
      photo, pictures::WithSegments(
                 pictures::Jpeg(
                     1200, 800,
                     [](int x, int y) {
                       if (x < 200 || x >= 1000) return pictures::Colour{0, 255, 0};
                       return y < 400 ? pictures::Colour{255, 0, 0} : pictures::Colour{0, 0, 255};
                     }),
                 pictures::ExifSegment(pictures::Tiff(true, {pictures::Orientation(6)}))));
  e2e::Ok(a1, "profile.publishAvatar", Json{{"filePath", photo.string()}});
  EXPECT_TRUE(b.peer
                  ->AwaitEvent(
                      [&](const Json& e) {
                        return IsEvent(e, "changed") && e["p"]["table"] == "profileAsset" &&
                               e["p"].value("scope", "") == alice_id;
                      },
                      kProfilePatience)
                  .has_value());
  const std::string avatar = AssetUntil(a1, alice_id, "avatar", IsPresent).value_or("");
  const PngPixels px = ReadPng(avatar);
  ASSERT_EQ(px.width, 512);
  ASSERT_EQ(px.height, 512);
  // Upright: the stored top is on the right; no column outside the square got in.
  EXPECT_GT(px.At(500, 256)[0], 200);
  EXPECT_LT(px.At(500, 256)[2], 60);
  EXPECT_GT(px.At(10, 256)[2], 200);
  EXPECT_LT(px.At(10, 256)[0], 60);
  // Rows next to the square's edge share the JPEG's chroma blocks with the green columns.
  for (int y = 32; y < 512; y += 64) {
    EXPECT_LT(px.At(256, y)[1], 60) << y;
    EXPECT_LT(px.At(0, y)[1], 60) << y;
  }
  const auto same = [&](const std::optional<std::string>& got) { return got == avatar; };
  AssetUntil(a2, alice_id, "avatar", same);
  AssetUntil(b, alice_id, "avatar", same);

  // A cover of 4096 x 1000 arrives as a 2048 x 500 JPEG; clearing it removes it.
  const fs::path wide = sources_ / "wide.png";
  pictures::WriteBytes(wide, pictures::Png(
                                 4096, 1000,
                                 [](int x, int) {
                                   return pictures::Colour{static_cast<uint8_t>(x / 16), 80, 80};
                                 },
                                 2));
  e2e::Ok(a1, "profile.publishCover", Json{{"filePath", wide.string()}});
  const std::string cover = AssetUntil(b, alice_id, "cover", IsPresent).value_or("");
  EXPECT_EQ(pictures::JpegFrameSize(cover), (std::pair<int, int>{2048, 500}));
  e2e::Ok(a1, "profile.clear", Json{{"kind", "cover"}});
  AssetUntil(b, alice_id, "cover", [](const auto& got) { return !got.has_value(); });

  // Two more avatars: the third retires the second and deletes the first on the server.
  const fs::path second = sources_ / "second.png";
  pictures::WriteBytes(second, pictures::Png(
                                   640, 640,
                                   [](int, int) {
                                     return pictures::Colour{9, 9, 9};
                                   },
                                   2));
  e2e::Ok(a1, "profile.publishAvatar", Json{{"filePath", second.string()}});
  const std::string latest = AssetUntil(a1, alice_id, "avatar", [&](const auto& got) {
                               return got && *got != avatar;
                             }).value_or("");
  const fs::path third_picture = sources_ / "third.png";
  pictures::WriteBytes(third_picture, pictures::Png(
                                          300, 300,
                                          [](int, int) {
                                            return pictures::Colour{200, 100, 0};
                                          },
                                          2));
  e2e::Ok(a1, "profile.publishAvatar", Json{{"filePath", third_picture.string()}});
  const std::vector<std::string> blobs = ProfileBlobs();
  ASSERT_EQ(blobs.size(), 4u);  // avatar, cover, avatar, avatar
  EXPECT_EQ(env_.Sent("DELETE", "/v1/blobs/" + blobs[0]).size(), 1u);
  EXPECT_FALSE(env_.server().Blob(HexDecodeFixed<16>(blobs[0]).value()).has_value());
  EXPECT_TRUE(env_.server().Blob(HexDecodeFixed<16>(blobs[2]).value()).has_value());
  const std::string third = AssetUntil(a1, alice_id, "avatar", [&](const auto& got) {
                              return got && *got != latest;
                            }).value_or("");
  AssetUntil(b, alice_id, "avatar", [&](const auto& got) { return got == third; });

  // A contact made later gets the current avatar by the snapshot.
  ASSERT_TRUE(c.Start(Options("c")));
  const Json carol = Register(c, "carol");
  e2e::SignIn(c);
  const std::string carol_id = carol["userId"];
  e2e::Ok(c, "contact.refreshPeer", Json{{"userId", alice_id}});
  e2e::Ok(a1, "contact.refreshPeer", Json{{"userId", carol_id}});
  AssetUntil(c, alice_id, "avatar", [&](const auto& got) { return got == third; });

  // A file removed by hand is fetched again at the next connect.
  const Json path = e2e::Ok(b, "profile.assetPath", Json{{"userId", alice_id}, {"kind", "avatar"}});
  ASSERT_TRUE(path["path"].is_string());
  fs::remove(path["path"].get<std::string>());
  Restart(b, "b");
  AssetUntil(b, alice_id, "avatar", [&](const auto& got) { return got == third; });

  for (e2e::Core* core : {&a1, &a2, &b, &c}) EXPECT_EQ(core->Stop(), 0) << core->name;
}

}  // namespace
}  // namespace norvalet::cmd::testing
