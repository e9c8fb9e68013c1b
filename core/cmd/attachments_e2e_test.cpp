// Attachments through the real programs: a norvalet-core of one account (A) and two of a
// second account (B1 and B2, the second written as a device link leaves it), driven over their
// JSON-lines link, against the loopback server running in this process so that the test reads
// its request log. The pictures are made here with the same libraries the core decodes with.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/base/codec.h"
#include "core/cmd/e2e_added_device_test_util.h"
#include "core/cmd/e2e_cores.h"
#include "core/cmd/e2e_fixture.h"
#include "core/session/image_test_pictures.h"
#include "core/session/session_test_util.h"
#include "core/transport/cutting_proxy_test_util.h"
#include "core/wire/frames.h"
#include "testing/support/wait.h"

namespace norvalet::cmd::testing {
namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using namespace std::chrono_literals;

// Background work on a loaded machine: downloads, thumbnails and receipts get this long.
constexpr auto kPatience = 60s;

// --- fixtures ------------------------------------------------------------------------------------

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteBytes(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

namespace pictures = session::testpictures;

pictures::Colour Gradient(int x, int y) {
  return {static_cast<uint8_t>(x & 0xff), static_cast<uint8_t>(y & 0xff),
          static_cast<uint8_t>((x + y) & 0xff), static_cast<uint8_t>((x * 3) & 0xff)};
}

// --- the cores -----------------------------------------------------------------------------------

void AwaitMessage(e2e::Core& core, const std::string& msg_id) {
  EXPECT_TRUE(core.peer
                  ->AwaitEvent(
                      [&](const Json& e) {
                        return IsEvent(e, "message.received") && e["p"]["messageId"] == msg_id;
                      },
                      kPatience)
                  .has_value())
      << core.name << " never received " << msg_id;
}

// The message's attachment views once pred holds for them (background work fills them in).
Json AttachmentsUntil(e2e::Core& core, const std::string& msg_id,
                      const std::function<bool(const Json&)>& pred) {
  const auto deadline = std::chrono::steady_clock::now() + kPatience;
  Json last;
  while (std::chrono::steady_clock::now() < deadline) {
    last = e2e::Ok(core, "attachment.list", Json{{"msgId", msg_id}}).value("attachments", Json());
    if (last.is_array() && pred(last)) return last;
    std::this_thread::sleep_for(100ms);
  }
  ADD_FAILURE() << core.name << ": attachments of " << msg_id
                << " never as expected: " << last.dump();
  return last;
}

bool AllReady(const Json& atts) {
  for (const Json& a : atts) {
    if (a["state"] != 2) return false;
  }
  return !atts.empty();
}

std::string MonthFolder() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%Y-%m", &local);
  return text;
}

class AttachmentsE2ETest : public e2e::ServerFixture {
 protected:
  Json Register(e2e::Core& core, const std::string& username) {
    return e2e::RegisterAccount(core, username, url_);
  }
  void SignIn(e2e::Core& core) { e2e::SignIn(core); }
  fs::path Source(const std::string& name, size_t size) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + 7) & 0xff);
    WriteBytes(sources_ / name, bytes);
    return sources_ / name;
  }
  // The blob downloads the server answered for one blob.
  size_t Downloads(const std::string& blob_id) {
    return env_.Sent("GET", "/v1/blobs/" + blob_id).size();
  }
};

