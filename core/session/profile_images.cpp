// The image side of avatars and covers: normalising a chosen picture, the strict check of a
// profile image, its path and its atomic replacement.
#include "core/session/profile_images.h"

// jpeglib.h needs the size types of <cstdio> first.
// clang-format off
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <fcntl.h>
#include <fmt/format.h>
#include <png.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <string>
#include <system_error>
#include <variant>

#include "core/base/codec.h"
#include "core/keystore/file_util.h"
#include "core/paths/confined_folder.h"
#include "core/session/image_decode.h"
#include "core/session/image_metadata.h"
#include "core/session/system_error.h"

namespace norvalet::session {
namespace {

namespace fs = std::filesystem;

// Compared with the header's width times height before any pixel is decoded; 6400 by 5000 is
// exactly the limit and still passes.
constexpr int64_t kMaxSourcePixels = 32000000;
constexpr int kCoverQuality = 82;
// Progressive files with thousands of scans cost minutes to decode; the same limit as the
// attachment decoder's.
constexpr int kMaxJpegScans = 500;
// How much ReadProfileSource enlarges its buffer at a time when a file turns out longer than its
// reported size.
constexpr size_t kReadPiece = 64 * 1024;

// Reads a big-endian number; p must have four bytes. The bytes are widened before the shift, since
// a byte of 0x80 or more shifted by 24 as an int would run into the sign bit.
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

// ---- pixels as the resampling reads them ------------------------------------------------------

// One pixel's premultiplied colour and alpha: its 16-bit premultiplied value shifted right by 8.
struct Px {
  // Each value lies in 0 to 255; the wider type lets the box filter add up many pixels without
  // casts.
  uint32_t r, g, b, a;
};

struct PremultipliedPixels {
  const RgbaRaster& raster;
  Px At(int x, int y) const {
    const uint8_t* p = raster.At(x, y);
    return {p[0], p[1], p[2], p[3]};
  }
};

struct StraightPixels {
  const RgbaRaster& raster;
  Px At(int x, int y) const {
    const uint8_t* p = raster.At(x, y);
    // Multiplying by 0x101 spreads 0 to 255 over 0 to 65535, so that 255 becomes exactly 0xffff.
    const uint32_t a16 = p[3] * 0x101u;
    // Colour 200 at alpha 128 gives 51400 * 32896 / 65535 = 25800, and the shift makes it 100. The
    // largest product, 65535 squared, still fits 32 unsigned bits.
    auto channel = [a16](uint8_t c) { return (c * 0x101u * a16 / 0xffffu) >> 8; };
    return {channel(p[0]), channel(p[1]), channel(p[2]), p[3]};
  }
};

struct YcbcrPixels {
  YcbcrSampler sampler;
  Px At(int x, int y) const {
    const Rgb c = sampler.At(x, y);
    return {c.r, c.g, c.b, 255};
  }
};

struct GenericPixels {
  const GenericRaster& raster;
  Px At(int x, int y) const {
    const uint8_t* row = raster.pix.data() + static_cast<size_t>(y) * raster.stride;
    switch (raster.layout) {
      case GenericRaster::Layout::kNrgba16: {
        const uint8_t* q = row + static_cast<size_t>(x) * 8;
        // Samples are two bytes, high byte first, in the order r, g, b, a; k selects one of them.
        auto word = [q](int k) { return (uint32_t{q[2 * k]} << 8) | q[2 * k + 1]; };
        const uint32_t a = word(3);
        auto channel = [a](uint32_t c) { return (c * a / 0xffffu) >> 8; };
        return {channel(word(0)), channel(word(1)), channel(word(2)), a >> 8};
      }
      case GenericRaster::Layout::kPaletted8: {
        const uint8_t* q = raster.palette.data() + static_cast<size_t>(row[x]) * 4;
        const uint32_t a = q[3];
        // Alpha stays at eight bits here and the divisor is 0xff. As 0xffff is 0x101 * 0xff, this
        // equals the sum in StraightPixels: 200 at alpha 128 again gives 100.
        auto channel = [a](uint8_t c) { return (c * 0x101u * a / 0xffu) >> 8; };
        return {channel(q[0]), channel(q[1]), channel(q[2]), a};
      }
      default: {
        // Grey and CMYK are opaque: their colour over white is their colour.
        const Rgb c = GenericSampler(raster).At(x, y);
        return {c.r, c.g, c.b, 255};
      }
    }
  }
};

// Calls f with the reader of the image's layout, so that every pixel loop is compiled per layout.
template <class F>
auto WithPixels(const DecodedImage& image, F&& f) {
  // The return type is deduced, so f must return the same type for each reader. The readers refer
  // into image or were built from it, so f must not keep them after it returns.
  if (const auto* rgba = std::get_if<RgbaRaster>(&image)) {
    if (rgba->premultiplied) return f(PremultipliedPixels{*rgba}, rgba->width, rgba->height);
    return f(StraightPixels{*rgba}, rgba->width, rgba->height);
  }
  if (const auto* ycc = std::get_if<YcbcrRaster>(&image)) {
    return f(YcbcrPixels{YcbcrSampler(*ycc)}, ycc->width, ycc->height);
  }
  const auto& generic = std::get<GenericRaster>(image);
  return f(GenericPixels{generic}, generic.width, generic.height);
}

// The picture's colour with straight alpha, four bytes a pixel, for the PNG encoder. A raster
// read with straight alpha keeps its values exactly.
PixelBuffer StraightRgba(const DecodedImage& image) {
  if (const auto* rgba = std::get_if<RgbaRaster>(&image); rgba && !rgba->premultiplied) {
    // Rows are packed with no padding, which EncodePng relies on when it works out its row
    // pointers.
    PixelBuffer out(static_cast<size_t>(rgba->width) * rgba->height * 4);
    for (int y = 0; y < rgba->height; ++y) {
      std::memcpy(out.data() + static_cast<size_t>(y) * rgba->width * 4, rgba->At(0, y),
                  static_cast<size_t>(rgba->width) * 4);
    }
    return out;
  }
  // These two layouts also hold straight alpha. They are converted directly, because going through
  // Px would premultiply and divide again and lose precision.
  if (const auto* g = std::get_if<GenericRaster>(&image)) {
    if (g->layout == GenericRaster::Layout::kNrgba16 ||
        g->layout == GenericRaster::Layout::kPaletted8) {
      PixelBuffer out(static_cast<size_t>(g->width) * g->height * 4);
      for (int y = 0; y < g->height; ++y) {
        const uint8_t* row = g->pix.data() + static_cast<size_t>(y) * g->stride;
        for (int x = 0; x < g->width; ++x) {
          uint8_t* o = out.data() + (static_cast<size_t>(y) * g->width + x) * 4;
          if (g->layout == GenericRaster::Layout::kNrgba16) {
            // Takes the high byte of each 16-bit sample, so 0x80ff becomes 0x80.
            for (int k = 0; k < 4; ++k) o[k] = row[static_cast<size_t>(x) * 8 + 2 * k];
          } else {
            std::memcpy(o, g->palette.data() + static_cast<size_t>(row[x]) * 4, 4);
          }
        }
      }
      return out;
    }
  }
  return WithPixels(image, [](const auto& pixels, int w, int h) {
    PixelBuffer out(static_cast<size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y) {
      for (int x = 0; x < w; ++x) {
        const Px p = pixels.At(x, y);
        uint8_t* o = out.data() + (static_cast<size_t>(y) * w + x) * 4;
        // A fully transparent pixel has no colour to recover, and the division below would be by
        // zero.
        if (p.a == 0) {
          std::memset(o, 0, 4);
          continue;
        }
        // Undoes the premultiplication with rounding: 100 at alpha 128 gives (25500 + 64) / 128 =
        // 199. At alpha 255 the value comes back unchanged. The cap covers a colour larger than
        // its alpha, as 12 at alpha 10 would give 306.
        auto straight = [a = p.a](uint32_t c) {
          return static_cast<uint8_t>(std::min<uint32_t>(255, (c * 255 + a / 2) / a));
        };
        o[0] = straight(p.r);
        o[1] = straight(p.g);
        o[2] = straight(p.b);
        o[3] = static_cast<uint8_t>(p.a);
      }
    }
    return out;
  });
}

int Width(const DecodedImage& image) {
  return std::visit([](const auto& r) { return r.width; }, image);
}
int Height(const DecodedImage& image) {
  return std::visit([](const auto& r) { return r.height; }, image);
}

// ---- PNG encoding (libpng reports errors by longjmp; see image_decode.cpp) --------------------

struct PngWriter {
  png_structp png = nullptr;
  png_infop info = nullptr;
  Bytes out;
  std::string error;
  // Runs on each way out of EncodePng, also when the info struct could not be made, in which case
  // null is passed for it.
  ~PngWriter() {
    if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
  }
};

// libpng requires that an error handler does not return. The text is kept in the PngWriter, which
// lives in EncodePng's frame and so outlasts the jump.
void PngWriteError(png_structp png, png_const_charp message) {
  static_cast<PngWriter*>(png_get_error_ptr(png))->error = message != nullptr ? message : "";
  png_longjmp(png, 1);
}
// A warning does not stop the encoding, so its text is dropped.
void PngWriteWarning(png_structp, png_const_charp) {}
void PngWriteBytes(png_structp png, png_bytep data, png_size_t n) {
  auto* w = static_cast<PngWriter*>(png_get_io_ptr(png));
  w->out.insert(w->out.end(), data, data + n);
}

// Kept apart from EncodePng so that the jump skips no local object with a destructor; the writer
// and the row pointers belong to the caller. Do not add such locals here.
bool PngWriteAll(PngWriter* w, int width, int height, png_bytepp rows) {
  // Must come before the libpng calls below: an error in one of them returns here a second time
  // with a non-zero value.
  if (setjmp(png_jmpbuf(w->png))) return false;
  png_set_write_fn(w->png, w, PngWriteBytes, nullptr);
  png_set_IHDR(w->png, w->info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height),
               8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(w->png, w->info);
  png_write_image(w->png, rows);
  png_write_end(w->png, nullptr);
  return true;
}

Result<Bytes> EncodePng(int width, int height, PixelBuffer& straight_rgba) {
  PngWriter w;
  w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &w, PngWriteError, PngWriteWarning);
  if (w.png == nullptr) return Fail(Error("session: PNG 编码器初始化失败"));
  w.info = png_create_info_struct(w.png);
  if (w.info == nullptr) return Fail(Error("session: PNG 编码器初始化失败"));
  // The pointers refer into straight_rgba, which must hold width * height * 4 bytes and stay
  // unchanged until the writing is done.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    // The cast comes first so that the whole product is worked out in size_t and not in int.
    rows[static_cast<size_t>(y)] = straight_rgba.data() + static_cast<size_t>(y) * width * 4;
  }
  if (!PngWriteAll(&w, width, height, rows.data())) {
    return Fail(Error("session: PNG 编码失败: " + w.error));
  }
  // A member of a local is not moved implicitly, so without std::move the encoded bytes would be
  // copied.
  return std::move(w.out);
}

