/*
 * Checks the avatar and cover steps on pictures painted in memory and on files in temporary
 * folders. Where geometry matters, the painters code position as colour, so a wrong crop, scale or
 * turn shows as a wrong number at a known point. Encoded results are read back through the header
 * reader and the decoders, while raw rasters are probed directly. Refusals are matched by error
 * kind, so a refusal for the wrong reason also fails. The file tests hold the size limits of
 * reading and, by making single system calls fail, the all-or-nothing replacement.
 */
#include "core/session/profile_images.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/base/codec.h"
#include "core/session/image_decode.h"
#include "core/session/image_metadata.h"
#include "core/session/image_test_pictures.h"
#include "testing/support/temp_dir.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;
namespace pictures = testpictures;

// A straight-alpha raster painted pixel by pixel.
RgbaRaster Painted(int w, int h, const pictures::Painter& paint) {
  RgbaRaster r = RgbaRaster::MakeUnfilled(w, h, /*premultiplied=*/false);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const pictures::Colour c = paint(x, y);
      uint8_t* p = r.At(x, y);
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = c.a;
    }
  }
  return r;
}

// A header that fails to parse is recorded as a test failure and answered with a default one, so
// the caller never reads an empty result.
ImageHeader HeaderOf(ByteView data) {
  ByteReader reader(data);
  auto header = ReadImageHeader(reader);
  EXPECT_TRUE(header.has_value());
  return header ? *header : ImageHeader{};
}

// The straight RGBA of a decoded PNG or JPEG, by pixel.
struct Rgba8 {
  int r, g, b, a;
};
// An RGBA raster is read directly; a JPEG stays in YCbCr and is converted at the one pixel asked
// for. JPEG carries no alpha, hence the fixed 255.
Rgba8 PixelOf(const DecodedImage& image, int x, int y) {
  if (const auto* rgba = std::get_if<RgbaRaster>(&image)) {
    const uint8_t* p = rgba->At(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
  const Rgb c = YcbcrSampler(std::get<YcbcrRaster>(image)).At(x, y);
  return {static_cast<int>(c.r), static_cast<int>(c.g), static_cast<int>(c.b), 255};
}

// Reduction of the centred square: its side and chosen pixels, from column and row codes.
TEST(ProfileImagesTest, AvatarSquareCropsAndReduces) {
  struct Case {
    const char* name;
    int w, h;
    // With s the shorter side, a = max(1, s / 512) in whole numbers and the side is s / a rounded
    // up: 800 gives a = 1 and stays 800, 1025 gives a = 2 and 513, 100 gives a = 1 and stays 100.
    int side;
    // A reduced pixel and the red and green it must hold.
    int x, y, red, green;
  };
  // Red codes the column, green the row (each modulo 256 unless said).
  const Case cases[] = {
      // Columns 200 to 999 of 1200: the first reduced column is source column 200.
      {"1200x800 left edge", 1200, 800, 800, 0, 0, 200, 0},
      {"1200x800 right edge", 1200, 800, 800, 799, 799, 999 % 256, 799 % 256},
      // a = 4: a block of columns 4x..4x+3 averages to 4x + 1.5, rounded half up.
      {"2048x2048 block", 2048, 2048, 512, 10, 20, 42, 82},
      // a = 2, b = 513: the last column and row average column / row 1024 alone.
      {"1025x1025 last", 1025, 1025, 513, 512, 512, 1024 % 256, 1024 % 256},
      {"1025x1025 inner", 1025, 1025, 513, 3, 0, 7, 1},
      {"100x100", 100, 100, 100, 99, 0, 99, 0},
  };
  // The inner 1025 case, traced: reduced pixel (3, 0) covers columns 6 and 7 and rows 0 and 1,
  // whose averages 6.5 and 0.5 round up to 7 and 1. No probed block straddles a multiple of 256,
  // where the wrapped codes would average to something else.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RgbaRaster source = Painted(c.w, c.h, [](int x, int y) {
      return pictures::Colour{static_cast<uint8_t>(x % 256), static_cast<uint8_t>(y % 256), 0, 255};
    });
    const RgbaRaster square = AvatarSquare(DecodedImage(source));
    EXPECT_EQ(square.width, c.side);
    EXPECT_EQ(square.height, c.side);
    const uint8_t* p = square.At(c.x, c.y);
    EXPECT_EQ(p[0], c.red);
    EXPECT_EQ(p[1], c.green);
    EXPECT_EQ(p[3], 255);
  }
}

