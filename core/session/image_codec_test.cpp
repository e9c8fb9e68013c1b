/*
 * Checks the probe, the choice of copy and thumbnail, and the decoders, mostly through tables of
 * cases. Small pictures and bare headers are built in memory and written to a temporary directory
 * when a test needs a real file. The decision tests need no files: they pass blank rasters and a
 * fake encoder whose output size is known, so that each threshold can be hit exactly. The
 * remaining tests run the real codecs and compare a few pixels within a tolerance.
 */
#include "core/session/image_codec.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/session/image_decode.h"
#include "core/session/image_test_pictures.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
namespace tp = testpictures;
using ::testing::HasSubstr;

// A file of exactly size bytes that starts with head; the rest is a hole.
void WriteSparse(const fs::path& path, const Bytes& head, off_t size) {
  tp::WriteBytes(path, head);
  // Growing the file with truncate writes no data, so the 48 MiB cases stay quick to set up.
  ASSERT_EQ(::truncate(path.c_str(), size), 0);
}

// Decodes a JPEG made by the codec into straight RGBA, to look at its pixels.
struct Pixels {
  int width = 0;
  int height = 0;
  std::vector<uint8_t> rgba;
  tp::Colour At(int x, int y) const {
    // Four bytes a pixel and no padding between rows: in a picture 10 wide, At(1, 2) starts at
    // byte 84.
    const uint8_t* p = rgba.data() + (static_cast<size_t>(y) * width + x) * 4;
    return {p[0], p[1], p[2], p[3]};
  }
};

Pixels DecodeJpegPixels(const Bytes& jpeg) {
  Pixels out;
  tjhandle tj = tjInitDecompress();
  int subsamp = 0, colorspace = 0;
  // The header is read first because its size decides how large the pixel buffer must be.
  EXPECT_EQ(tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &out.width, &out.height, &subsamp,
                                &colorspace),
            0);
  out.rgba.resize(static_cast<size_t>(out.width) * out.height * 4);
  // A pitch of 0 tells TurboJPEG to pack the rows tightly, which At relies on.
  EXPECT_EQ(tjDecompress2(tj, jpeg.data(), jpeg.size(), out.rgba.data(), out.width, 0, out.height,
                          TJPF_RGBA, 0),
            0);
  tjDestroy(tj);
  return out;
}

// Compares the three colour channels and leaves alpha out; the tolerance absorbs the loss of JPEG
// coding.
void ExpectNear(const tp::Colour& got, const tp::Colour& want, int tolerance) {
  EXPECT_NEAR(got.r, want.r, tolerance);
  EXPECT_NEAR(got.g, want.g, tolerance);
  EXPECT_NEAR(got.b, want.b, tolerance);
}

const tp::Colour kRed{220, 20, 20};
const tp::Colour kBlue{20, 20, 220};

class ImageCodecTest : public ::testing::Test {
 protected:
  fs::path File(const std::string& name, const Bytes& bytes) {
    const fs::path path = dir_ / name;
    tp::WriteBytes(path, bytes);
    return path;
  }
  // GoogleTest builds a new fixture for each test, so files of one test are not seen by another.
  testsupport::TempDir dir_{"norvalet-image"};
};