// ---- the strict JPEG decoder ------------------------------------------------------------------
// Our own source manager hands libjpeg the whole buffer once and refuses to refill it, so a
// truncated file fails instead of being padded, and what is left in the buffer after the end
// of the image is exactly the bytes the decoder did not consume.

struct StrictJpeg {
  // cinfo keeps pointers to err, src, progress and this object itself, so a StrictJpeg must not be
  // copied or moved once JpegOpen has run.
  jpeg_decompress_struct cinfo{};
  jpeg_error_mgr err{};
  jpeg_source_mgr src{};
  jpeg_progress_mgr progress{};
  // Set anew by each step below, because a jump buffer is no longer valid once the function that
  // called setjmp has returned.
  std::jmp_buf jump{};
  // Text of the failure. It belongs to the caller's object, so it can still be read after the
  // jump.
  std::string message;
  // Set once jpeg_create_decompress has returned; before that there is nothing for the destructor
  // to release.
  bool created = false;
  ~StrictJpeg() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
};

StrictJpeg* StateOf(j_common_ptr c) { return static_cast<StrictJpeg*>(c->client_data); }

// libjpeg expects this handler not to return; it jumps back into whichever step set the buffer
// last.
void JpegErrorExit(j_common_ptr c) {
  StrictJpeg* s = StateOf(c);
  // A refused refill or too many scans has already left its own text, which must win over the
  // library's current message.
  if (s->message.empty()) {
    char text[JMSG_LENGTH_MAX] = {};
    (*c->err->format_message)(c, text);
    s->message = text;
  }
  std::longjmp(s->jump, 1);
}

