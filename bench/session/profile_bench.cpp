// Profile images and their distribution. The image half: the avatar and the cover made from a
// 6000 x 4000 JPEG, beside decoding that JPEG and encoding pictures of the outputs' sizes with
// the same libraries, so that the ratios show what the resampling costs. The distribution half:
// publishing an avatar to 200 contacts of two devices each (normalising a 512 x 512 PNG,
// sealing and uploading it, the commit, and one envelope sealed and queued per contact), beside
// Deliver sealing the same 200 envelopes.
#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <png.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench/common/must.h"
#include "bench/common/ratios.h"
#include "bench/session/photo.h"
#include "core/base/log.h"
#include "core/e2ee/ids.h"
#include "core/session/connection.h"
#include "core/session/directory.h"
#include "core/session/image_decode.h"
#include "core/session/profile_images.h"
#include "core/session/profiles.h"
#include "core/session/send.h"
#include "core/session/session_test_util.h"
#include "testing/session/added_device.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
using bench::Must;
using testing::Device;
using testing::SessionEnv;

constexpr int kSourceWidth = 6000;
constexpr int kSourceHeight = 4000;
constexpr int kContacts = 200;

struct Pictures {
  Bytes jpeg = bench::PhotoJpeg(kSourceWidth, kSourceHeight);
  DecodedImage decoded = Must(DecodeImage(jpeg), "decode");
  RgbaRaster avatar_size = ResizeAvatar(decoded, 1);
  RgbaRaster cover_size = ResampleOriented(decoded, kMaxCoverSide, 1);
};

Pictures& Shared() {
  static Pictures p;
  return p;
}

void BM_NormalizeAvatar(benchmark::State& state) {
  const Bytes& jpeg = Shared().jpeg;  // made before the clock runs
  for (auto _ : state) benchmark::DoNotOptimize(Must(NormalizeAvatar(jpeg), "avatar"));
}
BENCHMARK(BM_NormalizeAvatar)->Unit(benchmark::kMillisecond);

void BM_PrepareCover(benchmark::State& state) {
  const Bytes& jpeg = Shared().jpeg;
  for (auto _ : state) benchmark::DoNotOptimize(Must(PrepareCover(jpeg), "cover"));
}
BENCHMARK(BM_PrepareCover)->Unit(benchmark::kMillisecond);

void BM_DecodeSource(benchmark::State& state) {
  const Bytes& jpeg = Shared().jpeg;
  for (auto _ : state) benchmark::DoNotOptimize(Must(DecodeImage(jpeg), "decode"));
}
BENCHMARK(BM_DecodeSource)->Unit(benchmark::kMillisecond);

// libpng at its default compression, as the avatar is written.
Bytes PngOf(const RgbaRaster& r) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = static_cast<png_uint_32>(r.width);
  image.height = static_cast<png_uint_32>(r.height);
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  png_image_write_get_memory_size(image, size, 0, r.pix.data(), r.stride, nullptr);
  Bytes out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, r.pix.data(), r.stride, nullptr)) {
    return {};
  }
  out.resize(size);
  return out;
}

void BM_EncodePng512(benchmark::State& state) {
  const RgbaRaster& r = Shared().avatar_size;
  for (auto _ : state) {
    Bytes png = PngOf(r);
    if (png.empty()) {
      state.SkipWithError("png");
      break;
    }
    benchmark::DoNotOptimize(png.data());
  }
}
BENCHMARK(BM_EncodePng512)->Unit(benchmark::kMillisecond);

void BM_EncodeJpeg2048(benchmark::State& state) {
  const RgbaRaster& raster = Shared().cover_size;
  for (auto _ : state) benchmark::DoNotOptimize(Must(EncodeJpeg(raster, 82), "jpeg"));
}
BENCHMARK(BM_EncodeJpeg2048)->Unit(benchmark::kMillisecond);

// --- distribution ---------------------------------------------------------------------------

struct Contacts {
  std::unique_ptr<SessionEnv> env = std::make_unique<SessionEnv>();
  std::unique_ptr<Device> alice;
  std::vector<std::vector<VerifiedDevice>> devices;  // per contact, as the directory lists them
  std::vector<ID16> users;
  fs::path picture;