TEST_F(AttachmentsE2ETest, FilesPicturesAndVoiceBetweenTwoAccounts) {
  e2e::Core a{"A"}, b1{"B1"}, b2{"B2"};
  ASSERT_TRUE(a.Start(Options("a")) && b1.Start(Options("b1")));
  const Json alice = Register(a, "alice");
  const Json bob = Register(b1, "bob");
  // B2 is written before B1 signs in, so every directory already lists it.
  ASSERT_TRUE(e2e::WriteSecondDevice(bob, "bob", env_.root() / "b1", env_.root() / "b2", url_));
  e2e::SignIn(a);
  e2e::SignIn(b1);
  ASSERT_TRUE(b2.Start(Options("b2")));
  e2e::Resume(b2);
  ASSERT_FALSE(HasFailure()) << a.Stderr() << b1.Stderr() << b2.Stderr();
  const std::string bob_id = bob["userId"];
  e2e::Ok(a, "conv.ensurePeer", Json{{"peerUserId", bob_id}});

  // Every attachment method is served; none answers as an unknown method.
  for (const char* method :
       {"attachment.send", "attachment.sendImages", "attachment.sendVoice", "attachment.fetch",
        "attachment.fetchThumb", "attachment.list", "attachment.drainQueue", "attachment.localPath",
        "attachment.markViewed", "attachment.configureDownloads", "attachment.requestViewed"}) {
    const Json res = e2e::Call(a, method, Json::object());
    const std::string msg = res.value("e", Json::object()).value("msg", "");
    EXPECT_EQ(msg.find("未知方法"), std::string::npos) << method << ": " << res.dump();
  }

  // A file without a kind: B1 fetches it by itself under its own name in this month's folder.
  const fs::path pdf = Source("report.pdf", 500 * 1024);
  const Json sent_pdf =
      e2e::Ok(a, "attachment.send", Json{{"peerUserId", bob_id}, {"filePath", pdf.string()}});
  const std::string pdf_msg = sent_pdf["msgId"];
  AwaitMessage(b1, pdf_msg);
  const Json pdf_atts = AttachmentsUntil(b1, pdf_msg, AllReady);
  ASSERT_EQ(pdf_atts.size(), 1u);
  const std::string pdf_blob = pdf_atts[0]["blobId"];
  const Json pdf_path = e2e::Ok(b1, "attachment.localPath", Json{{"blobId", pdf_blob}});
  const fs::path b1_blobs = fs::path(e2e::CoreEnv(env_.root() / "b1").data_dir) / "blobs";
  EXPECT_EQ(fs::path(pdf_path.value("localPath", "")),
            b1_blobs / "files" / MonthFolder() / "report.pdf");
  EXPECT_EQ(ReadFile(pdf_path.value("localPath", "")), ReadFile(pdf));

  // Pictures: thumbnails come by themselves, the full pictures only when asked for.
  const fs::path jpg = sources_ / "camera.JPEG";
  pictures::WriteBytes(
      jpg, pictures::WithSegments(pictures::Jpeg(4000, 3000, Gradient),
                                  pictures::ExifSegment(pictures::Tiff(
                                      true, {pictures::Orientation(6), pictures::GpsPointer()}))));
  const fs::path png = sources_ / "clear.png";
  pictures::WriteBytes(png, pictures::Png(640, 480, Gradient, /*colour_type=*/6));
  const fs::path gif = sources_ / "anim.gif";
  pictures::WriteBytes(gif, pictures::Gif(320, 240,
                                          [](int x, int y) {
                                            return static_cast<uint8_t>(((x / 16) + (y / 16)) % 4);
                                          },
                                          {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}}));
  const fs::path txt = Source("notes.txt", 300);
  const Json sent_images =
      e2e::Ok(a, "attachment.sendImages",
              Json{{"peerUserId", bob_id},
                   {"filePaths", {jpg.string(), png.string(), gif.string(), txt.string()}}});
  const std::string images_msg = sent_images["msgId"];
  AwaitMessage(b1, images_msg);
  const Json images = AttachmentsUntil(b1, images_msg, [](const Json& atts) {
    return atts.size() == 4 && atts[0].contains("thumbPath") && atts[1].contains("thumbPath") &&
           atts[2].contains("thumbPath");
  });
  ASSERT_EQ(images.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const std::string thumb = ReadFile(images[i].value("thumbPath", ""));
    EXPECT_LE(thumb.size(), 40960u) << i;
    const auto [w, h] = pictures::JpegFrameSize(thumb);
    EXPECT_GT(w, 0) << i;
    EXPECT_LE(std::max(w, h), 400) << i;
    EXPECT_EQ(images[i]["state"], 0) << i << ": " << images[i].dump();
    EXPECT_FALSE(images[i].contains("localPath")) << i;
  }
  EXPECT_EQ(images[0]["width"], 1440);
  EXPECT_EQ(images[0]["height"], 1920);
  EXPECT_EQ(images[0]["mime"], "image/jpeg");
  EXPECT_THAT(images[0].value("name", ""), ::testing::EndsWith(".jpg"));
  EXPECT_EQ(images[1]["mime"], "image/png");
  EXPECT_EQ(images[2]["mime"], "image/gif");
  for (const char* key : {"width", "height", "hasThumb", "thumbPath"}) {
    EXPECT_FALSE(images[3].contains(key)) << key << ": " << images[3].dump();
  }
  const std::string jpg_blob = images[0]["blobId"];
  EXPECT_EQ(Downloads(jpg_blob), 0u) << "the full picture waits for its fetch";
  EXPECT_TRUE(
      e2e::Ok(b1, "attachment.localPath", Json{{"blobId", jpg_blob}})["localPath"].is_null());
  EXPECT_EQ(e2e::Ok(b1, "attachment.fetchThumb", Json{{"blobId", jpg_blob}})["thumbPath"],
            images[0]["thumbPath"]);
  e2e::Ok(b1, "attachment.fetch", Json{{"blobId", jpg_blob}});
  const Json fetched = AttachmentsUntil(
      b1, images_msg, [](const Json& atts) { return !atts.empty() && atts[0]["state"] == 2; });
  const std::string upright = ReadFile(fetched[0].value("localPath", ""));
  EXPECT_EQ(pictures::JpegFrameSize(upright), (std::pair<int, int>{1440, 1920}));

  // Voice: fetched by itself, with its duration and waveform in the message list.
  const fs::path voice = Source("memo.m4a", 20000);
  const std::string wave = Base64Encode(Bytes{3, 9, 27, 81, 243});
  const Json sent_voice = e2e::Ok(a, "attachment.sendVoice",
                                  Json{{"peerUserId", bob_id},
                                       {"filePath", voice.string()},
                                       {"durationMs", 3200},
                                       {"waveform", wave}});
  const std::string voice_msg = sent_voice["msgId"];
  AwaitMessage(b1, voice_msg);
  AttachmentsUntil(b1, voice_msg, AllReady);
  const Json b1_conv = e2e::Ok(b1, "conv.ensurePeer", Json{{"peerUserId", alice["userId"]}});
  const Json page =
      e2e::Ok(b1, "chat.messages", Json{{"convId", b1_conv["convId"]}, {"limit", 50}});
  bool voice_listed = false;
  for (const Json& m : page["messages"]) {
    if (m["msgId"] != voice_msg) continue;
    voice_listed = true;
    ASSERT_EQ(m["attachments"].size(), 1u) << m.dump();
    EXPECT_EQ(m["attachments"][0]["durationMs"], 3200);
    EXPECT_EQ(m["attachments"][0]["waveform"], wave);
  }
  EXPECT_TRUE(voice_listed) << page.dump();

  // Viewed on B1: B2 takes the receipt and, viewed-elsewhere being on, fetches the picture.
  AwaitMessage(b2, images_msg);
  e2e::Ok(b1, "attachment.markViewed", Json{{"blobId", jpg_blob}});
  AttachmentsUntil(b2, images_msg,
                   [](const Json& atts) { return !atts.empty() && atts[0]["state"] == 2; });

  // B2's next connect asks the account's devices for their views, and B1 announces again.
  e2e::Ok(b2, "session.disconnect");
  env_.server().ClearLogs();
  e2e::Ok(b2, "session.connect");
  e2e::AwaitConnected(b2);
  const ID16 b1_device = HexDecodeFixed<16>(bob["deviceId"].get<std::string>()).value();
  EXPECT_TRUE(env_.server().AwaitFrames(
      [&](const std::vector<testserver::LoggedFrame>& frames) {
        for (const auto& f : frames) {
          if (f.device == b1_device && !f.bytes.empty() && f.bytes[0] == wire::kFrameSend) {
            return true;
          }
        }
        return false;
      },
      kPatience))
      << "B1 sent nothing after B2 connected";

  // With file downloads off the next small file waits for the queue to be drained.
  e2e::Ok(b1, "attachment.configureDownloads",
          Json{{"includeFiles", false}, {"maximumFileBytes", 1048576}, {"viewedElsewhere", true}});
  const Json sent_small =
      e2e::Ok(a, "attachment.send",
              Json{{"peerUserId", bob_id}, {"filePath", Source("small.pdf", 900).string()}});
  const std::string small_msg = sent_small["msgId"];
  AwaitMessage(b1, small_msg);
  // A voice message sent after it arrives and is fetched: the automatic queue has passed the file.
  const Json later_voice = e2e::Ok(a, "attachment.sendVoice",
                                   Json{{"peerUserId", bob_id},
                                        {"filePath", Source("later.m4a", 500).string()},
                                        {"durationMs", 800}});
  AwaitMessage(b1, later_voice["msgId"]);
  AttachmentsUntil(b1, later_voice["msgId"], AllReady);
  const Json small = e2e::Ok(b1, "attachment.list", Json{{"msgId", small_msg}})["attachments"];
  ASSERT_EQ(small.size(), 1u);
  EXPECT_EQ(small[0]["state"], 0) << small.dump();
  const Json drained = e2e::Call(b1, "attachment.drainQueue");
  EXPECT_EQ(drained["ok"], true) << drained.dump();
  AttachmentsUntil(b1, small_msg, AllReady);

  // A blob the server no longer has: expired, with the server's answer, and tried again.
  const Json sent_gone =
      e2e::Ok(a, "attachment.send",
              Json{{"peerUserId", bob_id}, {"filePath", Source("gone.pdf", 700).string()}});
  const std::string gone_msg = sent_gone["msgId"];
  AwaitMessage(b1, gone_msg);
  const Json gone = e2e::Ok(b1, "attachment.list", Json{{"msgId", gone_msg}})["attachments"];
  ASSERT_EQ(gone.size(), 1u);
  const std::string gone_blob = gone[0]["blobId"];
  // B2 fetches it by itself first; after that only B1 asks for it.
  AwaitMessage(b2, gone_msg);
  AttachmentsUntil(b2, gone_msg, AllReady);
  const size_t served = Downloads(gone_blob);
  ASSERT_TRUE(env_.server().DropBlob(HexDecodeFixed<16>(gone_blob).value()));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    const Json refused = e2e::Call(b1, "attachment.fetch", Json{{"blobId", gone_blob}});
    EXPECT_EQ(refused["ok"], false) << refused.dump();
    EXPECT_THAT(refused.value("e", Json::object()).value("msg", ""), ::testing::HasSubstr("404"))
        << refused.dump();
    EXPECT_EQ(e2e::Ok(b1, "attachment.list", Json{{"msgId", gone_msg}})["attachments"][0]["state"],
              4);
    EXPECT_EQ(Downloads(gone_blob), served + static_cast<size_t>(attempt));
  }

  // A download one byte longer than the sealed file fails and leaves no file behind.
  const Json sent_long =
      e2e::Ok(a, "attachment.send",
              Json{{"peerUserId", bob_id}, {"filePath", Source("long.pdf", 800).string()}});
  const std::string long_msg = sent_long["msgId"];
  AwaitMessage(b1, long_msg);
  const std::string long_blob =
      e2e::Ok(b1, "attachment.list", Json{{"msgId", long_msg}})["attachments"][0]["blobId"];
  env_.server().OversizeBlobDownloads(HexDecodeFixed<16>(long_blob).value(), 1);
  const Json too_long = e2e::Call(b1, "attachment.fetch", Json{{"blobId", long_blob}});
  EXPECT_EQ(too_long["ok"], false) << too_long.dump();
  EXPECT_EQ(e2e::Ok(b1, "attachment.list", Json{{"msgId", long_msg}})["attachments"][0]["state"],
            3);
  const fs::path b1_data = e2e::CoreEnv(env_.root() / "b1").data_dir;
  std::error_code ec;
  for (const fs::path& dir : {b1_data / "cache", b1_data / "blobs"}) {
    for (auto it = fs::recursive_directory_iterator(dir, ec);
         !ec && it != fs::recursive_directory_iterator(); ++it) {
      const std::string name = it->path().filename().string();
      EXPECT_EQ(name.find(long_blob), std::string::npos) << it->path();
      if (dir == b1_data / "cache") {
        EXPECT_FALSE(it->is_regular_file()) << it->path();
      }
    }
  }

  // A group send carries thumbnails and re-encoded copies too.
  const Json group = e2e::Ok(a, "group.create", Json{{"name", "相册"}, {"members", {bob_id}}});
  const Json sent_group = e2e::Ok(a, "group.sendImages",
                                  Json{{"convId", group["convId"]}, {"filePaths", {jpg.string()}}});
  const std::string group_msg = sent_group["msgId"];
  AwaitMessage(b1, group_msg);
  const Json group_atts = AttachmentsUntil(b1, group_msg, [](const Json& atts) {
    return atts.size() == 1 && atts[0].contains("thumbPath");
  });
  EXPECT_EQ(group_atts[0]["width"], 1440) << group_atts.dump();
  EXPECT_EQ(group_atts[0]["height"], 1920);
  EXPECT_EQ(group_atts[0]["hasThumb"], true);

  ASSERT_FALSE(HasFailure()) << a.Stderr() << b1.Stderr() << b2.Stderr();
  EXPECT_EQ(a.Stop(), 0) << a.Stderr();
  EXPECT_EQ(b1.Stop(), 0) << b1.Stderr();
  EXPECT_EQ(b2.Stop(), 0) << b2.Stderr();
}

