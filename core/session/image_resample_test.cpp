/*
 * Checks the resampler on small rasters whose results can be worked out by hand: placement by
 * orientation, target sizes, rounding, block averages, compositing over white and chroma lookup.
 * Coded builds a raster from red values and Letters turns an output back into text, so a misplaced
 * pixel shows as a wrong letter. The last test instead fills planes with repeatable noise and
 * compares the row-wise YCbCr average with a plain sum over the sampler.
 */
#include "core/session/image_resample.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace norvalet::session {
namespace {

// An opaque raster whose pixel (x, y) has red value code(x, y); green and blue are zero.
RgbaRaster Coded(int w, int h, const std::vector<uint8_t>& codes) {
  RgbaRaster r = RgbaRaster::Make(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      uint8_t* p = r.At(x, y);
      p[0] = codes[static_cast<size_t>(y * w + x)];
      // Make leaves alpha at 0, and RgbaSampler adds 255 - alpha to each colour, so without this
      // the codes would not read back as themselves.
      p[3] = 255;
    }
  }
  return r;
}

// The red values of a raster row by row, as letters: 'A' + code.
std::vector<std::string> Letters(const RgbaRaster& r) {
  // Rows follow the output's own width and height, so swapped dimensions show too: a 3 x 2 picture
  // turned by orientation 6 gives three strings of two letters.
  std::vector<std::string> rows;
  for (int y = 0; y < r.height; ++y) {
    std::string row;
    for (int x = 0; x < r.width; ++x) row += static_cast<char>('A' + r.At(x, y)[0]);
    rows.push_back(row);
  }
  return rows;
}

TEST(ImageResampleTest, OrientationsPlaceEveryPixel) {
  // ABC
  // DEF
  const RgbaRaster source = Coded(3, 2, {0, 1, 2, 3, 4, 5});
  struct Case {
    int64_t orientation;
    std::vector<std::string> want;
  };
  // 0 and 9 lie outside the defined orientations and must behave like 1.
  const Case cases[] = {
      {1, {"ABC", "DEF"}},
      {2, {"CBA", "FED"}},
      {3, {"FED", "CBA"}},
      {4, {"DEF", "ABC"}},
      {5, {"AD", "BE", "CF"}},
      {6, {"DA", "EB", "FC"}},
      {7, {"FC", "EB", "DA"}},
      {8, {"CF", "BE", "AD"}},
      {0, {"ABC", "DEF"}},
      {9, {"ABC", "DEF"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.orientation);
    // The target equals the source size, so the bilinear weights are 0 and each letter is copied;
    // only the placement is under test.
    const RgbaRaster out = BilinearOriented(RgbaSampler(source), 3, 2, c.orientation);
    EXPECT_EQ(Letters(out), c.want);
    // 400 exceeds the long side of 3, so the size stays and the whole path must agree with the
    // direct call.
    const RgbaRaster resampled = ResampleOriented(DecodedImage(source), 400, c.orientation);
    EXPECT_EQ(Letters(resampled), c.want);
  }
}

TEST(ImageResampleTest, TargetSizes) {
  struct Case {
    int sw, sh, max_side;
    int64_t orientation;
    int want_w, want_h;
  };
  // Sizes round down and are worked out before turning: 1000 x 999 at 400 gives 400 * 999 / 1000 =
  // 399, and 4000 x 3000 at 1920 gives 1920 x 1440, stored as 1440 x 1920. The 5000 x 1 picture
  // checks that a side never falls to 0.
  const Case cases[] = {
      {100, 50, 400, 1, 100, 50},      // never enlarged
      {100, 50, 1920, 6, 50, 100},     // not enlarged, still turned
      {5000, 1, 400, 1, 400, 1},
      {1, 5000, 400, 1, 1, 400},
      {800, 600, 400, 1, 400, 300},
      {4000, 3000, 1920, 6, 1440, 1920},
      {4000, 3000, 0, 1, 4000, 3000},  // no maximum
      {1000, 999, 400, 1, 400, 399},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.sw << "x" << c.sh << " to " << c.max_side);
    RgbaRaster source = RgbaRaster::Make(c.sw, c.sh);
    const RgbaRaster out = ResampleOriented(DecodedImage(std::move(source)), c.max_side,
                                            c.orientation);
    EXPECT_EQ(out.width, c.want_w);
    EXPECT_EQ(out.height, c.want_h);
    // Four bytes a pixel exactly, so rows carry no padding.
    EXPECT_EQ(out.pix.size(), static_cast<size_t>(c.want_w) * c.want_h * 4);
  }
}