// The cropped-away columns (red and blue bands) never reach the avatar; the orientation turns
// it upright; a small picture is enlarged; transparency stays.
TEST(ProfileImagesTest, ResizeAvatarGeometry) {
  // The centred square starts at column (1200 - 800) / 2 = 200 and ends at column 999, exactly
  // between the two bands, so red or blue in the output means the crop is off.
  const RgbaRaster wide = Painted(1200, 800, [](int x, int) {
    return pictures::Colour{static_cast<uint8_t>(x < 200 ? 255 : 0), 128,
                            static_cast<uint8_t>(x >= 1000 ? 255 : 0), 255};
  });
  const RgbaRaster out = ResizeAvatar(DecodedImage(wide), 1);
  ASSERT_EQ(out.width, 512);
  ASSERT_EQ(out.height, 512);
  for (int y = 0; y < 512; y += 31) {
    for (int x = 0; x < 512; x += 31) {
      EXPECT_EQ(out.At(x, y)[0], 0) << x << "," << y;
      EXPECT_EQ(out.At(x, y)[2], 0) << x << "," << y;
    }
  }

  // Stored with its top half red and bottom half blue; orientation 6 shows the top on the right.
  const RgbaRaster halves = Painted(100, 100, [](int, int y) {
    return y < 50 ? pictures::Colour{255, 0, 0, 255} : pictures::Colour{0, 0, 255, 255};
  });
  const RgbaRaster turned = ResizeAvatar(DecodedImage(halves), 6);
  ASSERT_EQ(turned.width, 512);
  // The halves meet at pixel 256 after scaling; probes at 10 and 500 stay clear of that seam,
  // where colours may blend.
  EXPECT_EQ(turned.At(500, 256)[0], 255);
  EXPECT_EQ(turned.At(10, 256)[2], 255);
  const RgbaRaster upright = ResizeAvatar(DecodedImage(halves), 1);
  EXPECT_EQ(upright.At(256, 10)[0], 255);
  EXPECT_EQ(upright.At(256, 500)[2], 255);

  // Transparent right half: still transparent after enlarging, premultiplied.
  const RgbaRaster clear = Painted(64, 64, [](int x, int) {
    return x < 32 ? pictures::Colour{0, 200, 0, 255} : pictures::Colour{255, 255, 255, 0};
  });
  const RgbaRaster kept = ResizeAvatar(DecodedImage(clear), 1);
  EXPECT_EQ(kept.At(10, 10)[3], 255);
  EXPECT_EQ(kept.At(10, 10)[1], 200);
  EXPECT_EQ(kept.At(500, 10)[3], 0);
  // Column 500 comes from about source column 62, which is white with alpha 0; premultiplied, its
  // red must be 0 and not 255.
  EXPECT_EQ(kept.At(500, 10)[0], 0);
}

TEST(ProfileImagesTest, NormalizeAvatarKeepsA512PngAndSquaresTheRest) {
  // A transparent 512 x 512 PNG keeps every pixel.
  const pictures::Painter paint = [](int x, int y) {
    return pictures::Colour{static_cast<uint8_t>(x), static_cast<uint8_t>(y), 7,
                            static_cast<uint8_t>((x + y) % 256)};
  };
  const Bytes png = pictures::Png(512, 512, paint, /*colour_type=*/6);
  auto avatar = NormalizeAvatar(png);
  ASSERT_TRUE(avatar.has_value()) << avatar.error().Text();
  auto decoded = DecodeProfileImage(*avatar, kProfileAvatar);
  ASSERT_TRUE(decoded.has_value()) << decoded.error().Text();
  // Point (511, 3) has alpha 514 % 256 = 2. In eight-bit premultiplied form its green 3 would
  // become 3 * 2 / 255, rounded to 0, and be lost, so an exact match needs a path for 512 PNGs
  // that keeps straight alpha.
  for (const auto& [x, y] : {std::pair{0, 0}, {511, 3}, {100, 200}, {300, 511}}) {
    const Rgba8 got = PixelOf(*decoded, x, y);
    const pictures::Colour want = paint(x, y);
    EXPECT_EQ(got.a, want.a) << x << "," << y;
    if (want.a != 0) {
      EXPECT_EQ(got.r, want.r) << x << "," << y;
      EXPECT_EQ(got.g, want.g) << x << "," << y;
    }
  }

  // Other pictures come out as 512 x 512 PNGs.
  const Bytes jpeg512 = pictures::Jpeg(512, 512, paint);
  const Bytes small = pictures::Png(100, 60, paint, 2);
  for (const Bytes* source : {&jpeg512, &small}) {
    auto made = NormalizeAvatar(*source);
    ASSERT_TRUE(made.has_value()) << made.error().Text();
    const ImageHeader header = HeaderOf(*made);
    EXPECT_EQ(header.format, "png");
    EXPECT_EQ(header.width, 512);
    EXPECT_EQ(header.height, 512);
  }
  EXPECT_TRUE(NormalizeAvatar(pictures::Gif(4, 4, [](int, int) { return uint8_t{0}; }, {{0, 0, 0}}))
                  .error()
                  .Is(kErrAvatarType));
  EXPECT_TRUE(NormalizeAvatar(pictures::PngHeaders(8000, 5000, 2)).error().Is(kErrAvatarSize));
}

