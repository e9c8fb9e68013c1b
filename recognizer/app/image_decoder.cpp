/*
 * Turns PNG, JPEG, GIF and BMP bytes into 8-bit RGB, three bytes a pixel, top row first and
 * without row padding. The file's leading bytes pick the decoder; a path is first read whole into
 * memory and then goes the same way. A decoder learns the size from its header, has it judged by
 * CheckImageSize through Allocate, and writes pixels only into the zero-filled buffer this leaves.
 * The library decoders keep their handle in an outer step that releases it after an inner step has
 * returned a result. Failures come back as a status: too large for the caps, unreadable for the
 * rest.
 */
#include "recognizer/app/image_decoder.h"

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>

namespace tavix::app {
namespace {

// Builds a fresh result instead of passing on the decoder's own, so pixels decoded before the
// failure are dropped with it.
DecodeResult Fail(DecodeStatus status) {
  DecodeResult result;
  result.status = status;
  return result;
}

// Checks the size and allocates the zero-filled buffer; only called once a header is read.
DecodeStatus Allocate(uint64_t width, uint64_t height, DecodedImage& image) {
  // A refused size returns before image is touched. The zero fill matters later: GIF and BMP
  // pixels whose index lies past the palette are simply not written and so come out black.
  DecodeStatus verdict = CheckImageSize(width, height);
  if (verdict != DecodeStatus::kOk) return verdict;
  image.width = static_cast<uint32_t>(width);
  image.height = static_cast<uint32_t>(height);
  image.rgb.assign(static_cast<size_t>(width * height * 3), 0);
  return DecodeStatus::kOk;
}

// ---- PNG ----

struct PngSource {
  // Bytes are borrowed from the caller, and pos never exceeds size, so size - pos cannot wrap.
  const uint8_t* data;
  size_t size;
  size_t pos;
};

void PngRead(png_structp png, png_bytep out, png_size_t count) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  // png_error does not return: it ends in PngError, which jumps back to the setjmp in
  // DecodePngInto, so the copy below runs only when all count bytes are there.
  if (count > src->size - src->pos) png_error(png, "truncated PNG");
  std::memcpy(out, src->data + src->pos, count);
  src->pos += count;
}

// libpng requires its error handler not to return. The message is dropped, and the value 1 makes
// setjmp report a nonzero result.
void PngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
// Replaces libpng's default handler, which prints to standard error; a warning does not stop the
// decoding.
void PngWarning(png_structp, png_const_charp) {}

// Everything that may be jumped over lives in the caller; only trivial locals here, so the
// longjmp out of libpng skips no destructor. The size verdict is given before libpng reads any
// pixel, so a jump always means a damaged file.
DecodeStatus DecodePngInto(png_structp png, png_infop info, PngSource* src, DecodedImage& image) {
  // Has to stand before the libpng calls below, since a failing one jumps here. The jump leaves
  // image partly filled; DecodePng then discards it through Fail.
  if (setjmp(png_jmpbuf(png))) return DecodeStatus::kUnreadable;
  png_set_read_fn(png, src, PngRead);
  png_read_info(png, info);
  const png_uint_32 width = png_get_image_width(png, info);
  const png_uint_32 height = png_get_image_height(png, info);
  const DecodeStatus verdict = CheckImageSize(width, height);
  if (verdict != DecodeStatus::kOk) return verdict;

  // These requests bring the colour types and bit depths of PNG to 8-bit RGB. Alpha is cut off,
  // not blended, so a transparent pixel keeps its stored colour.
  png_set_expand(png);  // palette to RGB, low-bit gray to 8 bits, tRNS to alpha
  png_set_strip_16(png);
  png_set_strip_alpha(png);
  png_set_gray_to_rgb(png);
  // Interlaced rows are combined in place, so each pass reads over the rows of the last.
  const int passes = png_set_interlace_handling(png);
  // Applies the transforms requested above; only after it does png_get_rowbytes give the size of
  // the converted row.
  png_read_update_info(png, info);
  const size_t stride = static_cast<size_t>(width) * 3;
  // Rows are written stride bytes apart into a buffer of exactly height * stride bytes, so a
  // longer row from libpng would run past the last one.
  if (png_get_rowbytes(png, info) != stride) return DecodeStatus::kUnreadable;

  if (Allocate(width, height, image) != DecodeStatus::kOk) return DecodeStatus::kUnreadable;
  for (int pass = 0; pass < passes; ++pass) {
    for (png_uint_32 y = 0; y < height; ++y) {
      png_read_row(png, image.rgb.data() + y * stride, nullptr);
    }
  }
  // Returns without png_read_end, so chunks after the last row are not read and damage there goes
  // unnoticed.
  return DecodeStatus::kOk;
}

uint32_t Be32(const uint8_t* p) {
  // The top byte is widened first because 0x80 << 24 does not fit a signed int.
  return (static_cast<uint32_t>(p[0]) << 24) | (p[1] << 16) | (p[2] << 8) | p[3];
}

DecodeResult DecodePng(const uint8_t* data, size_t size) {
  // IHDR is always the first chunk. Its size is judged here, before libpng reads on to the first
  // pixel chunk, so a file that claims a huge image is too large even when its pixels are absent.
  if (size < 24 || std::memcmp(data + 12, "IHDR", 4) != 0) return Fail(DecodeStatus::kUnreadable);
  // The signature takes 8 bytes and the chunk's length and type 4 each, so width starts at byte 16
  // and height at byte 20; hence the minimum of 24.
  const DecodeStatus verdict = CheckImageSize(Be32(data + 16), Be32(data + 20));
  if (verdict != DecodeStatus::kOk) return Fail(verdict);

  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, PngError, PngWarning);
  if (png == nullptr) return Fail(DecodeStatus::kUnreadable);
  png_infop info = png_create_info_struct(png);
  if (info == nullptr) {
    png_destroy_read_struct(&png, nullptr, nullptr);
    return Fail(DecodeStatus::kUnreadable);
  }
  PngSource src{data, size, 0};
  DecodeResult result;
  result.status = DecodePngInto(png, info, &src, result.image);
  png_destroy_read_struct(&png, &info, nullptr);
  if (result.status != DecodeStatus::kOk) return Fail(result.status);
  return result;
}

