/*
 * Checks the decoder by building PNG, JPEG, GIF and BMP files in memory, decoding them and
 * comparing size, pixels or status with what went in. The format libraries make the files, except
 * for BMP, whose bytes are laid down by hand so that unusual or broken headers can be made.
 * Several tests walk a table and print the row's name or size on failure. The last test reads
 * files from the source tree instead.
 */
#include "recognizer/app/image_decoder.h"
#include "testing/support/tree_paths.h"

#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <turbojpeg.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace tavix::app {
namespace {

using Bytes = std::vector<uint8_t>;

// ---- encoders that make the test files in memory ----

void PngWrite(png_structp png, png_bytep data, png_size_t n) {
  auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
  out->insert(out->end(), data, data + n);
}
void PngFlush(png_structp) {}

struct PngLayout {
  uint32_t width, height;
  int color_type, bit_depth;
  bool interlace;
  std::vector<png_color> palette;
};

// Writes the rows as given (already in the colour type's layout); with no rows only the header
// is written, as a file whose pixel data is absent.
Bytes EncodePng(const PngLayout& layout, const std::vector<Bytes>& rows) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // libpng reports an error by jumping back here, so this must be set before the first call that
  // writes. The test is then marked failed and the caller gets empty bytes.
  if (setjmp(png_jmpbuf(png))) {
    ADD_FAILURE() << "png encoding failed";
    png_destroy_write_struct(&png, &info);
    return {};
  }
  png_set_write_fn(png, &out, PngWrite, PngFlush);
  png_set_IHDR(png, info, layout.width, layout.height, layout.bit_depth, layout.color_type,
               layout.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  if (!layout.palette.empty()) {
    png_set_PLTE(png, info, layout.palette.data(), static_cast<int>(layout.palette.size()));
  }
  png_write_info(png, info);
  if (!rows.empty()) {
    std::vector<png_bytep> pointers;
    // libpng's row type is not const. png_write_image runs all the Adam7 passes itself, so
    // interlaced files take the same full rows.
    for (const Bytes& row : rows) pointers.push_back(const_cast<png_bytep>(row.data()));
    png_write_image(png, pointers.data());
    png_write_end(png, nullptr);
  }
  png_destroy_write_struct(&png, &info);
  return out;
}

Bytes EncodeJpeg(const Bytes& pixels, int width, int height, int pixel_format) {
  tjhandle handle = tjInitCompress();
  // With a null buffer and size 0 TurboJPEG allocates the output itself, which is why it is copied
  // and then released with tjFree.
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  int rc = tjCompress2(handle, pixels.data(), width, 0, height, pixel_format, &jpeg, &size,
                       TJSAMP_444, 95, 0);
  EXPECT_EQ(rc, 0) << tjGetErrorStr2(handle);
  Bytes out(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  return out;
}

int GifWrite(GifFileType* gif, const GifByteType* data, int n) {
  auto* out = static_cast<Bytes*>(gif->UserData);
  out->insert(out->end(), data, data + n);
  return n;
}

// One frame of palette indices per entry of `frames`, each width x height.
Bytes EncodeGif(int width, int height, const std::vector<GifColorType>& colors,
                const std::vector<Bytes>& frames, bool interlace) {
  Bytes out;
  int error = 0;
  GifFileType* gif = EGifOpen(&out, GifWrite, &error);
  // giflib makes a map only for a colour count that is a power of two, such as 4.
  ColorMapObject* map = GifMakeMapObject(static_cast<int>(colors.size()), colors.data());
  EGifSetGifVersion(gif, true);
  EXPECT_EQ(EGifPutScreenDesc(gif, width, height, 8, 0, map), GIF_OK);
  for (const Bytes& frame : frames) {
    EXPECT_EQ(EGifPutImageDesc(gif, 0, 0, width, height, interlace, nullptr), GIF_OK);
    // giflib stores lines in the order they are put, so an interlaced frame must be fed in pass
    // order. With height 9 the passes take rows 0 8, then 4, then 2 6, then 1 3 5 7, each row
    // once.
    static constexpr int kStart[4] = {0, 4, 2, 1};
    static constexpr int kStep[4] = {8, 8, 4, 2};
    auto put = [&](int y) {
      EGifPutLine(gif, const_cast<GifPixelType*>(frame.data() + y * width), width);
    };
    if (interlace) {
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) put(y);
      }
    } else {
      for (int y = 0; y < height; ++y) put(y);
    }
  }
  EGifCloseFile(gif, &error);
  GifFreeMapObject(map);
  return out;
}