// A warning (corrupt data the library would paper over) fails the check as an error does.
void JpegEmitMessage(j_common_ptr c, int level) {
  // Warnings come with a negative level. Trace messages have level 0 or higher and are ignored.
  if (level < 0) JpegErrorExit(c);
}

void JpegNoop(j_decompress_ptr) {}
// Called when the decoder wants more than the buffer holds. The whole file was handed over at the
// start, so that means data is missing. The jump happens inside JpegErrorExit, and the return only
// satisfies the signature.
boolean JpegRefuseRefill(j_decompress_ptr c) {
  StateOf(reinterpret_cast<j_common_ptr>(c))->message = "JPEG 数据截断";
  JpegErrorExit(reinterpret_cast<j_common_ptr>(c));
  return FALSE;
}
void JpegSkip(j_decompress_ptr c, long n) {  // NOLINT(runtime/int): the library's type
  if (n <= 0) return;
  // Skipping past the end is truncation too: 100 bytes to skip with 40 left fails, while exactly
  // 40 leaves an empty buffer. The check also keeps the subtraction below from wrapping.
  if (static_cast<size_t>(n) > c->src->bytes_in_buffer) JpegRefuseRefill(c);
  c->src->next_input_byte += n;
  c->src->bytes_in_buffer -= static_cast<size_t>(n);
}
// Installed as the progress hook, which libjpeg calls repeatedly while it works, so a file is
// stopped during decoding as soon as it enters scan 501.
void JpegLimitScans(j_common_ptr c) {
  auto* d = reinterpret_cast<j_decompress_ptr>(c);
  if (d->input_scan_number > kMaxJpegScans) {
    StateOf(c)->message = fmt::format("JPEG 扫描次数超过 {}", kMaxJpegScans);
    JpegErrorExit(c);
  }
}

