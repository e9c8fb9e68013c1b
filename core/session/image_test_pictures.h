// Pictures for the image codec's tests, made in the test: real files through the same libraries
// the codec decodes with, and hand-built headers where only the header matters.
#pragma once

#include <gif_lib.h>
#include <png.h>
#include <turbojpeg.h>
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"

namespace norvalet::session::testpictures {

struct Colour {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};
using Painter = std::function<Colour(int x, int y)>;

inline void Put16(Bytes& out, uint32_t v, bool little) {
  if (little) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
  } else {
    out.push_back(static_cast<uint8_t>(v >> 8));
    out.push_back(static_cast<uint8_t>(v));
  }
}
inline void Put32(Bytes& out, uint32_t v, bool little) {
  if (little) {
    Put16(out, v & 0xffff, true);
    Put16(out, v >> 16, true);
  } else {
    Put16(out, v >> 16, false);
    Put16(out, v & 0xffff, false);
  }
}

inline void WriteBytes(const std::filesystem::path& path, ByteView bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A JPEG through TurboJPEG, 4:2:0 unless told otherwise.
inline Bytes Jpeg(int w, int h, const Painter& paint, int quality = 90, int subsamp = TJSAMP_420) {
  std::vector<uint8_t> pix(static_cast<size_t>(w) * h * 4);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Colour c = paint(x, y);
      uint8_t* p = pix.data() + (static_cast<size_t>(y) * w + x) * 4;
      p[0] = c.r;
      p[1] = c.g;
      p[2] = c.b;
      p[3] = 255;
    }
  }
  tjhandle tj = tjInitCompress();
  unsigned char* out = nullptr;
  unsigned long size = 0;  // NOLINT(runtime/int)
  if (tjCompress2(tj, pix.data(), w, w * 4, h, TJPF_RGBA, &out, &size, subsamp, quality, 0) != 0) {
    throw std::runtime_error(tjGetErrorStr2(tj));
  }
  Bytes jpeg(out, out + size);
  tjFree(out);
  tjDestroy(tj);
  return jpeg;
}

// The frame size a JPEG declares; {0, 0} when it does not read.
inline std::pair<int, int> JpegFrameSize(std::string_view bytes) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  if (tjDecompressHeader3(tj, reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                          &w, &h, &sub, &space) != 0) {
    w = h = 0;
  }
  tjDestroy(tj);
  return {w, h};
}

// One IFD0 entry: tag, type, count and a 16-bit value in the first two value bytes.
struct TiffEntry {
  uint16_t tag = 0;
  uint16_t type = 3;
  uint32_t count = 1;
  uint16_t value = 0;
};

inline Bytes Tiff(bool little, const std::vector<TiffEntry>& entries) {
  Bytes out = little ? ToBytes("II") : ToBytes("MM");
  Put16(out, 42, little);
  Put32(out, 8, little);
  Put16(out, static_cast<uint32_t>(entries.size()), little);
  for (const TiffEntry& e : entries) {
    Put16(out, e.tag, little);
    Put16(out, e.type, little);
    Put32(out, e.count, little);
    Put16(out, e.value, little);
    Put16(out, 0, little);
  }
  Put32(out, 0, little);  // no next IFD
  return out;
}

inline TiffEntry Orientation(uint16_t value) { return {0x0112, 3, 1, value}; }
inline TiffEntry GpsPointer() { return {0x8825, 4, 1, 26}; }

// A JPEG marker segment: FF code, length, payload.
inline Bytes Segment(uint8_t code, ByteView payload) {
  Bytes out = {0xff, code};
  Put16(out, static_cast<uint32_t>(payload.size() + 2), false);
  Append(out, payload);
  return out;
}

inline Bytes ExifSegment(ByteView tiff) {
  Bytes payload = {'E', 'x', 'i', 'f', 0, 0};
  Append(payload, tiff);
  return Segment(0xe1, payload);
}

// The JPEG with these segments put right after its start-of-image marker.
inline Bytes WithSegments(ByteView jpeg, ByteView segments) {
  Bytes out(jpeg.begin(), jpeg.begin() + 2);
  Append(out, segments);
  out.insert(out.end(), jpeg.begin() + 2, jpeg.end());
  return out;
}

// A baseline frame header declaring the size, enough for a header reader.
inline Bytes FrameSegment(uint32_t w, uint32_t h) {
  Bytes payload = {8};
  Put16(payload, h, false);
  Put16(payload, w, false);
  payload.insert(payload.end(), {1, 1, 0x11, 0});
  return Segment(0xc0, payload);
}

// A real JPEG whose frame header is rewritten to declare another size.
inline Bytes WithDeclaredSize(Bytes jpeg, uint16_t w, uint16_t h) {
  for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && jpeg[i + 1] == 0xc0) {
      jpeg[i + 5] = static_cast<uint8_t>(h >> 8);
      jpeg[i + 6] = static_cast<uint8_t>(h);
      jpeg[i + 7] = static_cast<uint8_t>(w >> 8);
      jpeg[i + 8] = static_cast<uint8_t>(w);
      return jpeg;
    }
  }
  throw std::runtime_error("no frame header");
}

inline Bytes PngChunk(std::string_view type, ByteView data) {
  Bytes out;
  Put32(out, static_cast<uint32_t>(data.size()), false);
  Bytes typed = ToBytes(type);
  Append(typed, data);
  Append(out, typed);
  Put32(out, static_cast<uint32_t>(crc32(0, typed.data(), static_cast<uInt>(typed.size()))), false);
  return out;
}

inline Bytes PngSignature() { return {0x89, 'P', 'N', 'G', 0x0d, 0x0a, 0x1a, 0x0a}; }