// Both helpers write the low byte first into bytes that must already exist: Put32 of 0xF800 stores
// 00 F8 00 00.
void Put16(Bytes& b, size_t at, uint32_t v) { b[at] = v & 0xFF, b[at + 1] = (v >> 8) & 0xFF; }
void Put32(Bytes& b, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = (v >> (8 * i)) & 0xFF;
}

// A BMP with a 40-byte header; `pixel_bytes` follow the palette (or the masks) as stored.
Bytes EncodeBmp(int32_t width, int32_t height, int bit_count, uint32_t compression,
                const Bytes& extra, const Bytes& pixel_bytes) {
  Bytes b(54, 0);
  b[0] = 'B', b[1] = 'M';
  // Pixels start after the extra block: a 16-byte palette puts them at 70, the 12 mask bytes at
  // 66.
  Put32(b, 10, static_cast<uint32_t>(54 + extra.size()));
  Put32(b, 14, 40);
  Put32(b, 18, static_cast<uint32_t>(width));
  // A negative height keeps its two's complement bits and marks rows stored top to bottom; -2
  // becomes 0xFFFFFFFE.
  Put32(b, 22, static_cast<uint32_t>(height));
  Put16(b, 26, 1);
  Put16(b, 28, bit_count);
  Put32(b, 30, compression);
  if (bit_count <= 8) Put32(b, 46, static_cast<uint32_t>(extra.size() / 4));  // palette entries
  b.insert(b.end(), extra.begin(), extra.end());
  b.insert(b.end(), pixel_bytes.begin(), pixel_bytes.end());
  Put32(b, 2, static_cast<uint32_t>(b.size()));
  return b;
}

DecodeResult Decode(const Bytes& bytes) { return DecodeImageBytes(bytes.data(), bytes.size()); }

// A 3 x 2 picture whose pixels differ in every channel.
const Bytes kRgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30, 200, 100, 50, 0, 0, 0};

TEST(ImageDecoder, SizeVerdictTable) {
  struct Case {
    // 20000 x 2000 is exactly 40,000,000 pixels and 6324 x 6324 just under that at 39,992,976.
    // 20001 x 1 has few pixels and fails on its side alone; 7000 x 7000 has allowed sides and
    // fails on its 49,000,000 pixels. With 2^40 on both sides the product wraps to 0 in 64 bits,
    // so a pixel check without the side check would let it through.
    uint64_t w, h;
    DecodeStatus want;
  } cases[] = {
      {1, 1, DecodeStatus::kOk},
      {20000, 2000, DecodeStatus::kOk},
      {2000, 20000, DecodeStatus::kOk},
      {6324, 6324, DecodeStatus::kOk},
      {20001, 1, DecodeStatus::kTooLarge},
      {1, 20001, DecodeStatus::kTooLarge},
      {20001, 100, DecodeStatus::kTooLarge},
      {7000, 7000, DecodeStatus::kTooLarge},
      {0, 5, DecodeStatus::kUnreadable},
      {5, 0, DecodeStatus::kUnreadable},
      {1ull << 40, 1ull << 40, DecodeStatus::kTooLarge},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CheckImageSize(c.w, c.h), c.want) << c.w << " x " << c.h;
  }
}