TEST(ImageResampleTest, BilinearWeightsRoundHalfUp) {
  // Two pixels, 0 and 255, stretched to four: sample positions -0.25, 0.25, 0.75 and 1.25.
  const RgbaRaster source = Coded(2, 1, {0, 255});
  const RgbaRaster out = BilinearOriented(RgbaSampler(source), 4, 1, 1);
  std::vector<int> reds;
  for (int x = 0; x < 4; ++x) reds.push_back(out.At(x, 0)[0]);
  // The outer positions clamp to the edge pixels. The inner ones give 63.75 and 191.25; adding a
  // half and truncating leaves 64 and 191.
  EXPECT_EQ(reds, (std::vector<int>{0, 64, 191, 255}));
  EXPECT_EQ(out.At(1, 0)[3], 255);
}

TEST(ImageResampleTest, BoxAveragesDropTheRemainder) {
  // 5 x 3 with factor 2: two whole blocks; the last column and row are ignored.
  const RgbaRaster source = Coded(5, 3, {
                                            10, 11, 100, 103, 250,  //
                                            12, 14, 101, 102, 250,  //
                                            250, 250, 250, 250, 250,
                                        });
  const RgbaRaster out = BoxDownsample(RgbaSampler(source), 2);
  ASSERT_EQ(out.width, 2);
  ASSERT_EQ(out.height, 1);
  // The exact averages are 11.75 and 101.5: the box pass truncates where the bilinear pass rounds.
  EXPECT_EQ(out.At(0, 0)[0], 11);   // 47 / 4
  EXPECT_EQ(out.At(1, 0)[0], 101);  // 406 / 4
  EXPECT_EQ(out.At(0, 0)[1], 0);
  EXPECT_EQ(out.At(0, 0)[3], 255);
}

TEST(ImageResampleTest, LargeReductionsAverageBlocksFirst) {
  // A 1000 x 10 stripe pattern of 0 and 200 in columns of 5: reduced to 100 x 1 (factor 10)
  // every output pixel averages one 0-column band and one 200 band.
  RgbaRaster source = RgbaRaster::Make(1000, 10);
  for (int y = 0; y < 10; ++y) {
    for (int x = 0; x < 1000; ++x) {
      uint8_t* p = source.At(x, y);
      p[0] = (x / 5) % 2 == 0 ? 0 : 200;
      p[3] = 255;
    }
  }
  // The target height is 100 * 10 / 1000 = 1 and the factor min(1000 / 100, 10 / 1) = 10. Each
  // block holds 50 pixels of 0 and 50 of 200, so the average is 10000 / 100 = 100, and the
  // bilinear pass then copies 100 x 1 unchanged.
  const RgbaRaster out = ResampleOriented(DecodedImage(std::move(source)), 100, 1);
  ASSERT_EQ(out.width, 100);
  ASSERT_EQ(out.height, 1);
  for (int x = 0; x < 100; ++x) EXPECT_EQ(out.At(x, 0)[0], 100) << x;
}