// Most of these files consist of headers with no picture data, which is enough because the probe
// does not decode pixels.
TEST_F(ImageCodecTest, ProbeTable) {
  const Bytes exif6 = tp::ExifSegment(tp::Tiff(true, {tp::Orientation(6), tp::GpsPointer()}));
  const Bytes exif3 = tp::ExifSegment(tp::Tiff(false, {tp::Orientation(3)}));
  // In a truecolour PNG this chunk names one transparent colour as three 16-bit samples, hence six
  // bytes.
  const Bytes trns = tp::PngChunk("tRNS", Bytes{0, 0, 0, 0, 0, 0});
  const Bytes exif8 = tp::PngChunk("eXIf", tp::Tiff(false, {tp::Orientation(8)}));
  // Just the start-of-image marker; the cases append the segments they need.
  const Bytes jpeg_head = Bytes{0xff, 0xd8};
  // A signature, a 300×200 logical screen, the last three bytes of the screen descriptor and the
  // trailer. There is no frame, so the size the probe reports must come from the screen.
  Bytes gif = ToBytes("GIF89a");
  tp::Put16(gif, 300, true);
  tp::Put16(gif, 200, true);
  gif.insert(gif.end(), {0, 0, 0, ';'});

  struct Case {
    const char* name;
    // A function, so that each file is made when its case runs and under that case's trace.
    std::function<fs::path()> make;
    std::string error;  // empty: the probe succeeds with the fields below
    std::string format;
    int64_t width = 0, height = 0;
    bool alpha = false;
    int64_t orientation = 1;
    bool gps = false;
  };
  // The limits are tested from both sides: 8000×5000 is exactly 40,000,000 pixels and passes,
  // while one more column adds 5000 and is refused. The two PNG cases with an eXIf chunk show that
  // position matters: before the picture data orientation 8 swaps 5×7 to 7×5, after it the chunk
  // is ignored and the orientation stays 1.
  const Case cases[] = {
      {"empty file", [&] { return File("empty.png", {}); }, "session: 分层只处理普通文件"},
      {"directory", [&] { return dir_.path(); }, "session: 分层只处理普通文件"},
      {"fifo",
       [&] {
         const fs::path p = dir_ / "pipe";
         EXPECT_EQ(::mkfifo(p.c_str(), 0600), 0);
         return p;
       },
       "session: 分层只处理普通文件"},
      {"48 MiB exactly",
       [&] {
         // The size equals the limit and must pass, because the probe refuses only what is
         // greater.
         WriteSparse(dir_ / "edge.png", tp::PngHeaders(10, 10, 2), 50331648);
         return dir_ / "edge.png";
       },
       "", "png", 10, 10},
      {"one byte more",
       [&] {
         WriteSparse(dir_ / "over.png", tp::PngHeaders(10, 10, 2), 50331649);
         return dir_ / "over.png";
       },
       "session: 图片 50331649 字节超过分层上限 50331648"},
      {"40,000,000 pixels", [&] { return File("big.png", tp::PngHeaders(8000, 5000, 2)); }, "",
       "png", 8000, 5000},
      {"one column more", [&] { return File("bigger.png", tp::PngHeaders(8001, 5000, 2)); },
       "session: 图片 8001×5000 超过 40000000 像素，跳过分层"},
      {"jpeg past the limit",
       [&] { return File("big.jpg", jpeg_head + tp::FrameSegment(40000, 1001)); },
       "session: 图片 40000×1001 超过 40000000 像素，跳过分层"},
      {"zero width", [&] { return File("zero.png", tp::PngHeaders(0, 10, 2)); },
       "session: 图片尺寸无效"},
      {"zero height jpeg", [&] { return File("zero.jpg", jpeg_head + tp::FrameSegment(10, 0)); },
       "session: 图片尺寸无效"},
      {"jpeg turned by EXIF, with GPS",
       [&] { return File("turned.jpg", jpeg_head + exif6 + tp::FrameSegment(4000, 3000)); }, "",
       "jpeg", 3000, 4000, false, 6, true},
      {"jpeg upside down",
       [&] { return File("flipped.jpg", jpeg_head + exif3 + tp::FrameSegment(40, 30)); }, "",
       "jpeg", 40, 30, false, 3, false},
      {"png truecolour", [&] { return File("rgb.png", tp::PngHeaders(5, 7, 2)); }, "", "png", 5,
       7},
      {"png with alpha", [&] { return File("rgba.png", tp::PngHeaders(5, 7, 6)); }, "", "png", 5,
       7, true},
      {"png with tRNS", [&] { return File("trns.png", tp::PngHeaders(5, 7, 2, trns)); }, "", "png",
       5, 7, true},
      {"png eXIf", [&] { return File("exif.png", tp::PngHeaders(5, 7, 2, exif8)); }, "", "png", 7,
       5, false, 8},
      {"png eXIf after IDAT", [&] { return File("late.png", tp::PngHeaders(5, 7, 2, {}, exif8)); },
       "", "png", 5, 7},
      {"gif", [&] { return File("a.gif", gif); }, "", "gif", 300, 200, true},
      {"text", [&] { return File("notes.txt", ToBytes("just words\n")); },
       "session: 无法识别的图片格式"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = c.make();
    auto probe = ProbeImage(path);
    if (!c.error.empty()) {
      // An ASSERT leaves the whole test, so a failure here also skips the cases that follow.
      ASSERT_FALSE(probe.has_value());
      EXPECT_EQ(probe.error().Text(), c.error);
      continue;
    }
    ASSERT_TRUE(probe.has_value()) << probe.error().Text();
    EXPECT_EQ(probe->format, c.format);
    EXPECT_EQ(probe->width, c.width);
    EXPECT_EQ(probe->height, c.height);
    EXPECT_EQ(probe->has_alpha, c.alpha);
    EXPECT_EQ(probe->orientation, c.orientation);
    EXPECT_EQ(probe->has_gps, c.gps);
    // Compared with the size the file system reports, which for the sparse file includes the hole.
    EXPECT_EQ(probe->source_bytes, static_cast<int64_t>(fs::file_size(path)));
  }
  // A file that cannot be opened gives the system's own message, whose wording may differ, so just
  // the file name is looked for.
  auto missing = ProbeImage(dir_ / "missing.jpg");
  ASSERT_FALSE(missing.has_value());
  EXPECT_THAT(missing.error().Text(), HasSubstr("missing.jpg"));
}

// The comparison is strict: 800,000 bytes is not below 0.8 of 1,000,000, and 799,999 is. With GPS
// data even a copy twice the size of the file is taken.
TEST(ImageCodecDecisionTest, CopyReplacesTheFileWhenWorthIt) {
  struct Case {
    const char* name;
    int64_t source;
    bool gps;
    size_t encoded;
    bool use;
  };
  const Case cases[] = {
      {"at 0.8 of the file", 1000000, false, 800000, false},
      {"just below", 1000000, false, 799999, true},
      {"larger, but with GPS", 1000000, true, 2000000, true},
      {"equal, with GPS", 1000000, true, 1000000, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ImageProbe probe;
    // Set for completeness; UseCompressedCopy reads just the GPS flag and the source size.
    probe.format = "jpeg";
    probe.source_bytes = c.source;
    probe.has_gps = c.gps;
    EXPECT_EQ(UseCompressedCopy(probe, c.encoded), c.use);
  }
}

TEST(ImageCodecDecisionTest, CopyIsResampledTo1920AtQuality75) {
  const RgbaRaster big = RgbaRaster::Make(4000, 3000);
  std::vector<int> qualities;
  // The output has one byte for each pixel of width, so its size shows which raster the encoder
  // received, and the threshold can be set around it.
  const JpegEncoder fake = [&](const RgbaRaster& r, int quality) -> Result<Bytes> {
    qualities.push_back(quality);
    return Bytes(static_cast<size_t>(r.width), 0);  // 1440 bytes for the turned copy
  };
  ImageProbe probe;
  probe.format = "jpeg";
  // Orientation 6 turns 4000×3000 into 3000×4000; scaling the long side to 1920 then gives a width
  // of 3000 × 1920 / 4000 = 1440.
  probe.orientation = 6;
  probe.source_bytes = 1801;  // 0.8 of it is 1440.8
  auto copy = CompressDecoded(DecodedImage(big), probe, fake);
  ASSERT_TRUE(copy.has_value());
  ASSERT_TRUE(copy->has_value());
  EXPECT_EQ((*copy)->width, 1440);
  EXPECT_EQ((*copy)->height, 1920);
  // A single entry also proves that the copy is encoded once, with no second try at another
  // quality.
  EXPECT_EQ(qualities, (std::vector<int>{75}));

  probe.source_bytes = 1800;  // 1440 is exactly 0.8 of it: not worth sending
  copy = CompressDecoded(DecodedImage(big), probe, fake);
  ASSERT_TRUE(copy.has_value());
  EXPECT_FALSE(copy->has_value());

  const JpegEncoder failing = [](const RgbaRaster&, int) -> Result<Bytes> {
    return Fail(Error("encoder broke"));
  };
  // The encoder's error has to come out unchanged, not as an empty optional, which would read as a
  // decision to send the file.
  copy = CompressDecoded(DecodedImage(big), probe, failing);
  ASSERT_FALSE(copy.has_value());
  EXPECT_EQ(copy.error().Text(), "encoder broke");
}

TEST(ImageCodecDecisionTest, ThumbnailLadderAndFallback) {
  // Width and quality of one encoder call, in the order the calls were made.
  struct Call {
    int width;
    int quality;
  };
  struct Case {
    const char* name;
    // The encoded size at each (width, quality); 0 makes the encoder fail.
    std::function<size_t(int width, int quality)> size;
    std::vector<int> want_qualities;
    int want_width;  // 0: no thumbnail
    bool want_error = false;
  };
  // The expected qualities list each call up to the one that ends the search. A second 20 at the
  // end is the 200-pixel fallback, which repeats the lowest quality on a smaller raster. In the
  // error case quality 45 fails, so 30 is not tried.
  const Case cases[] = {
      {"first quality fits", [](int, int) { return size_t{1000}; }, {60}, 400},
      {"fits at exactly 40,960 bytes", [](int, int q) { return q == 60 ? 40961u : 40960u; },
       {60, 45}, 400},
      {"third quality fits", [](int, int q) { return q > 30 ? 50000u : 30000u; }, {60, 45, 30},
       400},
      {"200 pixels at 20",
       [](int w, int) { return w == 400 ? size_t{90000} : size_t{40000}; },
       {60, 45, 30, 20, 20},
       200},
      {"nothing small enough", [](int, int) { return size_t{40961}; }, {60, 45, 30, 20, 20}, 0},
      {"encoder error", [](int, int q) { return q == 45 ? 0u : 50000u; }, {60, 45}, 0, true},
  };
  // At 4:3 this becomes 400×300, or 200×150 for the fallback, which is why the height is later
  // checked as three quarters of the width.
  const RgbaRaster source = RgbaRaster::Make(800, 600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Call> calls;
    const JpegEncoder fake = [&](const RgbaRaster& r, int quality) -> Result<Bytes> {
      // Recorded before the result is chosen, so that a failing call is counted too.
      calls.push_back({r.width, quality});
      const size_t n = c.size(r.width, quality);
      if (n == 0) return Fail(Error("encoder broke"));
      return Bytes(n, 0);
    };
    // Orientation 1 means no turn, so the long side stays the width, and the size functions can
    // tell 400 from 200.
    auto thumb = ThumbnailOf(DecodedImage(source), 1, fake);
    std::vector<int> qualities;
    for (const Call& call : calls) qualities.push_back(call.quality);
    // Checked before the outcome, so the order and number of calls are verified for failing cases
    // as well.
    EXPECT_EQ(qualities, c.want_qualities);
    if (c.want_error) {
      ASSERT_FALSE(thumb.has_value());
      EXPECT_EQ(thumb.error().Text(), "encoder broke");
      continue;
    }
    ASSERT_TRUE(thumb.has_value()) << thumb.error().Text();
    if (c.want_width == 0) {
      EXPECT_FALSE(thumb->has_value());
      continue;
    }
    ASSERT_TRUE(thumb->has_value());
    EXPECT_EQ((*thumb)->width, c.want_width);
    EXPECT_EQ((*thumb)->height, c.want_width * 3 / 4);
  }
}

TEST_F(ImageCodecTest, CopyDeclinedWithoutDecoding) {
  // The path does not exist: anything that tried to decode would fail.
  const fs::path nowhere = dir_ / "nowhere";
  // The fields are format, width, height, alpha, orientation, GPS and source size. GPS is set in
  // all three probes to show that it does not overrule the refusal: the format and alpha checks
  // come before the size decision.
  ImageProbe gif{"gif", 10, 10, true, 1, true, 100};
  ImageProbe alpha{"png", 10, 10, true, 1, true, 100};
  ImageProbe other{"bmp", 10, 10, false, 1, true, 100};
  const std::vector<const ImageProbe*> probes = {nullptr, &gif, &alpha, &other};
  for (const ImageProbe* probe : probes) {
    auto copy = CompressImage(nowhere, probe);
    ASSERT_TRUE(copy.has_value()) << copy.error().Text();
    EXPECT_FALSE(copy->has_value());
  }
  // Without a probe the thumbnail is declined too. A GIF or transparent probe would not do here,
  // since MakeThumbnail decodes those and would fail on the missing path.
  auto thumb = MakeThumbnail(nowhere, nullptr);
  ASSERT_TRUE(thumb.has_value());
  EXPECT_FALSE(thumb->has_value());
}

TEST_F(ImageCodecTest, TurnedPhotoIsProbedUprightAndCopiedUpright) {
  // Stored landscape, left half red and right half blue; orientation 6 turns it clockwise, so
  // the upright picture is red on top.
  const Bytes stored = tp::Jpeg(4000, 3000, [](int x, int) { return x < 2000 ? kRed : kBlue; });
  const Bytes exif = tp::ExifSegment(tp::Tiff(false, {tp::Orientation(6), tp::GpsPointer()}));
  const fs::path path = File("photo.jpg", tp::WithSegments(stored, exif));

  auto probe = ProbeImage(path);
  ASSERT_TRUE(probe.has_value()) << probe.error().Text();
  // The stored 4000×3000 is reported turned.
  EXPECT_EQ(probe->width, 3000);
  EXPECT_EQ(probe->height, 4000);
  EXPECT_TRUE(probe->has_gps);

  auto copy = CompressImage(path, &*probe);
  ASSERT_TRUE(copy.has_value()) << copy.error().Text();
  ASSERT_TRUE(copy->has_value());
  EXPECT_EQ((*copy)->width, 1440);
  EXPECT_EQ((*copy)->height, 1920);
  const Pixels upright = DecodeJpegPixels((*copy)->jpeg);
  ASSERT_EQ(upright.width, 1440);
  ASSERT_EQ(upright.height, 1920);
  // The copy is 1920 high, so the colours meet at row 960; rows 200 and 1720 lie well inside the
  // two halves, where scaling and JPEG loss at the edge do not reach.
  ExpectNear(upright.At(720, 200), kRed, 12);
  ExpectNear(upright.At(720, 1720), kBlue, 12);
  // The copy carries no metadata: no APP1 right after the start of image.
  EXPECT_NE((*copy)->jpeg[3], 0xe1);

  auto thumb = MakeThumbnail(path, &*probe);
  ASSERT_TRUE(thumb.has_value()) << thumb.error().Text();
  ASSERT_TRUE(thumb->has_value());
  // The long side of 4000 shrinks to 400, and 3000 by the same factor to 300.
  EXPECT_EQ((*thumb)->width, 300);
  EXPECT_EQ((*thumb)->height, 400);
  EXPECT_LE((*thumb)->jpeg.size(), 40960u);
  // Row 50 of 400 is in the upper, red half, which shows that the thumbnail is turned like the
  // copy.
  ExpectNear(DecodeJpegPixels((*thumb)->jpeg).At(150, 50), kRed, 12);
}

TEST_F(ImageCodecTest, SmallPicturesAreNotEnlarged) {
  const fs::path path =
      File("small.jpg", tp::Jpeg(100, 50, [](int x, int y) {
             // The largest values are 99 × 2 = 198 and 49 × 5 = 245, so both fit in a byte without
             // wrapping.
             return tp::Colour{static_cast<uint8_t>(x * 2), static_cast<uint8_t>(y * 5), 90};
           }));
  auto probe = ProbeImage(path);
  ASSERT_TRUE(probe.has_value());
  probe->has_gps = true;  // so that the copy is taken whatever its size
  auto copy = CompressImage(path, &*probe);
  ASSERT_TRUE(copy.has_value() && copy->has_value());
  // Both sides are below the limits of 1920 and 400, so the copy and the thumbnail keep the source
  // size.
  EXPECT_EQ((*copy)->width, 100);
  EXPECT_EQ((*copy)->height, 50);
  auto thumb = MakeThumbnail(path, &*probe);
  ASSERT_TRUE(thumb.has_value() && thumb->has_value());
  EXPECT_EQ((*thumb)->width, 100);
  EXPECT_EQ((*thumb)->height, 50);
}

TEST_F(ImageCodecTest, EveryLayoutDecodesToItsColour) {
  const tp::Colour teal{30, 140, 150};
  // One colour over the whole picture, so that neither chroma subsampling nor scaling can mix
  // neighbours and shift the expected value.
  const auto flat = [](tp::Colour c) { return [c](int, int) { return c; }; };
  struct Case {
    const char* name;
    Bytes file;
    tp::Colour want;
    int tolerance;
  };
  // Each row leads to a different decoder path or plane layout. Half transparent red is expected
  // over white: 128 × 128 / 255 + 127 gives 191 for red, and the other channels keep 127 of the
  // white. The grey JPEG holds the luma of teal, about 108, which is within 4 of the 107 given.
  const Case cases[] = {
      {"jpeg 4:2:0", tp::Jpeg(16, 16, flat(teal)), teal, 4},
      {"jpeg 4:4:4", tp::Jpeg(16, 16, flat(teal), 95, TJSAMP_444), teal, 4},
      {"jpeg 4:2:2", tp::Jpeg(16, 16, flat(teal), 95, TJSAMP_422), teal, 4},
      {"jpeg 4:4:0", tp::Jpeg(16, 16, flat(teal), 95, TJSAMP_440), teal, 4},
      {"jpeg 4:1:1", tp::Jpeg(40, 16, flat(teal), 95, TJSAMP_411), teal, 4},
      {"jpeg grey", tp::Jpeg(16, 16, flat(teal), 95, TJSAMP_GRAY), {107, 107, 107}, 4},
      {"png rgb", tp::Png(6, 4, flat(teal), PNG_COLOR_TYPE_RGB), teal, 0},
      {"png rgb 16-bit", tp::Png(6, 4, flat(teal), PNG_COLOR_TYPE_RGB, 16), teal, 0},
      {"png grey", tp::Png(6, 4, flat(teal), PNG_COLOR_TYPE_GRAY), {30, 30, 30}, 0},
      {"png half transparent", tp::Png(6, 4, flat({128, 0, 0, 128}), PNG_COLOR_TYPE_RGBA),
       {191, 127, 127}, 0},
      {"gif with a transparent index",
       tp::Gif(6, 4, [](int, int) { return uint8_t{1}; }, {teal, {0, 0, 0}}, 1),
       {255, 255, 255}, 0},
      {"gif", tp::Gif(6, 4, [](int, int) { return uint8_t{0}; }, {teal, {0, 0, 0}}), teal, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = DecodeImage(c.file);
    ASSERT_TRUE(image.has_value()) << image.error().Text();
    // Decoders return different layouts, so the picture is turned into RGBA here before a pixel is
    // compared.
    const RgbaRaster out = ResampleOriented(*image, 0, 1);
    const uint8_t* p = out.At(out.width / 2, out.height / 2);
    ExpectNear({p[0], p[1], p[2]}, c.want, c.tolerance);
  }
}

TEST_F(ImageCodecTest, PngWithTransparencyKeepsItsFormatAndGetsAWhiteThumbnail) {
  // The left half is stored as black with alpha 0, so that black showing through would give away a
  // thumbnail that ignores alpha.
  const fs::path path = File("clear.png", tp::Png(50, 40, [](int x, int) {
                               return x < 25 ? tp::Colour{0, 0, 0, 0} : kBlue;
                             },
                                                 PNG_COLOR_TYPE_RGBA));
  auto probe = ProbeImage(path);
  ASSERT_TRUE(probe.has_value());
  EXPECT_TRUE(probe->has_alpha);
  auto copy = CompressImage(path, &*probe);
  ASSERT_TRUE(copy.has_value());
  // Transparency rules out the JPEG copy, so the file itself would be sent.
  EXPECT_FALSE(copy->has_value());
  auto thumb = MakeThumbnail(path, &*probe);
  ASSERT_TRUE(thumb.has_value() && thumb->has_value());
  const Pixels pixels = DecodeJpegPixels((*thumb)->jpeg);
  // White here, where black is stored, shows that the transparent half was laid over a white
  // ground.
  ExpectNear(pixels.At(5, 20), {255, 255, 255}, 4);
  ExpectNear(pixels.At(45, 20), kBlue, 12);
}

TEST_F(ImageCodecTest, GifThumbnailFromItsFirstFrame) {
  // The right half uses palette entry 1, which is black but marked as transparent.
  const fs::path path =
      File("anim.gif", tp::Gif(40, 30, [](int x, int) { return static_cast<uint8_t>(x < 20 ? 0 : 1); },
                               {kRed, {0, 0, 0}}, 1));
  auto probe = ProbeImage(path);
  ASSERT_TRUE(probe.has_value());
  auto copy = CompressImage(path, &*probe);
  ASSERT_TRUE(copy.has_value());
  // The probe reports alpha for a GIF, and so the copy is declined.
  EXPECT_FALSE(copy->has_value());
  auto thumb = MakeThumbnail(path, &*probe);
  ASSERT_TRUE(thumb.has_value()) << thumb.error().Text();
  ASSERT_TRUE(thumb->has_value());
  EXPECT_EQ((*thumb)->width, 40);
  const Pixels pixels = DecodeJpegPixels((*thumb)->jpeg);
  ExpectNear(pixels.At(5, 15), kRed, 12);
  // White instead of the palette's black: the transparent index took effect.
  ExpectNear(pixels.At(35, 15), {255, 255, 255}, 4);
}

// What a decoder allocates is checked against the limits from its own header, whatever the
// probe saw: an oversized first frame, or a file replaced after its probe.
TEST_F(ImageCodecTest, DecodersRefuseOversizedPicturesBeforeAllocating) {
  // The screen is 10×10 but the first frame claims 8001×5000. The probe looks at the screen and
  // passes; the decoder looks at the frame and refuses.
  const fs::path gif = File("frame.gif", tp::GifHeaders(10, 10, 8001, 5000));
  auto gif_probe = ProbeImage(gif);
  ASSERT_TRUE(gif_probe.has_value()) << gif_probe.error().Text();
  EXPECT_EQ(gif_probe->width, 10);
  auto thumb = MakeThumbnail(gif, &*gif_probe);
  ASSERT_FALSE(thumb.has_value());
  EXPECT_THAT(thumb.error().Text(), HasSubstr("8001×5000 超过 40000000 像素"));

  // A first frame larger than its screen but within the limit decodes at its own size.
  auto wide = DecodeImage(tp::GifHeaders(2, 2, 3, 1));
  ASSERT_TRUE(wide.has_value()) << wide.error().Text();
  // A GIF comes back as a palette raster; std::get throws if the decoder returned another kind.
  EXPECT_EQ(std::get<GenericRaster>(*wide).width, 3);

  struct Case {
    const char* name;
    Bytes replacement;
    std::string error;
  };
  const Bytes small_jpeg = tp::Jpeg(16, 16, [](int, int) { return kRed; });
  Bytes png_over = tp::PngSignature();
  Append(png_over, tp::Ihdr(8001, 5000, 2));
  // The decoder refuses the size right after the header, so these bytes do not have to form a
  // valid picture.
  Append(png_over, tp::PngChunk("IDAT", Bytes(16, 0)));
  const Case cases[] = {
      {"jpeg frame header", tp::WithDeclaredSize(small_jpeg, 8001, 5000),
       "8001×5000 超过 40000000 像素"},
      {"png header", png_over, "8001×5000 超过 40000000 像素"},
      {"gif descriptor", tp::GifHeaders(10, 10, 40000, 1001), "40000×1001 超过 40000000 像素"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a good PNG, so the probe says "png" and the replacement may be of
    // another format. DecodeForTiering then goes by the signature it finds in the file.
    const fs::path path = File("replaced", tp::Png(16, 16, [](int, int) { return kRed; },
                                                   PNG_COLOR_TYPE_RGB));
    auto probe = ProbeImage(path);
    ASSERT_TRUE(probe.has_value());
    tp::WriteBytes(path, c.replacement);
    auto decoded = DecodeForTiering(path, *probe);
    ASSERT_FALSE(decoded.has_value());
    EXPECT_THAT(decoded.error().Text(), HasSubstr(c.error));
  }

  // A file that grew past 48 MiB since its probe is not read whole.
  const fs::path grown = File("grown.png", tp::Png(16, 16, [](int, int) { return kRed; },
                                                   PNG_COLOR_TYPE_RGB));
  auto probe = ProbeImage(grown);
  ASSERT_TRUE(probe.has_value());
  // One byte over the limit; the reader gives up when its buffer is full, before a decoder sees
  // the data.
  WriteSparse(grown, tp::PngHeaders(10, 10, 2), 50331649);
  auto decoded = DecodeForTiering(grown, *probe);
  ASSERT_FALSE(decoded.has_value());
  EXPECT_THAT(decoded.error().Text(), HasSubstr("超过分层上限"));
}

}  // namespace
}  // namespace norvalet::session