TEST(ImageDecoder, PngVariantsComeOutAsRgb8) {
  std::vector<Bytes> rgb_rows = {Bytes(kRgb.begin(), kRgb.begin() + 9),
                                 Bytes(kRgb.begin() + 9, kRgb.end())};
  std::vector<Bytes> rgba_rows, rgb16_rows, gray_rows, palette_rows;
  Bytes gray_want;
  for (const Bytes& row : rgb_rows) {
    Bytes rgba, rgb16, gray, indices;
    for (size_t i = 0; i < row.size(); i += 3) {
      // Alpha 77 would change the colours if it were blended instead of dropped.
      rgba.insert(rgba.end(), {row[i], row[i + 1], row[i + 2], 77});
      // Samples are stored high byte first. The low byte 0x99 tells cutting from rounding: 0x0A99
      // cut is 10, but scaled to 8 bits and rounded it is 11.
      for (int c = 0; c < 3; ++c) rgb16.insert(rgb16.end(), {row[i + c], 0x99});
      // The gray picture takes each pixel's red, giving rows 255 0 0 and 10 200 0; each value must
      // come back three times.
      gray.push_back(row[i]);
      gray_want.insert(gray_want.end(), {row[i], row[i], row[i]});
    }
    rgba_rows.push_back(rgba), rgb16_rows.push_back(rgb16), gray_rows.push_back(gray);
  }
  // One palette entry per pixel, so indices 0 to 5 in order rebuild kRgb.
  std::vector<png_color> palette;
  for (size_t i = 0; i < kRgb.size(); i += 3)
    palette.push_back({kRgb[i], kRgb[i + 1], kRgb[i + 2]});
  palette_rows = {{0, 1, 2}, {3, 4, 5}};

  struct Case {
    const char* name;
    PngLayout layout;
    std::vector<Bytes> rows;
    Bytes want;
  } cases[] = {
      {"rgb8", {3, 2, PNG_COLOR_TYPE_RGB, 8, false, {}}, rgb_rows, kRgb},
      {"rgb8 interlaced", {3, 2, PNG_COLOR_TYPE_RGB, 8, true, {}}, rgb_rows, kRgb},
      {"rgba8, alpha dropped", {3, 2, PNG_COLOR_TYPE_RGBA, 8, false, {}}, rgba_rows, kRgb},
      {"rgb16, reduced to the high byte",
       {3, 2, PNG_COLOR_TYPE_RGB, 16, false, {}},
       rgb16_rows,
       kRgb},
      {"gray8, expanded", {3, 2, PNG_COLOR_TYPE_GRAY, 8, false, {}}, gray_rows, gray_want},
      {"palette, expanded", {3, 2, PNG_COLOR_TYPE_PALETTE, 8, false, palette}, palette_rows, kRgb},
  };
  for (const Case& c : cases) {
    DecodeResult r = Decode(EncodePng(c.layout, c.rows));
    ASSERT_EQ(r.status, DecodeStatus::kOk) << c.name;
    EXPECT_EQ(r.image.width, 3u) << c.name;
    EXPECT_EQ(r.image.height, 2u) << c.name;
    EXPECT_EQ(r.image.rgb, c.want) << c.name;
  }
}

TEST(ImageDecoder, LimitsAreJudgedFromTheHeaderBeforeThePixels) {
  // Header-only files: no pixel data at all, so a decoder that allocated or read first would
  // either ask for gigabytes or report the file damaged instead of too large.
  struct Case {
    // Without the third row, a decoder that called every header-only file too large would pass.
    uint32_t w, h;
    DecodeStatus want;
  } cases[] = {
      {20001, 100, DecodeStatus::kTooLarge},
      {7000, 7000, DecodeStatus::kTooLarge},
      {20000, 2000, DecodeStatus::kUnreadable},  // within the limits, but the pixels are absent
  };
  for (const Case& c : cases) {
    Bytes png = EncodePng({c.w, c.h, PNG_COLOR_TYPE_RGB, 8, false, {}}, {});
    EXPECT_EQ(Decode(png).status, c.want) << "png " << c.w << " x " << c.h;
    Bytes bmp = EncodeBmp(static_cast<int32_t>(c.w), static_cast<int32_t>(c.h), 24, 0, {}, {});
    EXPECT_EQ(Decode(bmp).status, c.want) << "bmp " << c.w << " x " << c.h;
  }
}

TEST(ImageDecoder, JpegRgbAndGray) {
  // Flat colours survive JPEG almost unchanged.
  const int w = 16, h = 16;
  Bytes rgb(w * h * 3);
  for (int i = 0; i < w * h; ++i) rgb[3 * i] = 200, rgb[3 * i + 1] = 40, rgb[3 * i + 2] = 90;
  DecodeResult r = Decode(EncodeJpeg(rgb, w, h, TJPF_RGB));
  ASSERT_EQ(r.status, DecodeStatus::kOk);
  ASSERT_EQ(r.image.rgb.size(), rgb.size());
  for (size_t i = 0; i < rgb.size(); ++i) {
    ASSERT_NEAR(r.image.rgb[i], rgb[i], 3) << "byte " << i;
  }

  // EncodeJpeg always asks for 4:4:4 sampling, so the one-component file is made here directly.
  Bytes gray(w * h, 128);
  tjhandle handle = tjInitCompress();
  unsigned char* jpeg = nullptr;
  unsigned long size = 0;
  ASSERT_EQ(tjCompress2(handle, gray.data(), w, 0, h, TJPF_GRAY, &jpeg, &size, TJSAMP_GRAY, 95, 0),
            0);
  Bytes gray_jpeg(jpeg, jpeg + size);
  tjFree(jpeg);
  tjDestroy(handle);
  r = Decode(gray_jpeg);
  ASSERT_EQ(r.status, DecodeStatus::kOk);
  for (uint8_t v : r.image.rgb) ASSERT_NEAR(v, 128, 2);
}