// ---- JPEG (TurboJPEG reports errors by return value; it never calls exit) ----

DecodeResult DecodeJpeg(const uint8_t* data, size_t size) {
  tjhandle handle = tjInitDecompress();
  if (handle == nullptr) return Fail(DecodeStatus::kUnreadable);
  // The lambda gives its returns one way out, past the tjDestroy below.
  DecodeResult result = [&] {
    int width = 0, height = 0, subsamp = 0, colorspace = 0;
    // Matters where unsigned long has 32 bits: a larger size would be cut by the cast and a
    // shorter file decoded.
    if (size > std::numeric_limits<unsigned long>::max() ||
        tjDecompressHeader3(handle, data, static_cast<unsigned long>(size), &width, &height,
                            &subsamp, &colorspace) != 0) {
      return Fail(DecodeStatus::kUnreadable);
    }
    if (width < 0 || height < 0) return Fail(DecodeStatus::kUnreadable);
    DecodeResult out;
    out.status = Allocate(static_cast<uint64_t>(width), static_cast<uint64_t>(height), out.image);
    if (out.status != DecodeStatus::kOk) return Fail(out.status);
    // TurboJPEG does not convert CMYK or YCCK to RGB. The test follows the size check, so an
    // oversized file of this kind is reported as too large.
    if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) return Fail(DecodeStatus::kUnreadable);
    // A warning still leaves a usable picture in the buffer, so only a real error rejects the
    // file.
    if (tjDecompress2(handle, data, static_cast<unsigned long>(size), out.image.rgb.data(), width,
                      width * 3, height, TJPF_RGB, 0) != 0 &&
        tjGetErrorCode(handle) != TJERR_WARNING) {
      return Fail(DecodeStatus::kUnreadable);
    }
    return out;
  }();
  tjDestroy(handle);
  return result;
}

// ---- GIF (frame 0 only; read record by record so later frames are never decoded) ----