// A core killed while it downloads an attachment leaves in its data folder only the private
// temporary that the copy was being decrypted into; its next start removes it, and the fetch
// then stores the file whole. Bob reaches the server through a relay that holds the download
// part-way, so the kill lands while the copy is half written.
TEST_F(AttachmentsE2ETest, ACoreKilledMidDownloadLeavesOnlyATemporaryThatItsNextStartRemoves) {
  transport::testing::CuttingProxy relay(env_.server().Port());
  const fs::path b_dir = env_.root() / "b";
  const ChildOptions b_options =
      e2e::CoreOptions(NORVALET_CORE_PROGRAM, b_dir, relay.BaseUrl(), ca_pem_);
  e2e::Core a{"A"}, b{"B"};
  ASSERT_TRUE(a.Start(Options("a")) && b.Start(b_options));
  Register(a, "alice");
  const Json bob = e2e::RegisterAccount(b, "bob", relay.BaseUrl());
  SignIn(a);
  SignIn(b);
  ASSERT_FALSE(HasFailure()) << a.Stderr() << b.Stderr();
  // Bob fetches only when asked.
  e2e::Ok(b, "attachment.configureDownloads",
          Json{{"includeFiles", false}, {"maximumFileBytes", 1}, {"viewedElsewhere", false}});
  const std::string bob_id = bob["userId"];
  e2e::Ok(a, "conv.ensurePeer", Json{{"peerUserId", bob_id}});
  constexpr size_t kSize = 4 * 1048576 + 123;
  const fs::path source = Source("big.bin", kSize);
  const Json sent =
      e2e::Ok(a, "attachment.send", Json{{"peerUserId", bob_id}, {"filePath", source.string()}});
  const std::string msg = sent["msgId"];
  AwaitMessage(b, msg);
  const Json listed = e2e::Ok(b, "attachment.list", Json{{"msgId", msg}});
  ASSERT_EQ(listed.value("attachments", Json::array()).size(), 1u) << listed.dump();
  const std::string blob = listed["attachments"][0]["blobId"];

  const fs::path data = e2e::CoreEnv(b_dir).data_dir;
  auto files = [&] {
    std::vector<fs::path> out;
    for (const char* sub : {"blobs", "cache"}) {
      std::error_code ec;
      for (auto it = fs::recursive_directory_iterator(data / sub, ec);
           !ec && it != fs::recursive_directory_iterator(); ++it) {
        if (it->is_regular_file()) out.push_back(it->path());
      }
    }
    return out;
  };
  relay.HoldOnce(kSize / 2);
  const uint64_t id = b.peer->NextId();
  ASSERT_TRUE(b.peer->Send(
      Json{{"t", "req"}, {"id", id}, {"m", "attachment.fetch"}, {"p", {{"blobId", blob}}}}.dump()));
  // Held past the first chunk: some of the copy has been decrypted and written.
  EXPECT_TRUE(testsupport::Eventually([&] {
    const std::vector<fs::path> now = files();
    std::error_code ec;
    return relay.Held() && now.size() == 1 && fs::file_size(now[0], ec) >= 1048576;
  })) << ::testing::PrintToString(files());
  b.child->Signal(SIGKILL);
  EXPECT_TRUE(b.child->Wait(kPatience).has_value());
  relay.Release();
  const std::vector<fs::path> left = files();
  ASSERT_EQ(left.size(), 1u) << ::testing::PrintToString(left);
  EXPECT_EQ(left[0].parent_path(), data / "blobs");
  EXPECT_TRUE(left[0].filename().string().starts_with("norvalet-attachment-")) << left[0];

  b.peer.reset();
  ASSERT_TRUE(b.Start(b_options));
  e2e::Resume(b);
  EXPECT_TRUE(files().empty()) << ::testing::PrintToString(files());
  const Json fetched = e2e::Call(b, "attachment.fetch", Json{{"blobId", blob}});
  EXPECT_EQ(fetched["ok"], true) << fetched.dump();
  const Json path = e2e::Ok(b, "attachment.localPath", Json{{"blobId", blob}});
  EXPECT_TRUE(ReadFile(path.value("localPath", "")) == ReadFile(source));
  EXPECT_EQ(files(), std::vector<fs::path>{fs::path(path.value("localPath", ""))});
}

}  // namespace
}  // namespace norvalet::cmd::testing