  Contacts() {
    const Context ctx = Context::Background();
    alice = env->NewAccount("alice");
    for (int i = 0; i < kContacts; ++i) {
      std::unique_ptr<Device> contact = env->NewAccount(fmt::format("contact{}", i));
      Identity second = *contact->id();
      Must(testsession::RegisterNewDevice(ctx, *contact->api, second, contact->client->random(),
                                          DefaultClock().Now(), contact->client->Platform()),
           "second device");
      VerifiedPeer peer =
          Must(alice->client->directory().RefreshPeer(ctx, contact->user()), "directory");
      users.push_back(contact->user());
      devices.push_back(std::move(peer.Devices));
    }
    Must(alice->client->connection().Connect(ctx), "connect");
    if (!env->server().AwaitLiveWebSockets(1, alice->device())) {
      fmt::print(stderr, "the connection never came up\n");
      std::exit(1);
    }
    // A flat 512 x 512 PNG: kept as it is and quick to encode, so that the figure is the
    // distribution's and not the PNG encoder's (the image half measures that).
    picture = alice->dir / "avatar.png";
    RgbaRaster flat = RgbaRaster::Make(kAvatarSide, kAvatarSide);
    for (size_t i = 3; i < flat.pix.size(); i += 4) flat.pix[i] = 255;
    Must(WriteProfileAtomic(picture, PngOf(flat)), "picture");
  }
};

std::unique_ptr<Contacts> contacts;
Contacts& TheContacts() {
  if (!contacts) contacts = std::make_unique<Contacts>();
  return *contacts;
}

// Publishing to 200 contacts; "delivered" counts the envelopes the server took per publish.
void BM_PublishAvatar(benchmark::State& state) {
  Contacts& c = TheContacts();
  size_t frames_before = c.env->server().Frames().size();
  double delivered = 0;
  for (auto _ : state) {
    Must(c.alice->client->profiles().PublishAvatar(Context::Background(), c.picture), "publish");
    state.PauseTiming();
    (void)c.env->server().AwaitFrames(
        [&](const auto& frames) { return frames.size() >= frames_before + kContacts; },
        std::chrono::seconds(10));
    const size_t now = c.env->server().Frames().size();
    delivered += static_cast<double>(now - frames_before);
    frames_before = now;
    state.ResumeTiming();
  }
  state.counters["delivered"] = delivered / static_cast<double>(state.iterations());
}
BENCHMARK(BM_PublishAvatar)->UseRealTime()->Unit(benchmark::kMillisecond);

// The floor: the sealing step Deliver runs (header, body, signature, one wrap per device) for
// the same 200 bodies and device lists, with nothing stored or sent.
void BM_DeliverSameEnvelopes(benchmark::State& state) {
  Contacts& c = TheContacts();
  const IdentityPtr id = c.alice->id();
  auto row = Must(
      c.alice->store->profile_assets().ProfileAsset(Context::Background(), id->UserID, "avatar"),
      "row");
  if (!row) {
    state.SkipWithError("publish first");
    return;
  }
  const Bytes body = Must(ProfilePayload(*row)->Encode(), "body");
  for (auto _ : state) {
    for (int i = 0; i < kContacts; ++i) {
      EnvelopeFields fields;
      fields.conv_id = e2ee::ConversationID(id->UserID, c.users[static_cast<size_t>(i)]);
      fields.msg_id = Must(e2ee::NewMessageID(DefaultClock().Now(), c.alice->client->random()), "id");
      benchmark::DoNotOptimize(Must(SealEnvelope(*id, c.alice->client->random(), fields, body,
                                                 c.devices[static_cast<size_t>(i)]),
                                    "seal"));
    }
  }
}
BENCHMARK(BM_DeliverSameEnvelopes)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) {
  using norvalet::bench::Sum;
  norvalet::log::SetSink([](std::string_view) {});
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvalet::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto decode = reporter.Seconds("BM_DecodeSource");
  norvalet::bench::PrintRatios({
      {"avatar / (decode + PNG 512)", reporter.Seconds("BM_NormalizeAvatar"),
       Sum(decode, reporter.Seconds("BM_EncodePng512")), false, ""},
      {"cover / (decode + JPEG 2048)", reporter.Seconds("BM_PrepareCover"),
       Sum(decode, reporter.Seconds("BM_EncodeJpeg2048")), false, ""},
      {"publish to 200 contacts / Deliver sealing of 200",
       reporter.Seconds("BM_PublishAvatar/real_time"),
       reporter.Seconds("BM_DeliverSameEnvelopes/real_time"), false, ""},
  });
  if (norvalet::session::contacts) norvalet::session::contacts->env->server().Stop();
  norvalet::session::contacts.reset();
  norvalet::log::SetSink({});
  return 0;
}