// Sets up the decoder and reads the header. The source points straight into data, so data must
// outlive s.
bool JpegOpen(StrictJpeg* s, ByteView data) {
  s->cinfo.err = jpeg_std_error(&s->err);
  s->err.error_exit = JpegErrorExit;
  s->err.emit_message = JpegEmitMessage;
  // Set before the decompressor is created, since an error there already needs it. Creation clears
  // the rest of cinfo but keeps err and client_data, which is why src and progress are attached
  // afterwards.
  s->cinfo.client_data = s;
  if (setjmp(s->jump)) return false;
  jpeg_create_decompress(&s->cinfo);
  s->created = true;
  s->src.init_source = JpegNoop;
  s->src.fill_input_buffer = JpegRefuseRefill;
  s->src.skip_input_data = JpegSkip;
  s->src.resync_to_restart = jpeg_resync_to_restart;
  s->src.term_source = JpegNoop;
  s->src.next_input_byte = data.data();
  s->src.bytes_in_buffer = data.size();
  s->cinfo.src = &s->src;
  s->progress.progress_monitor = JpegLimitScans;
  s->cinfo.progress = &s->progress;
  // TRUE demands an image, so a stream that holds just tables is an error.
  jpeg_read_header(&s->cinfo, TRUE);
  return true;
}

bool JpegStart(StrictJpeg* s) {
  if (setjmp(s->jump)) return false;
  // Has to be set between reading the header and starting: the header read picks a default, and
  // the start fixes the output format. This one yields four bytes a pixel, as RgbaRaster stores
  // them.
  s->cinfo.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&s->cinfo);
  return true;
}

bool JpegRead(StrictJpeg* s, RgbaRaster* out) {
  if (setjmp(s->jump)) return false;
  // jpeg_read_scanlines advances output_scanline itself. Rows go directly into out, which must
  // have the size of the image.
  while (s->cinfo.output_scanline < s->cinfo.output_height) {
    JSAMPROW row = out->At(0, static_cast<int>(s->cinfo.output_scanline));
    jpeg_read_scanlines(&s->cinfo, &row, 1);
  }
  // Reads on to the end-of-image marker. Without it, bytes that belong to the image could still be
  // in the buffer and would be counted as unread.
  jpeg_finish_decompress(&s->cinfo);
  return true;
}

// The decoded cover and how many bytes of data the decoder left unread.
struct StrictDecode {
  RgbaRaster raster;
  size_t unread = 0;
};