TEST(ImageResampleTest, SamplersCompositeOverWhite) {
  struct Case {
    const char* name;
    DecodedImage image;
    Rgb want;
  };
  RgbaRaster straight = RgbaRaster::Make(1, 1, /*premultiplied=*/false);
  // The same colour as the premultiplied raster below, in the other convention: (128 * 128 + 255 *
  // 127 + 127) / 255 = 191 here, 64 + 127 = 191 there.
  straight.pix = {128, 0, 0, 128};
  RgbaRaster premultiplied = RgbaRaster::Make(1, 1);
  premultiplied.pix = {64, 0, 0, 128};
  RgbaRaster clear = RgbaRaster::Make(1, 1, false);
  // With alpha 0 the stored colour must not show: each channel comes to (255 * 255 + 127) / 255 =
  // 255.
  clear.pix = {10, 20, 30, 0};

  GenericRaster grey;
  grey.layout = GenericRaster::Layout::kGrey8;
  grey.width = grey.height = grey.stride = 1;
  grey.pix = {77};
  GenericRaster deep;  // 16-bit straight (0x8000, 0, 0xffff) at alpha 0x8000
  deep.layout = GenericRaster::Layout::kNrgba16;
  deep.width = deep.height = 1;
  deep.stride = 8;
  deep.pix = {0x80, 0x00, 0x00, 0x00, 0xff, 0xff, 0x80, 0x00};
  GenericRaster paletted;
  paletted.layout = GenericRaster::Layout::kPaletted8;
  paletted.width = 2;
  paletted.height = 1;
  paletted.stride = 2;
  paletted.pix = {1, 0};
  paletted.palette.assign(256 * 4, 0);
  // Entry 1 starts at byte 4 of the palette, since each entry takes four bytes.
  paletted.palette[4] = 40, paletted.palette[5] = 50, paletted.palette[6] = 60;
  paletted.palette[7] = 255;  // entry 1 opaque; entry 0 transparent
  GenericRaster ink;  // no ink but half black
  ink.layout = GenericRaster::Layout::kCmyk8;
  ink.width = ink.height = 1;
  ink.stride = 4;
  // The second ink is at full strength, so green is 0, while red and blue keep the 127 that the
  // black ink leaves.
  ink.pix = {0, 255, 0, 128};
  YcbcrRaster white;
  white.width = white.height = 1;
  white.y_stride = white.c_stride = 1;
  white.y = {255};
  // 128 is the neutral chroma value, so the pixel is as grey as its luma, here white.
  white.cb = {128};
  white.cr = {128};

  Case cases[] = {
      {"straight alpha", straight, {191, 127, 127}},
      {"premultiplied", premultiplied, {191, 127, 127}},
      {"transparent", clear, {255, 255, 255}},
      {"grey", grey, {77, 77, 77}},
      {"16-bit straight", deep, {191, 127, 255}},
      {"paletted opaque", paletted, {40, 50, 60}},
      {"cmyk", ink, {127, 0, 127}},
      {"ycbcr white", white, {255, 255, 255}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // max_side 0 and orientation 1 keep size and position, so the output pixel is exactly what the
    // sampler returned.
    const RgbaRaster out = ResampleOriented(c.image, 0, 1);
    const uint8_t* p = out.At(0, 0);
    EXPECT_EQ(p[0], c.want.r);
    EXPECT_EQ(p[1], c.want.g);
    EXPECT_EQ(p[2], c.want.b);
    EXPECT_EQ(p[3], 255);
  }
  const RgbaRaster out = ResampleOriented(DecodedImage(paletted), 0, 1);
  EXPECT_EQ(out.At(1, 0)[0], 255);  // the transparent entry reads as white
}

TEST(ImageResampleTest, YcbcrReadsTheChromaThatCoversEachPixel) {
  // 4 x 2 with chroma halved in both directions: two chroma samples, one per 2 x 2 block.
  YcbcrRaster r;
  r.width = 4;
  r.height = 2;
  r.h_sub = r.v_sub = 2;
  r.y_stride = 4;
  r.c_stride = 2;
  r.y.assign(8, 128);
  r.cb = {128, 128};
  r.cr = {128, 255};  // the right block red-shifted
  const YcbcrSampler s(r);
  // Columns 0 and 1 shift down to chroma column 0, which is neutral, so the luma comes through as
  // 128.
  EXPECT_EQ(s.At(1, 1).r, 128u);
  EXPECT_EQ(s.At(2, 0).r, YcbcrToRgb(128, 128, 255).r);
  // Column 3 and row 1 map to chroma column 1, row 0. Red comes to 306 before clamping, so it
  // reads 255.
  EXPECT_GT(s.At(3, 1).r, 250u);

  struct Case {
    uint8_t y, cb, cr;
    uint32_t r, g, b;
  };
  // The red row traced: 76 * 0x10101 + 91881 * 127 = 16669155, and shifted by 16 that is 254. In
  // the blue row the red sum is 1907997 - 1929501 = -21504, which the clamp turns into 0.
  const Case conversions[] = {
      {0, 128, 128, 0, 0, 0},
      {255, 128, 128, 255, 255, 255},
      {128, 128, 128, 128, 128, 128},
      {76, 85, 255, 254, 0, 0},   // JFIF red, clamped and rounded
      {29, 255, 107, 0, 0, 254},  // JFIF blue, r clamped at 0
  };
  for (const Case& c : conversions) {
    const Rgb rgb = YcbcrToRgb(c.y, c.cb, c.cr);
    EXPECT_EQ(rgb.r, c.r) << int{c.y};
    EXPECT_EQ(rgb.g, c.g) << int{c.y};
    EXPECT_EQ(rgb.b, c.b) << int{c.y};
  }
}

// The planes' own block average (read row by row) against the plain definition: the block's
// pixels read one by one through the sampler, summed and divided.
TEST(ImageResampleTest, YcbcrBlocksMatchTheirPixels) {
  struct Case {
    int h_sub, v_sub, factor;
  };
  // The factors 3 and 5 make blocks that straddle chroma samples, h_sub 3 takes the division
  // instead of the shift, factor 1 is a plain conversion, and 23 uses the full height for a single
  // block. None exceeds a side or 64, so each case stays on the row-wise path.
  const Case cases[] = {{2, 2, 2}, {2, 2, 3}, {2, 1, 2}, {4, 1, 5}, {1, 2, 4},
                        {1, 1, 2}, {3, 1, 2}, {2, 2, 1}, {2, 2, 23}};
  uint32_t noise = 7;
  auto next = [&noise] {
    // The fixed seed makes each run use the same bytes, and unsigned overflow wraps by definition.
    // The result is taken from bits 16 to 23 because the low bits of such a generator repeat after
    // short periods.
    noise = noise * 1103515245u + 12345u;
    return static_cast<uint8_t>(noise >> 16);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.h_sub << "x" << c.v_sub << " by " << c.factor);
    YcbcrRaster r;
    r.width = 37;
    r.height = 23;
    r.h_sub = c.h_sub;
    r.v_sub = c.v_sub;
    // Three bytes wider than the picture, so reading rows by width instead of stride would give
    // wrong sums.
    r.y_stride = 40;
    // Rounded up so that the last, partly covered column has a sample: 37 columns halved need 19.
    // The row count below is rounded up the same way.
    r.c_stride = (r.width + c.h_sub - 1) / c.h_sub;
    r.y.resize(static_cast<size_t>(r.y_stride) * r.height);
    r.cb.resize(static_cast<size_t>(r.c_stride) * ((r.height + c.v_sub - 1) / c.v_sub));
    r.cr.resize(r.cb.size());
    for (uint8_t& v : r.y) v = next();
    for (uint8_t& v : r.cb) v = next();
    for (uint8_t& v : r.cr) v = next();
    const YcbcrSampler sampler(r);
    const RgbaRaster out = BoxDownsample(sampler, c.factor);
    ASSERT_EQ(out.width, 37 / c.factor);
    ASSERT_EQ(out.height, 23 / c.factor);
    for (int y = 0; y < out.height; ++y) {
      for (int x = 0; x < out.width; ++x) {
        uint32_t sum[3] = {0, 0, 0};
        for (int dy = 0; dy < c.factor; ++dy) {
          for (int dx = 0; dx < c.factor; ++dx) {
            const Rgb p = sampler.At(c.factor * x + dx, c.factor * y + dy);
            sum[0] += p.r;
            sum[1] += p.g;
            sum[2] += p.b;
          }
        }
        const uint32_t n = static_cast<uint32_t>(c.factor * c.factor);
        // Plain truncating division, which the multiplication by a reciprocal has to match
        // exactly.
        ASSERT_EQ(out.At(x, y)[0], sum[0] / n) << x << "," << y;
        ASSERT_EQ(out.At(x, y)[1], sum[1] / n) << x << "," << y;
        ASSERT_EQ(out.At(x, y)[2], sum[2] / n) << x << "," << y;
      }
    }
  }
}

}  // namespace
}  // namespace norvalet::session