struct GifSource {
  const uint8_t* data;
  size_t size;
  size_t pos;
};

int GifRead(GifFileType* gif, GifByteType* out, int count) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  if (count < 0) return 0;
  // Near the end of the data this hands out fewer bytes than asked, finally 0, which giflib treats
  // as a read error.
  size_t n = std::min(static_cast<size_t>(count), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
  return static_cast<int>(n);
}

DecodeResult DecodeGifFrame0(GifFileType* gif) {
  for (;;) {
    GifRecordType type;
    if (DGifGetRecordType(gif, &type) != GIF_OK) return Fail(DecodeStatus::kUnreadable);
    if (type == TERMINATE_RECORD_TYPE) return Fail(DecodeStatus::kUnreadable);
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) != GIF_OK) return Fail(DecodeStatus::kUnreadable);
      // An extension is a chain of blocks ending in null. It must be read to its end before the
      // next record type can be read; the contents, transparency included, are ignored.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) != GIF_OK) return Fail(DecodeStatus::kUnreadable);
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;
    if (DGifGetImageDesc(gif) != GIF_OK) return Fail(DecodeStatus::kUnreadable);
    const GifImageDesc& desc = gif->Image;
    if (desc.Width < 0 || desc.Height < 0) return Fail(DecodeStatus::kUnreadable);
    // A frame's own palette wins over the global one. Both belong to gif, so they are used only
    // before DecodeGif closes it.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    DecodeResult out;
    // The result has the frame's size, not the logical screen's, and the frame's position on that
    // screen is not applied.
    out.status =
        Allocate(static_cast<uint64_t>(desc.Width), static_cast<uint64_t>(desc.Height), out.image);
    if (out.status != DecodeStatus::kOk) return Fail(out.status);
    if (map == nullptr) return Fail(DecodeStatus::kUnreadable);
    const int width = desc.Width, height = desc.Height;
    std::vector<GifPixelType> line(static_cast<size_t>(width));
    auto store_row = [&](int y) {
      uint8_t* dst = out.image.rgb.data() + static_cast<size_t>(y) * width * 3;
      for (int x = 0; x < width; ++x) {
        int index = line[x];
        // An index past the palette stays black rather than reading beyond the map.
        if (index < map->ColorCount) {
          dst[3 * x] = map->Colors[index].Red;
          dst[3 * x + 1] = map->Colors[index].Green;
          dst[3 * x + 2] = map->Colors[index].Blue;
        }
      }
    };
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. With height 10 they are 0, 8, then 4, then 2, 6,
      // then 1, 3, 5, 7, 9.
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < height; y += kStep[pass]) {
          if (DGifGetLine(gif, line.data(), width) != GIF_OK)
            return Fail(DecodeStatus::kUnreadable);
          store_row(y);
        }
      }
    } else {
      for (int y = 0; y < height; ++y) {
        if (DGifGetLine(gif, line.data(), width) != GIF_OK) return Fail(DecodeStatus::kUnreadable);
        store_row(y);
      }
    }
    return out;
  }
}

DecodeResult DecodeGif(const uint8_t* data, size_t size) {
  GifSource src{data, size, 0};
  int error = 0;
  GifFileType* gif = DGifOpen(&src, GifRead, &error);
  if (gif == nullptr) return Fail(DecodeStatus::kUnreadable);
  DecodeResult result = DecodeGifFrame0(gif);
  DGifCloseFile(gif, &error);
  return result;
}

// ---- BMP (by hand: uncompressed 1/4/8/16/24/32 bits, bit fields for 16 and 32) ----