// Opens, checks the size, starts and reads, in that order; each step depends on the state the
// previous one left in s. A failure at any point drops the raster, so no partly decoded picture is
// returned.
Result<StrictDecode> DecodeJpegStrictly(ByteView data) {
  StrictJpeg s;
  auto failed = [&s] { return Fail(Error("session: JPEG 解码失败: " + s.message)); };
  if (!JpegOpen(&s, data)) return failed();
  const JDIMENSION w = s.cinfo.image_width;
  const JDIMENSION h = s.cinfo.image_height;
  // Checked before the raster is allocated, so the header's numbers cannot ask for more than a
  // cover's size.
  if (w == 0 || h == 0 || std::max(w, h) > static_cast<JDIMENSION>(kMaxCoverSide)) {
    return Fail(kErrCoverShape);
  }
  if (!JpegStart(&s)) return failed();
  // JpegRead writes rows straight into a raster of four bytes a pixel; any other count would not
  // match its rows.
  if (s.cinfo.output_components != 4) return Fail(Error("session: JPEG 输出通道数不符"));
  StrictDecode out;
  // The pixels may start undefined, because JpegRead either writes each row or reports failure.
  out.raster = RgbaRaster::MakeUnfilled(static_cast<int>(w), static_cast<int>(h));
  if (!JpegRead(&s, &out.raster)) return failed();
  // Valid only after JpegRead has finished the image; what remains now lies behind its end marker.
  out.unread = s.src.bytes_in_buffer;
  return out;
}

// Walks the chunk list without decoding. It expects a PNG whose header has been read, as the walk
// begins after the 8-byte signature and left would wrap on shorter data.
Status CheckAvatarChunks(ByteView data) {
  size_t p = 8;
  for (;;) {
    const size_t left = data.size() - p;
    // A chunk takes at least 12 bytes: four each for length, type and checksum.
    if (left < 12) return Fail(kErrPngTruncated);
    const uint32_t length = Be32(data.data() + p);
    // The 12 is taken from left, known to be large enough, instead of being added to the file's
    // own number. Past this check the chunk lies wholly inside data, so p never passes its end.
    if (length > left - 12) return Fail(kErrPngChunkLength);
    const std::string_view type(reinterpret_cast<const char*>(data.data() + p + 4), 4);
    // These three chunk types make a PNG animated; an avatar must be a still picture.
    if (type == "acTL" || type == "fcTL" || type == "fdAT") return Fail(kErrAvatarAnimated);
    if (type == "IEND") {
      // The end chunk must finish on the last byte: an empty one at offset 100 needs a file of
      // exactly 112 bytes.
      if (p + length + 12 != data.size()) return Fail(kErrPngTrailing);
      return Ok();
    }
    p += length + 12;
  }
}

// The header of a chosen picture, refused with the kind's own texts.
Result<ImageHeader> SourceHeader(ByteView data, const ErrorKind& bad_type,
                                 const ErrorKind& bad_size) {
  ByteReader reader(data);
  auto header = ReadImageHeader(reader);
  // An unreadable header and a format other than PNG or JPEG give the same error, so the reader's
  // own reason is not passed on.
  if (!header || (header->format != "png" && header->format != "jpeg")) return Fail(bad_type);
  if (header->width <= 0 || header->height <= 0 ||
      header->width * header->height > kMaxSourcePixels) {
    return Fail(bad_size);
  }
  return *header;
}

// Creates dir and its missing parents, each 0700.
Status MakePrivateFolders(const fs::path& dir) {
  std::error_code ec;
  // The recursion stops at the first folder that exists, or at the empty parent of a relative
  // path. Folders that already exist keep their mode.
  if (dir.empty() || fs::is_directory(dir, ec)) return Ok();
  RETURN_IF_ERROR(MakePrivateFolders(dir.parent_path()));
  // Someone else may create the folder between the check above and this call, so EEXIST is no
  // failure.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) {
    return Fail(SystemError(fmt::format("创建目录 {}", dir.string()), errno));
  }
  return Ok();
}

}  // namespace

// ProfilePath builds the kind into a file name, so nothing but these two values may pass.
bool IsProfileKind(std::string_view kind) {
  return kind == kProfileAvatar || kind == kProfileCover;
}