TEST(ProfileImagesTest, CoverSizes) {
  struct Case {
    int w, h, want_w, want_h;
  };
  for (const Case& c : {Case{4096, 1000, 2048, 500}, Case{2048, 100, 2048, 100}}) {
    SCOPED_TRACE(c.w);
    // Bands of 256 columns: black, white, black, ...; nearest sampling keeps them sharp.
    const Bytes source = pictures::Png(
        c.w, c.h,
        [](int x, int) {
          const uint8_t v = (x / 256) % 2 ? 255 : 0;
          return pictures::Colour{v, v, v, 255};
        },
        2);
    auto cover = PrepareCover(source);
    ASSERT_TRUE(cover.has_value()) << cover.error().Text();
    const ImageHeader header = HeaderOf(*cover);
    EXPECT_EQ(header.format, "jpeg");
    EXPECT_EQ(header.width, c.want_w);
    EXPECT_EQ(header.height, c.want_h);
    ASSERT_TRUE(DecodeProfileImage(*cover, kProfileCover).has_value());
    auto decoded = DecodeImage(*cover);
    ASSERT_TRUE(decoded.has_value());
    // Output column x shows source column w * x / want_w.
    for (int x = 64; x < c.want_w; x += 128) {
      // In the 4096 case column 64 reads source column 4096 * 64 / 2048 = 128, the middle of the
      // first black band, and column 192 reads 384, the middle of the white one. In the 2048 case
      // each probe lies 64 columns from the nearest band edge. The tolerance below allows for JPEG
      // loss.
      const int source_x = c.w * x / c.want_w;
      const int want = (source_x / 256) % 2 ? 255 : 0;
      EXPECT_NEAR(PixelOf(*decoded, x, c.want_h / 2).r, want, 8) << x;
    }
  }
}

TEST(ProfileImagesTest, StrictCheckRefusals) {
  const pictures::Painter grey = [](int, int) { return pictures::Colour{90, 90, 90, 255}; };
  const Bytes png = pictures::Png(512, 512, grey, 2);
  const Bytes jpeg = pictures::Jpeg(640, 480, grey);
  // The animation control chunk goes right after IHDR (33 bytes into the file).
  Bytes apng(png.begin(), png.begin() + 33);
  // Those 33 bytes are the 8-byte signature and the IHDR chunk: 4 length, 4 type, 13 data and 4
  // checksum. The animation chunk alone, without extra frames, has to be enough for a refusal.
  Append(apng, pictures::PngChunk("acTL", Bytes(8, 0)));
  apng.insert(apng.end(), png.begin() + 33, png.end());
  Bytes huge(static_cast<size_t>(kMaxProfileImageBytes) + 1, 0);
  // One byte over the limit behind a genuine PNG signature, so the size is what gets it refused.
  std::copy(png.begin(), png.begin() + 8, huge.begin());

  struct Case {
    const char* name;
    Bytes data;
    std::string kind;
    const ErrorKind* want;  // null: accepted
  };
  // Several refused rows miss by a single step: one byte too many or too few, a side of 511 or
  // 2049, the right size in the wrong format, a capital letter in the kind.
  const Case cases[] = {
      {"512 PNG", png, "avatar", nullptr},
      {"JPEG cover", jpeg, "cover", nullptr},
      {"APNG", apng, "avatar", &kErrAvatarAnimated},
      {"byte after IEND", png + Bytes{0}, "avatar", &kErrPngTrailing},
      {"two JPEGs", jpeg + jpeg, "cover", &kErrJpegTrailing},
      {"511 x 512", pictures::Png(511, 512, grey, 2), "avatar", &kErrAvatarShape},
      {"JPEG avatar", pictures::Jpeg(512, 512, grey), "avatar", &kErrAvatarShape},
      {"PNG cover", png, "cover", &kErrCoverShape},
      {"cover too wide", pictures::Jpeg(2049, 10, grey), "cover", &kErrCoverShape},
      {"over 4 MiB", huge, "avatar", &kErrProfileImage},
      {"empty", Bytes{}, "avatar", &kErrProfileImage},
      {"kind Avatar", png, "Avatar", &kErrProfileImage},
      {"chunk past the end", Bytes(png.begin(), png.end() - 1), "avatar", &kErrPngTruncated},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = DecodeProfileImage(c.data, c.kind);
    if (c.want == nullptr) {
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_TRUE(got.error().Is(*c.want)) << got.error().Text();
    }
  }
  EXPECT_TRUE(ProfilePath("/data", "Avatar", ID16{}).error().Is(kErrProfileKind));
  ID16 user{};
  user[15] = 0xab;
  EXPECT_EQ(ProfilePath("/data", "cover", user).value(),
            fs::path("/data/profiles") / (HexEncode(user) + "-cover.jpg"));
}