TEST(ImageDecoder, CmykJpegIsRefused) {
  // Four bytes a pixel. The file itself is valid, so the refusal must come from its colour type.
  Bytes cmyk(8 * 8 * 4, 60);
  EXPECT_EQ(Decode(EncodeJpeg(cmyk, 8, 8, TJPF_CMYK)).status, DecodeStatus::kUnreadable);
}

TEST(ImageDecoder, GifFirstFrameOnlyAndInterlace) {
  const int w = 3, h = 9;
  std::vector<GifColorType> colors = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // The second frame is all index 3, blue, which the first never uses, so one pixel leaking from
  // it breaks the comparison.
  Bytes first(w * h), second(w * h, 3);
  Bytes want;
  for (int i = 0; i < w * h; ++i) {
    first[i] = static_cast<uint8_t>(i % 3);
    want.insert(want.end(), {colors[first[i]].Red, colors[first[i]].Green, colors[first[i]].Blue});
  }
  for (bool interlace : {false, true}) {
    DecodeResult r = Decode(EncodeGif(w, h, colors, {first, second}, interlace));
    ASSERT_EQ(r.status, DecodeStatus::kOk) << interlace;
    EXPECT_EQ(r.image.width, 3u);
    EXPECT_EQ(r.image.height, 9u);
    EXPECT_EQ(r.image.rgb, want) << "interlace " << interlace;
  }
}

TEST(ImageDecoder, BmpLayouts) {
  // Two rows of two pixels: red green / blue white, as bytes top row first.
  const Bytes want = {255, 0, 0, 0, 255, 0, 0, 0, 255, 255, 255, 255};
  // 24-bit rows are stored bottom-up, blue green red, padded to 4 bytes.
  Bytes bgr_bottom_up = {255, 0, 0, 255, 255, 255, 0, 0, 0, 0, 255, 0, 255, 0, 0, 0};
  // Red and green come first here, to go with the height of -2; each 6-byte row is still padded to
  // 8.
  Bytes bgr_top_down = {0, 0, 255, 0, 255, 0, 0, 0, 255, 0, 0, 255, 255, 255, 0, 0};
  // Entries are blue, green, red and an unused byte: 0 is red, 1 green, 2 blue, 3 white. The 8-bit
  // rows thus store 2 3 then 0 1, and the 4-bit rows pack the same indices as 0x23 and 0x01, left
  // pixel in the high half.
  Bytes palette = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 0, 255, 255, 255, 0};
  Bytes bgrx = {255, 0, 0, 0, 255, 255, 255, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  Bytes masks565(12, 0);
  Put32(masks565, 0, 0xF800), Put32(masks565, 4, 0x07E0), Put32(masks565, 8, 0x001F);
  // Little-endian words, bottom row first: 0x001F blue, 0xFFFF white, 0xF800 red, 0x07E0 green. A
  // full 5-bit field must become 255; a plain shift of 31 by 3 would give 248.
  Bytes px565 = {0x1F, 0x00, 0xFF, 0xFF, 0x00, 0xF8, 0xE0, 0x07};

  struct Case {
    const char* name;
    Bytes file;
  } cases[] = {
      {"24-bit bottom-up", EncodeBmp(2, 2, 24, 0, {}, bgr_bottom_up)},
      {"24-bit top-down", EncodeBmp(2, -2, 24, 0, {}, bgr_top_down)},
      {"8-bit palette", EncodeBmp(2, 2, 8, 0, palette, {2, 3, 0, 0, 0, 1, 0, 0})},
      {"4-bit palette", EncodeBmp(2, 2, 4, 0, palette, {0x23, 0, 0, 0, 0x01, 0, 0, 0})},
      {"32-bit", EncodeBmp(2, 2, 32, 0, {}, bgrx)},
      {"16-bit 565 bit fields", EncodeBmp(2, 2, 16, 3, masks565, px565)},
  };
  for (const Case& c : cases) {
    DecodeResult r = Decode(c.file);
    ASSERT_EQ(r.status, DecodeStatus::kOk) << c.name;
    EXPECT_EQ(r.image.rgb, want) << c.name;
  }
  // Index 0 is black and 1 white. Pixels are taken from the top bit down, so 101 gives white,
  // black, white; the other five bits and three bytes are padding.
  Bytes mono_palette = {0, 0, 0, 0, 255, 255, 255, 0};
  DecodeResult mono = Decode(EncodeBmp(3, 1, 1, 0, mono_palette, {0b10100000, 0, 0, 0}));
  ASSERT_EQ(mono.status, DecodeStatus::kOk);
  EXPECT_EQ(mono.image.rgb, (Bytes{255, 255, 255, 0, 0, 0, 255, 255, 255}));
}

