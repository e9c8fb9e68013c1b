// The image tiers of a 12-megapixel JPEG (made here): probe, the 1920-pixel copy and the
// thumbnail, beside TurboJPEG's own decode and its encode of pictures of the copy's and the
// thumbnail's sizes. The ratios show what the codec adds to the library, mostly the resampler.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "bench/common/ratios.h"
#include "bench/session/photo.h"
#include "core/session/image_codec.h"
#include "core/session/image_decode.h"
#include "core/session/image_resample.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
struct Fixture {
  fs::path dir;
  fs::path path;
  Bytes jpeg;
  ImageProbe probe;
  DecodedImage decoded;
  RgbaRaster copy_size;   // 1920 x 1440
  RgbaRaster thumb_size;  // 400 x 300

  Fixture() {
    char templ[] = "/tmp/norvalet-image-bench-XXXXXX";
    dir = ::mkdtemp(templ);
    path = dir / "photo.jpg";
    jpeg = bench::PhotoJpeg();
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(jpeg.data()), static_cast<std::streamsize>(jpeg.size()));
    probe = ProbeImage(path).value();
    decoded = DecodeImage(jpeg).value();
    copy_size = ResampleOriented(decoded, 1920, 1);
    thumb_size = ResampleOriented(decoded, 400, 1);
  }
  ~Fixture() { fs::remove_all(dir); }
};

Fixture& Shared() {
  static Fixture f;
  return f;
}

void BM_Probe(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(ProbeImage(f.path).value());
}
BENCHMARK(BM_Probe)->Unit(benchmark::kMicrosecond);

void BM_CompressImage(benchmark::State& state) {
  Fixture& f = Shared();
  ImageProbe probe = f.probe;
  probe.has_gps = true;  // the copy is always kept, as for a phone photo
  for (auto _ : state) benchmark::DoNotOptimize(CompressImage(f.path, &probe).value());
}
BENCHMARK(BM_CompressImage)->Unit(benchmark::kMillisecond);

void BM_MakeThumbnail(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(MakeThumbnail(f.path, &f.probe).value());
}
BENCHMARK(BM_MakeThumbnail)->Unit(benchmark::kMillisecond);

void BM_Resample1920(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(ResampleOriented(f.decoded, 1920, 6));
}
BENCHMARK(BM_Resample1920)->Unit(benchmark::kMillisecond);

void BM_Resample400(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(ResampleOriented(f.decoded, 400, 6));
}
BENCHMARK(BM_Resample400)->Unit(benchmark::kMillisecond);

// The two passes of the 1920 copy on their own: the 2 x 2 block average of the YCbCr planes and
// the bilinear pass from the averaged raster.
void BM_BoxHalf(benchmark::State& state) {
  Fixture& f = Shared();
  const YcbcrSampler sampler(std::get<YcbcrRaster>(f.decoded));
  for (auto _ : state) benchmark::DoNotOptimize(BoxDownsample(sampler, 2));
}
BENCHMARK(BM_BoxHalf)->Unit(benchmark::kMillisecond);

void BM_Bilinear1920(benchmark::State& state) {
  Fixture& f = Shared();
  const RgbaRaster half = BoxDownsample(YcbcrSampler(std::get<YcbcrRaster>(f.decoded)), 2);
  for (auto _ : state) benchmark::DoNotOptimize(BilinearOriented(RgbaSampler(half), 1920, 1440, 6));
}
BENCHMARK(BM_Bilinear1920)->Unit(benchmark::kMillisecond);

// TurboJPEG alone: the planes the codec decodes to, and packed RGBA for comparison.
void BM_TurboDecodeYuv(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeImage(f.jpeg).value());
}
BENCHMARK(BM_TurboDecodeYuv)->Unit(benchmark::kMillisecond);

// The file read and decoded as the tiers do it, under the decode gate.
void BM_DecodeForTiering(benchmark::State& state) {
  Fixture& f = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(DecodeForTiering(f.path, f.probe).value());
}
BENCHMARK(BM_DecodeForTiering)->Unit(benchmark::kMillisecond);

void BM_TurboDecodeRgba(benchmark::State& state) {
  Fixture& f = Shared();
  tjhandle tj = tjInitDecompress();
  std::vector<uint8_t> out(static_cast<size_t>(bench::kPhotoWidth) * bench::kPhotoHeight * 4);
  for (auto _ : state) {
    if (tjDecompress2(tj, f.jpeg.data(), f.jpeg.size(), out.data(), bench::kPhotoWidth, 0, bench::kPhotoHeight, TJPF_RGBA,
                      0) != 0) {
      state.SkipWithError(tjGetErrorStr2(tj));
      break;
    }
    benchmark::DoNotOptimize(out.data());
  }
  tjDestroy(tj);
}
BENCHMARK(BM_TurboDecodeRgba)->Unit(benchmark::kMillisecond);

void BM_TurboEncode(benchmark::State& state) {
  Fixture& f = Shared();
  const bool thumb = state.range(0) == 400;
  const RgbaRaster& raster = thumb ? f.thumb_size : f.copy_size;
  const int quality = thumb ? 60 : 75;
  for (auto _ : state) benchmark::DoNotOptimize(EncodeJpeg(raster, quality).value());
}
BENCHMARK(BM_TurboEncode)->Arg(1920)->Arg(400)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace norvalet::session

int main(int argc, char** argv) {
  using norvalet::bench::Sum;
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  norvalet::bench::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto decode = reporter.Seconds("BM_TurboDecodeYuv");
  norvalet::bench::PrintRatios({
      {"1920 copy / (turbo decode + encode 1920)", reporter.Seconds("BM_CompressImage"),
       Sum(decode, reporter.Seconds("BM_TurboEncode/1920")), false, ""},
      {"thumbnail / (turbo decode + encode 400)", reporter.Seconds("BM_MakeThumbnail"),
       Sum(decode, reporter.Seconds("BM_TurboEncode/400")), false, ""},
      {"resample to 1920 / turbo decode", reporter.Seconds("BM_Resample1920"), decode, false, ""},
      {"resample to 400 / turbo decode", reporter.Seconds("BM_Resample400"), decode, false, ""},
      {"probe / turbo decode", reporter.Seconds("BM_Probe"), decode, false, ""},
      {"turbo decode to planes / to RGBA", decode, reporter.Seconds("BM_TurboDecodeRgba"), false,
       ""},
  });
  return 0;
}