uint32_t Le16(const uint8_t* p) { return p[0] | (p[1] << 8); }
uint32_t Le32(const uint8_t* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

// Scales a bit-field sample to 8 bits; an empty mask reads as 0.
uint8_t FieldValue(uint32_t pixel, uint32_t mask) {
  // Also keeps the shift search below finite, since a zero mask has no set bit to stop at.
  if (mask == 0) return 0;
  int shift = 0;
  while (((mask >> shift) & 1u) == 0) ++shift;
  uint32_t m = mask >> shift;
  int bits = 0;
  while (bits < 32 && ((m >> bits) & 1u) != 0) ++bits;
  // Only the lowest unbroken run of mask bits counts. Mask 0x03E0 gives shift 5 and 5 bits, so max
  // is 31; a sample of 16 becomes (16 * 255 + 15) / 31 = 132, and 31 becomes 255.
  uint64_t max = (bits >= 32) ? 0xFFFFFFFFull : ((1ull << bits) - 1);
  uint64_t v = (pixel >> shift) & max;
  return static_cast<uint8_t>((v * 255 + max / 2) / max);
}

DecodeResult DecodeBmp(const uint8_t* data, size_t size) {
  // The 14-byte file header plus the smallest info header, which covers the fixed offsets read up
  // to the end of the 12-byte branch.
  if (size < 14 + 12) return Fail(DecodeStatus::kUnreadable);
  const uint32_t pixel_offset = Le32(data + 10);
  const uint32_t header_size = Le32(data + 14);
  int64_t width = 0, height = 0;
  uint32_t bit_count = 0, compression = 0, colors_used = 0;
  size_t palette_entry = 4;
  if (header_size == 12) {
    width = Le16(data + 18);
    height = static_cast<int16_t>(Le16(data + 20));
    bit_count = Le16(data + 24);
    palette_entry = 3;
  } else if (header_size >= 40 && header_size <= 124) {
    if (size < 14 + static_cast<size_t>(header_size)) return Fail(DecodeStatus::kUnreadable);
    width = static_cast<int32_t>(Le32(data + 18));
    height = static_cast<int32_t>(Le32(data + 22));
    bit_count = Le16(data + 28);
    compression = Le32(data + 30);
    colors_used = Le32(data + 46);
  } else {
    return Fail(DecodeStatus::kUnreadable);
  }
  // A negative height means the rows are stored from the top down. Height is held in 64 bits, so
  // even the smallest int32 can be negated.
  const bool top_down = height < 0;
  const uint64_t abs_height = static_cast<uint64_t>(top_down ? -height : height);
  if (width < 0) return Fail(DecodeStatus::kUnreadable);
  DecodeStatus verdict = CheckImageSize(static_cast<uint64_t>(width), abs_height);
  if (verdict != DecodeStatus::kOk) return Fail(verdict);

  uint32_t masks[3] = {0, 0, 0};
  const bool paletted = bit_count == 1 || bit_count == 4 || bit_count == 8;
  if (compression == 3 && (bit_count == 16 || bit_count == 32)) {
    // The masks follow a 40-byte header, or sit inside the larger ones at the same place.
    if (size < 14 + 40 + 12) return Fail(DecodeStatus::kUnreadable);
    for (int i = 0; i < 3; ++i) masks[i] = Le32(data + 54 + 4 * i);
  } else if (compression != 0 ||
             !(paletted || bit_count == 16 || bit_count == 24 || bit_count == 32)) {
    return Fail(DecodeStatus::kUnreadable);
  } else if (bit_count == 16) {
    // Default layouts, in the order red, green, blue. With 16 bits each takes 5 and the top bit is
    // ignored; with 32 bits the top byte is.
    masks[0] = 0x7C00, masks[1] = 0x03E0, masks[2] = 0x001F;
  } else if (bit_count == 32) {
    masks[0] = 0xFF0000, masks[1] = 0xFF00, masks[2] = 0xFF;
  }

  const uint8_t* palette = data + 14 + header_size;
  uint64_t palette_count = 0;
  if (paletted) {
    // A count of 0 means the full table, such as 256 entries at 8 bits, and a larger claim is cut
    // to that. The whole table must lie within the data.
    palette_count = colors_used != 0 ? colors_used : (1u << bit_count);
    if (palette_count > (1u << bit_count)) palette_count = 1u << bit_count;
    if (14 + static_cast<uint64_t>(header_size) + palette_count * palette_entry > size) {
      return Fail(DecodeStatus::kUnreadable);
    }
  }
  // Rows are padded to 4 bytes: 5 pixels of 24 bits are 120 bits, (120 + 31) / 32 = 4 words, 16
  // bytes.
  const uint64_t stride = ((static_cast<uint64_t>(width) * bit_count + 31) / 32) * 4;
  // The offset is tested first so that the subtraction cannot wrap. Missing pixel data is refused
  // here, before the buffer is allocated.
  if (pixel_offset > size || stride * abs_height > size - pixel_offset) {
    return Fail(DecodeStatus::kUnreadable);
  }

  DecodeResult out;
  out.status = Allocate(static_cast<uint64_t>(width), abs_height, out.image);
  if (out.status != DecodeStatus::kOk) return Fail(out.status);
  for (uint64_t row = 0; row < abs_height; ++row) {
    const uint8_t* src = data + pixel_offset + row * stride;
    // In a bottom-up file of height 3, stored rows 0, 1, 2 land in rows 2, 1, 0.
    const uint64_t y = top_down ? row : abs_height - 1 - row;
    uint8_t* dst = out.image.rgb.data() + y * static_cast<uint64_t>(width) * 3;
    for (int64_t x = 0; x < width; ++x, dst += 3) {
      if (paletted) {
        uint32_t index;
        if (bit_count == 8) {
          index = src[x];
        } else if (bit_count == 4) {
          // The leftmost pixel sits in the highest bits: at 4 bits, pixel 0 is the upper half of
          // byte 0; at 1 bit, pixel 9 is bit 6 of byte 1.
          index = (src[x / 2] >> ((x % 2 == 0) ? 4 : 0)) & 0x0F;
        } else {
          index = (src[x / 8] >> (7 - x % 8)) & 1;
        }
        if (index < palette_count) {
          const uint8_t* entry = palette + index * palette_entry;  // stored blue, green, red
          dst[0] = entry[2], dst[1] = entry[1], dst[2] = entry[0];
        }
      } else if (bit_count == 24) {
        dst[0] = src[3 * x + 2], dst[1] = src[3 * x + 1], dst[2] = src[3 * x];
      } else {
        uint32_t pixel = bit_count == 16 ? Le16(src + 2 * x) : Le32(src + 4 * x);
        for (int c = 0; c < 3; ++c) dst[c] = FieldValue(pixel, masks[c]);
      }
    }
  }
  return out;
}

}  // namespace