inline Bytes Ihdr(uint32_t w, uint32_t h, uint8_t colour_type, uint8_t depth = 8) {
  Bytes data;
  Put32(data, w, false);
  Put32(data, h, false);
  data.insert(data.end(), {depth, colour_type, 0, 0, 0});
  return PngChunk("IHDR", data);
}

// Signature, IHDR, the chunks before the image data, an IDAT, the chunks after it, IEND. The
// image data is not valid; only header readers are meant to see it.
inline Bytes PngHeaders(uint32_t w, uint32_t h, uint8_t colour_type, ByteView before = {},
                        ByteView after = {}) {
  Bytes out = PngSignature();
  Append(out, Ihdr(w, h, colour_type));
  Append(out, before);
  Append(out, PngChunk("IDAT", ToBytes("x")));
  Append(out, after);
  Append(out, PngChunk("IEND", {}));
  return out;
}

// A real PNG through libpng: colour type 2 (RGB), 6 (RGBA), 0 (grey, from red) at 8 or 16 bits.
inline Bytes Png(int w, int h, const Painter& paint, int colour_type, int depth = 8) {
  Bytes out;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  png_set_write_fn(
      png, &out,
      [](png_structp p, png_bytep data, png_size_t n) {
        auto* o = static_cast<Bytes*>(png_get_io_ptr(p));
        o->insert(o->end(), data, data + n);
      },
      nullptr);
  png_set_IHDR(png, info, w, h, depth, colour_type, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  const int channels = colour_type == 6 ? 4 : colour_type == 2 ? 3 : 1;
  const int bytes = depth / 8;
  std::vector<uint8_t> row(static_cast<size_t>(w) * channels * bytes);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const Colour c = paint(x, y);
      const uint8_t values[4] = {c.r, c.g, c.b, c.a};
      for (int k = 0; k < channels; ++k) {
        uint8_t* p = row.data() + (static_cast<size_t>(x) * channels + k) * bytes;
        for (int b = 0; b < bytes; ++b) p[b] = values[k];  // 16-bit: v * 257
      }
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return out;
}

// A real GIF through giflib: one frame of indices into a palette, with an optional transparent
// index.
inline Bytes Gif(int w, int h, const std::function<uint8_t(int, int)>& index,
                 const std::vector<Colour>& palette, int transparent = -1) {
  Bytes out;
  int err = 0;
  GifFileType* gif = EGifOpen(
      &out,
      [](GifFileType* g, const GifByteType* data, int n) {
        auto* o = static_cast<Bytes*>(g->UserData);
        o->insert(o->end(), data, data + n);
        return n;
      },
      &err);
  int size = 2;
  while (size < static_cast<int>(palette.size())) size *= 2;
  ColorMapObject* map = GifMakeMapObject(size, nullptr);
  for (size_t k = 0; k < palette.size(); ++k) {
    map->Colors[k] = {palette[k].r, palette[k].g, palette[k].b};
  }
  EGifSetGifVersion(gif, true);
  EGifPutScreenDesc(gif, w, h, 8, 0, map);
  if (transparent >= 0) {
    GraphicsControlBlock gcb{};
    gcb.TransparentColor = transparent;
    GifByteType ext[4];
    const size_t n = EGifGCBToExtension(&gcb, ext);
    EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
  }
  EGifPutImageDesc(gif, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<size_t>(w));
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) line[static_cast<size_t>(x)] = index(x, y);
    EGifPutLine(gif, line.data(), w);
  }
  EGifCloseFile(gif, &err);
  GifFreeMapObject(map);
  return out;
}

// A GIF header with a logical screen and a first image descriptor of their own sizes, followed
// by image data of palette index 0 (for at most 64 pixels; a decoder that checks sizes first
// never reads further): what a decoder sees before it allocates the frame.
inline Bytes GifHeaders(uint16_t screen_w, uint16_t screen_h, uint16_t frame_w, uint16_t frame_h) {
  Bytes out = ToBytes("GIF89a");
  Put16(out, screen_w, true);
  Put16(out, screen_h, true);
  out.insert(out.end(), {0x80, 0, 0});              // global palette of two entries
  out.insert(out.end(), {0, 0, 0, 255, 255, 255});  // black, white
  out.push_back(',');
  Put16(out, 0, true);
  Put16(out, 0, true);
  Put16(out, frame_w, true);
  Put16(out, frame_h, true);
  out.push_back(0);
  // 3-bit codes: a clear code (4) before every pixel keeps the code width from growing; 5 ends.
  std::vector<int> codes;
  const int pixels = std::min(64, int{frame_w} * int{frame_h});
  for (int k = 0; k < pixels; ++k) codes.insert(codes.end(), {4, 0});
  codes.push_back(5);
  Bytes data;
  uint32_t acc = 0;
  int bits = 0;
  for (const int code : codes) {
    acc |= static_cast<uint32_t>(code) << bits;
    bits += 3;
    while (bits >= 8) {
      data.push_back(static_cast<uint8_t>(acc));
      acc >>= 8;
      bits -= 8;
    }
  }
  if (bits > 0) data.push_back(static_cast<uint8_t>(acc));
  out.push_back(2);  // minimum code size
  out.push_back(static_cast<uint8_t>(data.size()));
  Append(out, data);
  out.insert(out.end(), {0, ';'});
  return out;
}

}  // namespace norvalet::session::testpictures

namespace norvalet::session {

// Pictures are pieced together from headers, segments and chunks.
inline Bytes operator+(Bytes a, const Bytes& b) {
  Append(a, b);
  return a;
}

}  // namespace norvalet::session