Result<Bytes> ReadProfileSource(const std::filesystem::path& path, int64_t limit) {
  // Without O_NONBLOCK, opening a named pipe would wait for a writer. Reading a regular file is
  // not affected.
  paths::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd.ok()) return Fail(SystemError(fmt::format("打开 {}", path.string()), errno));
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return Fail(SystemError("读取资料图文件信息", errno));
  // Type and size come from the open descriptor, so they describe the very file that is read
  // below, even if the path is replaced meanwhile.
  if (!S_ISREG(st.st_mode) || st.st_size <= 0 || st.st_size > limit) {
    return Fail(kErrProfileSource);
  }
  // One byte more than reported: for an unchanged file the last read has room left and returns 0,
  // so the buffer does not have to grow.
  Bytes out(static_cast<size_t>(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    // A full buffer means the file is longer than it was at fstat.
    if (got == out.size()) {
      if (static_cast<int64_t>(got) > limit) return Fail(kErrProfileSourceGrew);
      // Stops at limit + 1, as one byte too many is enough to refuse the file. With a limit of
      // 100000 and a reported size of 1000, the buffer goes from 1001 to 66537 to 100001. The
      // check above makes sure that each resize really enlarges it.
      out.resize(std::min<size_t>(out.size() + kReadPiece, static_cast<size_t>(limit) + 1));
    }
    const ssize_t n = ::read(fd.get(), out.data() + got, out.size() - got);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(SystemError("读取资料图文件", errno));
    }
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  if (static_cast<int64_t>(got) > limit) return Fail(kErrProfileSourceGrew);
  // Cuts off the spare room; a file that shrank meanwhile yields just what was read.
  out.resize(got);
  return out;
}

// Cuts the centred square out of the picture and averages blocks of a by a pixels, which takes off
// most of the excess size before ResizeAvatar interpolates. Averaging premultiplied values keeps
// the colour of transparent pixels from showing at edges.
RgbaRaster AvatarSquare(const DecodedImage& image) {
  return WithPixels(image, [](const auto& pixels, int w, int h) {
    const int s = std::min(w, h);
    // The division rounds down, so an odd spare column goes to the right: a width of 101 and a
    // height of 100 give x0 = 0.
    const int x0 = (w - s) / 2;
    const int y0 = (h - s) / 2;
    // A square smaller than kAvatarSide gives 0 here; raised to 1, it is copied pixel for pixel
    // and enlarged later.
    const int a = std::max(1, s / kAvatarSide);
    // Rounds up so that no edge pixels are lost: with s = 1000 and a = 3 there are 334 blocks, and
    // the last is one pixel wide.
    const int b = (s + a - 1) / a;
    RgbaRaster out = RgbaRaster::MakeUnfilled(b, b);
    for (int y = 0; y < b; ++y) {
      const int row_end = std::min(s, a * (y + 1));
      for (int x = 0; x < b; ++x) {
        const int col_end = std::min(s, a * (x + 1));
        uint32_t r = 0, g = 0, bl = 0, al = 0;
        for (int sy = a * y; sy < row_end; ++sy) {
          for (int sx = a * x; sx < col_end; ++sx) {
            const Px p = pixels.At(x0 + sx, y0 + sy);
            r += p.r;
            g += p.g;
            bl += p.b;
            al += p.a;
          }
        }
        // Counts the pixels really added. Blocks at the right and bottom edge may be smaller than
        // a by a and would come out too dark with a fixed divisor.
        const uint32_t n = static_cast<uint32_t>(row_end - a * y) * (col_end - a * x);
        uint8_t* o = out.At(x, y);
        // Adding half of n rounds to the nearest value: a sum of 10 over 4 pixels gives 3.
        o[0] = static_cast<uint8_t>((r + n / 2) / n);
        o[1] = static_cast<uint8_t>((g + n / 2) / n);
        o[2] = static_cast<uint8_t>((bl + n / 2) / n);
        o[3] = static_cast<uint8_t>((al + n / 2) / n);
      }
    }
    return out;
  });
}

RgbaRaster ResizeAvatar(const DecodedImage& image, int64_t orientation) {
  // The reduced picture is square, so an orientation that swaps the axes cannot change its shape.
  const RgbaRaster reduced = AvatarSquare(image);
  // A single pixel with alpha below 255 is enough to choose the interpolation that carries alpha;
  // a fully opaque picture takes the one that works on colour alone.
  bool opaque = true;
  for (int y = 0; y < reduced.height && opaque; ++y) {
    for (int x = 0; x < reduced.width; ++x) {
      if (reduced.At(x, y)[3] != 255) {
        opaque = false;
        break;
      }
    }
  }
  if (opaque) return BilinearOriented(RgbaSampler(reduced), kAvatarSide, kAvatarSide, orientation);
  return BilinearOrientedRgba(reduced, kAvatarSide, kAvatarSide, orientation);
}