TEST(ProfileImagesTest, ReadBoundary) {
  const testsupport::TempDir dir;
  const fs::path file = dir / "chosen";
  std::ofstream{file};
  // Growing the empty file fills it with zeros, which is enough here because reading checks the
  // size and not the picture format.
  fs::resize_file(file, static_cast<uintmax_t>(kMaxProfileSourceBytes));
  auto read = ReadProfileSource(file, kMaxProfileSourceBytes);
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ(static_cast<int64_t>(read->size()), kMaxProfileSourceBytes);
  fs::resize_file(file, static_cast<uintmax_t>(kMaxProfileSourceBytes) + 1);
  EXPECT_TRUE(ReadProfileSource(file, kMaxProfileSourceBytes).error().Is(kErrProfileSource));
  EXPECT_TRUE(ReadProfileSource(dir.path(), kMaxProfileSourceBytes).error().Is(kErrProfileSource));
  fs::resize_file(file, 0);
  EXPECT_TRUE(ReadProfileSource(file, kMaxProfileSourceBytes).error().Is(kErrProfileSource));
}

TEST(ProfileImagesTest, AtomicWriteKeepsTheOldFileOnAFault) {
  const testsupport::TempDir dir;
  const fs::path target = dir / "data" / "profiles" / "u-avatar.png";
  // The first write also has to create the missing folders; the checks after it hold the profiles
  // folder to 0700 and the file to 0600.
  ASSERT_TRUE(WriteProfileAtomic(target, ToBytes("old")).has_value());
  EXPECT_EQ(fs::status(target.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);

  enum class Step { kWrite, kFsync, kRename };
  for (Step failing : {Step::kWrite, Step::kFsync, Step::kRename}) {
    SCOPED_TRACE(static_cast<int>(failing));
    ProfileFileOps ops = ProfileFileOps::System();
    // Mimics a failing system call, which returns -1 and leaves the cause in errno.
    const auto fail = [](int code) {
      errno = code;
      return -1;
    };
    if (failing == Step::kWrite) ops.write = [&](int, const void*, size_t) { return fail(ENOSPC); };
    // Every flush fails, so the one of the temporary file already stops the write, before the
    // rename.
    if (failing == Step::kFsync) ops.fsync = [&](int) { return fail(EIO); };
    if (failing == Step::kRename)
      ops.rename = [&](const char*, const char*) { return fail(EXDEV); };
    EXPECT_FALSE(WriteProfileAtomic(target, ToBytes("new"), ops).has_value());
    std::ifstream in(target);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "old");
    // directory_iterator skips only the dot and dot-dot entries, so a left-over ".profile-*"
    // temporary would be counted; one entry means just the target is there.
    EXPECT_EQ(std::distance(fs::directory_iterator(target.parent_path()), fs::directory_iterator()),
              1);
  }
  ASSERT_TRUE(WriteProfileAtomic(target, ToBytes("new")).has_value());
  std::ifstream in(target);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "new");
}

}  // namespace
}  // namespace norvalet::session