DecodeStatus CheckImageSize(uint64_t width, uint64_t height) {
  // Zero is judged first, so 0 by a huge height is unreadable, not too large. The product is
  // formed only from sides already within the cap.
  if (width == 0 || height == 0) return DecodeStatus::kUnreadable;
  if (width > kMaxImageSide || height > kMaxImageSide || width * height > kMaxImagePixels) {
    return DecodeStatus::kTooLarge;
  }
  return DecodeStatus::kOk;
}

DecodeResult DecodeImageBytes(const uint8_t* data, size_t size) {
  // Each test checks size before touching data, so empty input falls through to unreadable. The
  // signatures differ in their first byte, so at most one matches, and a failing decoder is not
  // followed by another.
  if (size >= 8 && std::memcmp(data, "\x89PNG\r\n\x1a\n", 8) == 0) return DecodePng(data, size);
  if (size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF) {
    return DecodeJpeg(data, size);
  }
  if (size >= 6 && (std::memcmp(data, "GIF87a", 6) == 0 || std::memcmp(data, "GIF89a", 6) == 0)) {
    return DecodeGif(data, size);
  }
  if (size >= 2 && data[0] == 'B' && data[1] == 'M') return DecodeBmp(data, size);
  return Fail(DecodeStatus::kUnreadable);
}

DecodeResult DecodeImageFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Fail(DecodeStatus::kUnreadable);
  std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)),
                             std::istreambuf_iterator<char>());
  if (in.bad()) return Fail(DecodeStatus::kUnreadable);
  // The file name's extension plays no part. An empty file arrives with size 0 and is unreadable,
  // the same answer as for one that cannot be opened.
  return DecodeImageBytes(bytes.data(), bytes.size());
}

}  // namespace tavix::app