Result<Bytes> NormalizeAvatar(ByteView data) {
  // Type and pixel count are settled from the header before the costly decoding starts.
  ASSIGN_OR_RETURN(ImageHeader header, SourceHeader(data, kErrAvatarType, kErrAvatarSize));
  ASSIGN_OR_RETURN(DecodedImage decoded, DecodeImage(data));
  int w = Width(decoded);
  int h = Height(decoded);
  PixelBuffer straight;
  // A PNG of the right size keeps its pixel values and is not resampled. It is still encoded
  // again, and as EncodePng writes just header, pixels and end, extra chunks of the source do not
  // carry over.
  if (header.format == "png" && w == kAvatarSide && h == kAvatarSide) {
    straight = StraightRgba(decoded);
  } else {
    // In EXIF, 1 means upright; another value can only come from a JPEG here.
    int64_t orientation = 1;
    if (header.format == "jpeg") {
      ByteReader reader(data);
      orientation = ReadJpegExif(reader).orientation;
    }
    const RgbaRaster avatar = ResizeAvatar(decoded, orientation);
    // From here on the sizes must be the avatar's, since EncodePng derives its row pointers from
    // them.
    w = avatar.width;
    h = avatar.height;
    straight = StraightRgba(DecodedImage(avatar));
  }
  ASSIGN_OR_RETURN(Bytes png, EncodePng(w, h, straight));
  // Puts the result through the same strict check as any stored avatar, which includes the byte
  // limit, so a picture that compresses badly can still fail here.
  RETURN_IF_ERROR(DecodeProfileImage(png, kProfileAvatar));
  return png;
}

Result<Bytes> PrepareCover(ByteView data) {
  // Checks the header, decodes, shrinks by picking the nearest source pixel at or before each
  // position, and encodes as JPEG.
  ASSIGN_OR_RETURN(ImageHeader header, SourceHeader(data, kErrCoverType, kErrCoverSize));
  (void)header;  // the decoder goes by content; the header only had to pass
  ASSIGN_OR_RETURN(DecodedImage decoded, DecodeImage(data));
  const RgbaRaster cover = WithPixels(decoded, [](const auto& pixels, int w, int h) {
    const int m = std::max(w, h);
    int nw = w;
    int nh = h;
    if (m > kMaxCoverSide) {
      // The longer side becomes exactly kMaxCoverSide and the other shrinks in proportion, rounded
      // down. A strip one pixel high would get height 0 without the lower bound. The products are
      // formed in 64 bits.
      nw = std::max<int>(1, static_cast<int>(int64_t{w} * kMaxCoverSide / m));
      nh = std::max<int>(1, static_cast<int>(int64_t{h} * kMaxCoverSide / m));
    }
    RgbaRaster out = RgbaRaster::MakeUnfilled(nw, nh);
    for (int y = 0; y < nh; ++y) {
      // As y is at most nh - 1, sy stays below h. With h = 3000 and nh = 1500, row 1 reads source
      // row 2; without shrinking, each row reads itself.
      const int sy = static_cast<int>(int64_t{h} * y / nh);
      for (int x = 0; x < nw; ++x) {
        const Px p = pixels.At(static_cast<int>(int64_t{w} * x / nw), sy);
        uint8_t* o = out.At(x, y);
        o[0] = static_cast<uint8_t>(p.r);
        o[1] = static_cast<uint8_t>(p.g);
        o[2] = static_cast<uint8_t>(p.b);
        o[3] = static_cast<uint8_t>(p.a);
      }
    }
    return out;
  });
  // The encoder takes the premultiplied colour and drops alpha: transparency comes out black.
  return EncodeJpeg(cover, kCoverQuality);
}

Result<DecodedImage> DecodeProfileImage(ByteView data, std::string_view kind) {
  // Size and kind are checked before the data is parsed at all.
  if (data.empty() || static_cast<int64_t>(data.size()) > kMaxProfileImageBytes ||
      !IsProfileKind(kind)) {
    return Fail(kErrProfileImage);
  }
  ByteReader reader(data);
  ASSIGN_OR_RETURN(ImageHeader header, ReadImageHeader(reader));
  if (kind == kProfileCover) {
    if (header.format != "jpeg" || header.width <= 0 || header.height <= 0 ||
        std::max(header.width, header.height) > kMaxCoverSide) {
      return Fail(kErrCoverShape);
    }
    ASSIGN_OR_RETURN(StrictDecode decoded, DecodeJpegStrictly(data));
    // Bytes behind the end of the picture are refused, so a cover file holds one JPEG and nothing
    // after it.
    if (decoded.unread != 0) return Fail(kErrJpegTrailing);
    return DecodedImage(std::move(decoded.raster));
  }
  // An avatar must have exactly the side NormalizeAvatar produces, unlike a cover, which merely
  // has an upper bound.
  if (header.format != "png" || header.width != kAvatarSide || header.height != kAvatarSide) {
    return Fail(kErrAvatarShape);
  }
  // Runs before decoding, so an animated, truncated or extended PNG is refused without its pixels
  // being unpacked.
  RETURN_IF_ERROR(CheckAvatarChunks(data));
  return DecodeImage(data);
}