TEST(ImageDecoder, DamagedAndForeignInputIsUnreadable) {
  Bytes png =
      EncodePng({3, 2, PNG_COLOR_TYPE_RGB, 8, false, {}},
                {Bytes(kRgb.begin(), kRgb.begin() + 9), Bytes(kRgb.begin() + 9, kRgb.end())});
  Bytes truncated_png(png.begin(), png.begin() + png.size() / 2);
  Bytes corrupt_png = png;
  // The checksum follows 8 signature bytes, 8 of length and type and 13 of data, so it fills bytes
  // 29 to 32. The size fields stay intact.
  corrupt_png[30] ^= 0xFF;  // the checksum of IHDR
  Bytes jpeg = EncodeJpeg(kRgb, 3, 2, TJPF_RGB);
  // Enough to be recognised as JPEG, but it ends before any frame header gives a size.
  Bytes jpeg_header_only(jpeg.begin(), jpeg.begin() + 4);
  // Only compression 1 can get this refused: 8 bytes are just what two uncompressed 4-byte rows
  // need.
  Bytes rle_bmp = EncodeBmp(2, 2, 8, 1, Bytes(16, 0), Bytes(8, 0));
  Bytes short_bmp = EncodeBmp(2, 2, 24, 0, {}, Bytes(10, 0));
  Bytes zero_bmp = EncodeBmp(0, 2, 24, 0, {}, {});
  Bytes gif_header_only = {'G', 'I', 'F', '8', '9', 'a', 2, 0, 2, 0, 0, 0, 0, ';'};

  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"empty", {}},
      {"text", {'h', 'e', 'l', 'l', 'o'}},
      {"truncated png", truncated_png},
      {"png with a bad checksum", corrupt_png},
      {"jpeg with no frame", jpeg_header_only},
      {"run-length bmp", rle_bmp},
      {"bmp with too few pixel bytes", short_bmp},
      {"bmp of width 0", zero_bmp},
      {"gif with no frame", gif_header_only},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Decode(c.bytes).status, DecodeStatus::kUnreadable) << c.name;
  }
  EXPECT_EQ(DecodeImageFile("/nonexistent/image.png").status, DecodeStatus::kUnreadable);
}

// Replays the decoder's fuzz corpus: every file kept there once found a new path through the
// decoder, and each must still end in a status, an image only with all its pixels.
TEST(ImageDecoderCorpus, EveryFileDecodesOrFailsCleanly) {
  const std::filesystem::path dir =
      std::filesystem::path(::norvalet::testsupport::SourceDir()) / "recognizer/app/testdata/decoder_fuzz_corpus";
  size_t files = 0;
  size_t decoded = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    ++files;
    const DecodeResult result = DecodeImageFile(entry.path().string());
    if (result.status != DecodeStatus::kOk) continue;
    ++decoded;
    EXPECT_GT(result.image.width, 0u) << entry.path();
    EXPECT_EQ(result.image.rgb.size(), size_t(result.image.width) * result.image.height * 3u)
        << entry.path();
  }
  // Guards against passing without checking anything: an empty folder, or a corpus where no file
  // decodes and the size checks never run.
  EXPECT_GT(files, 0u);
  EXPECT_GT(decoded, 0u);
}

}  // namespace
}  // namespace tavix::app