Result<std::filesystem::path> ProfilePath(const std::filesystem::path& root, std::string_view kind,
                                          const ID16& user_id) {
  // The kind becomes part of the file name, so an unknown one must fail before the path is put
  // together.
  if (!IsProfileKind(kind)) return Fail(kErrProfileKind);
  const std::string_view ext = kind == kProfileAvatar ? ".png" : ".jpg";
  // The user ID goes in as hex, which contains no path separators. Making root absolute keeps the
  // result valid if the working directory changes later.
  return fs::absolute(root) / "profiles" / fmt::format("{}-{}{}", HexEncode(user_id), kind, ext);
}

const ProfileFileOps& ProfileFileOps::System() {
  // A function-local static is built once, on first use, even with several threads. Passing
  // another table to WriteProfileAtomic replaces these three calls.
  static const ProfileFileOps ops{
      .write = [](int fd, const void* data, size_t n) { return ::write(fd, data, n); },
      .fsync = [](int fd) { return ::fsync(fd); },
      .rename = [](const char* from, const char* to) { return ::rename(from, to); },
  };
  return ops;
}

Status WriteProfileAtomic(const std::filesystem::path& path, ByteView data,
                          const ProfileFileOps& ops) {
  // The temporary file goes into the target's own folder, because rename cannot cross file
  // systems.
  const fs::path dir = path.parent_path();
  RETURN_IF_ERROR(MakePrivateFolders(dir));
  // mkostemp overwrites the six X in place, so the template has to be a writable buffer;
  // afterwards tmp holds the real name.
  std::string tmp = (dir / ".profile-XXXXXX").string();
  // mkostemp creates the name exclusively, owner read and write only.
  const int fd = ::mkostemp(tmp.data(), O_CLOEXEC);
  if (fd < 0) return Fail(SystemError("创建资料图临时文件", errno));

  // Collects failures instead of returning at once, so that the descriptor is still closed and the
  // temporary file removed.
  std::vector<Error> errors;
  for (size_t done = 0; done < data.size();) {
    const ssize_t n = ops.write(fd, data.data() + done, data.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      errors.push_back(SystemError("写入资料图临时文件", errno));
      break;
    }
    // A write may take fewer bytes than asked, so the loop goes on from where it stopped.
    done += static_cast<size_t>(n);
  }
  // The data must reach the disk before the rename, or a power failure could leave the final name
  // on an incomplete file.
  if (errors.empty() && ops.fsync(fd) != 0) errors.push_back(SystemError("同步资料图", errno));
  // Runs after a failed write or sync as well, so the descriptor is not leaked; its own error is
  // added to the list and also prevents the rename.
  if (::close(fd) != 0) errors.push_back(SystemError("关闭资料图临时文件", errno));
  // Replaces the old image in one step: a reader finds either the old file or the complete new
  // one. If it fails, the old image stays and control falls through to the clean-up.
  if (errors.empty() && ops.rename(tmp.c_str(), path.c_str()) != 0) {
    errors.push_back(SystemError("替换资料图", errno));
  } else if (errors.empty()) {
    // Without this the new file may be lost on power failure even though the write succeeded.
    if (Status synced = keystore::detail::SyncDir(dir); !synced) {
      // At this point the new image is already in place under its final name, so this error does
      // not mean that the old one is still there.
      return Fail(Wrap("同步资料图目录", synced.error()));
    }
    return Ok();
  }
  ::unlink(tmp.c_str());
  // A single error is returned as it is, which keeps its own kind; several are joined into one.
  return Fail(errors.size() == 1 ? errors.front() : JoinLines(errors));
}

}  // namespace norvalet::session
