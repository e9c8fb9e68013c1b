/*
 * Turns the bytes of a JPEG, PNG or GIF into a raster, and a raster into JPEG bytes.
 * DecodeForTiering takes a process-wide lock, reads the file into one bounded buffer and picks the
 * decoder; each decoder checks the size its own header declares before it allocates pixels.
 * Rasters stay close to what the libraries deliver, such as YCbCr planes, CMYK, palette indices or
 * 16-bit samples, and are brought to RGBA later by the resampler. Library handles are released by
 * destructors, so the early returns for errors need no cleanup of their own.
 */
#include "core/session/image_decode.h"

#include <fcntl.h>
#include <gif_lib.h>
#include <png.h>
#include <sys/stat.h>
#include <turbojpeg.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <csetjmp>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "core/session/image_metadata.h"

namespace norvalet::session {

namespace {

constexpr size_t kReadChunk = 256 * 1024;

// The decoders' own headers decide what is allocated; each passes through here first.
Status CheckDecodeSize(std::string_view format, int64_t width, int64_t height) {
  if (width <= 0 || height <= 0) {
    return Fail(Error(fmt::format("session: {} 解码尺寸无效", format)));
  }
  // The 64-bit product cannot overflow, as each side comes from a 32-bit field. For example,
  // 8001×5000 gives 40,005,000 and is refused.
  if (width * height > kMaxTieringPixels) {
    return Fail(Error(fmt::format("session: {} 解码尺寸 {}×{} 超过 {} 像素", format, width, height,
                                  kMaxTieringPixels)));
  }
  return Ok();
}

// ---- JPEG (TurboJPEG) ----

struct TjHandle {
  tjhandle h;
  explicit TjHandle(tjhandle handle) : h(handle) {}
  ~TjHandle() {
    if (h != nullptr) tjDestroy(h);
  }
  // The handle has one owner; a copy would destroy it a second time.
  TjHandle(const TjHandle&) = delete;
  TjHandle& operator=(const TjHandle&) = delete;
};

// The text belongs to the handle, so it has to be fetched while the handle still exists.
Error TjError(std::string_view what, tjhandle h) {
  return Error(fmt::format("session: JPEG {}: {}", what, tjGetErrorStr2(h)));
}

// Progressive files with thousands of scans cost minutes under the one decode slot; the limit
// refuses them as the library advises for untrusted input.
constexpr int kJpegDecodeFlags = TJFLAG_LIMITSCANS;

Result<DecodedImage> DecodeJpeg(ByteView data) {
  TjHandle tj(tjInitDecompress());
  if (tj.h == nullptr) return Fail(Error("session: JPEG 解码器初始化失败"));
  int width = 0, height = 0, subsamp = 0, colorspace = 0;
  // Reads the header alone, so the size is known and checked before any pixel buffer exists.
  if (tjDecompressHeader3(tj.h, data.data(), data.size(), &width, &height, &subsamp,
                          &colorspace) != 0) {
    return Fail(TjError("头部无效", tj.h));
  }
  RETURN_IF_ERROR(CheckDecodeSize("JPEG", width, height));

  // YCbCr and grey stay in planes, without a colour conversion here. The range check on subsamp
  // protects the table lookups below, since the library can report a value outside the tables for
  // sampling it does not recognise.
  if ((colorspace == TJCS_YCbCr || colorspace == TJCS_GRAY) && subsamp >= 0 &&
      subsamp < TJ_NUMSAMP) {
    YcbcrRaster out;
    out.width = width;
    out.height = height;
    const bool grey = subsamp == TJSAMP_GRAY;
    // The MCU size over 8 says how many luma samples share one chroma sample: 4:2:0 has 16×16
    // units and gives 2 and 2, 4:1:1 has 32×8 and gives 4 and 1.
    out.h_sub = grey ? 1 : tjMCUWidth[subsamp] / 8;
    out.v_sub = grey ? 1 : tjMCUHeight[subsamp] / 8;
    // The plane can be wider than the picture, as it is rounded up to the sampling factor: at
    // 4:2:0 a width of 15 gives 16 luma and 8 chroma samples. Readers must step by the stride and
    // stop at the width.
    out.y_stride = tjPlaneWidth(0, width, subsamp);
    out.y.resize(static_cast<size_t>(out.y_stride) * tjPlaneHeight(0, height, subsamp));
    std::array<unsigned char*, 3> planes = {out.y.data(), nullptr, nullptr};
    std::array<int, 3> strides = {out.y_stride, 0, 0};
    // A grey picture has no chroma, so cb and cr stay empty and their plane pointers null.
    if (!grey) {
      out.c_stride = tjPlaneWidth(1, width, subsamp);
      const size_t c_size = static_cast<size_t>(out.c_stride) * tjPlaneHeight(1, height, subsamp);
      out.cb.resize(c_size);
      out.cr.resize(c_size);
      planes[1] = out.cb.data();
      planes[2] = out.cr.data();
      strides[1] = strides[2] = out.c_stride;
    }
    if (tjDecompressToYUVPlanes(tj.h, data.data(), data.size(), planes.data(), width,
                                strides.data(), height, kJpegDecodeFlags) != 0) {
      return Fail(TjError("解码失败", tj.h));
    }
    return DecodedImage(std::move(out));
  }

  if (colorspace == TJCS_CMYK || colorspace == TJCS_YCCK) {
    GenericRaster out;
    out.layout = GenericRaster::Layout::kCmyk8;
    out.width = width;
    out.height = height;
    // Fits an int, because the size check caps the width at 40,000,000.
    out.stride = width * 4;
    out.pix.resize(static_cast<size_t>(out.stride) * height);
    if (tjDecompress2(tj.h, data.data(), data.size(), out.pix.data(), width, out.stride, height,
                      TJPF_CMYK, kJpegDecodeFlags) != 0) {
      return Fail(TjError("解码失败", tj.h));
    }
    // CMYK JPEGs are written the Adobe way, with inverted ink values; the raster keeps ink.
    for (uint8_t& v : out.pix) v = static_cast<uint8_t>(255 - v);
    return DecodedImage(std::move(out));
  }

  // What is left, such as RGB files or unrecognised sampling, is converted to RGBA by the library.
  // The buffer starts unfilled because decoding writes it, and on failure it is dropped.
  RgbaRaster out = RgbaRaster::MakeUnfilled(width, height);
  if (tjDecompress2(tj.h, data.data(), data.size(), out.pix.data(), width, out.stride, height,
                    TJPF_RGBA, kJpegDecodeFlags) != 0) {
    return Fail(TjError("解码失败", tj.h));
  }
  return DecodedImage(std::move(out));
}

// ---- PNG (libpng) ----
// libpng reports errors by longjmp, so each step that can fail runs in a function of its own
// whose frame holds nothing with a destructor; the state lives in PngState.

struct PngState {
  // A view, so the caller's bytes must outlive the state.
  ByteView data;
  size_t pos = 0;
  png_structp png = nullptr;
  png_infop info = nullptr;
  std::string error;
  png_uint_32 width = 0;
  png_uint_32 height = 0;
  int bit_depth = 0;
  int colour_type = 0;
  bool has_trns = false;
  size_t row_bytes = 0;
  ~PngState() {
    // Runs when DecodePng returns, also after libpng has jumped out of a step, since the state
    // lives in a frame the jump does not skip. It copes with an info struct that was not created.
    if (png != nullptr) png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr);
  }
};

void PngOnError(png_structp png, png_const_charp message) {
  auto* state = static_cast<PngState*>(png_get_error_ptr(png));
  // Kept before the jump, because DecodePng needs the message once the failed step has returned
  // false.
  state->error = message != nullptr ? message : "";
  png_longjmp(png, 1);
}

// Replaces libpng's default handler, which prints to stderr; decoding goes on after a warning.
void PngOnWarning(png_structp, png_const_charp) {}

void PngRead(png_structp png, png_bytep out, png_size_t length) {
  auto* state = static_cast<PngState*>(png_get_io_ptr(png));
  // libpng expects the full length or an error. Comparing with the bytes left, instead of adding
  // length to pos, cannot overflow, and pos stays within the data.
  if (length > state->data.size() - state->pos) png_error(png, "unexpected end of file");
  std::memcpy(out, state->data.data() + state->pos, length);
  state->pos += length;
}

bool PngReadHeader(PngState* s) {
  // A jump is valid only while the function that called setjmp is still running, so each step sets
  // its own target before it calls into libpng.
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_set_read_fn(s->png, s, PngRead);
  png_read_info(s->png, s->info);
  int interlace = 0;
  png_get_IHDR(s->png, s->info, &s->width, &s->height, &s->bit_depth, &s->colour_type, &interlace,
               nullptr, nullptr);
  // png_read_info stops at the first IDAT, so this sees a tRNS chunk that comes before the picture
  // data.
  s->has_trns = png_get_valid(s->png, s->info, PNG_INFO_tRNS) != 0;
  return true;
}

// Sets the transforms for the layout chosen and reads the resulting row size.
bool PngPrepare(PngState* s, GenericRaster::Layout* generic, bool* straight_rgba) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  const bool alpha = (s->colour_type & PNG_COLOR_MASK_ALPHA) != 0 || s->has_trns;
  if (s->bit_depth == 16) {
    // Expanding turns a tRNS colour into an alpha channel. Where there is no alpha, an opaque one
    // is added, so each pixel has four 16-bit samples.
    png_set_expand(s->png);
    png_set_gray_to_rgb(s->png);
    if (!alpha) png_set_add_alpha(s->png, 0xffff, PNG_FILLER_AFTER);
    *generic = GenericRaster::Layout::kNrgba16;
  } else if (s->colour_type == PNG_COLOR_TYPE_GRAY && !s->has_trns) {
    // Widens 1, 2 and 4-bit samples to the full byte range: a 1-bit value of 1 becomes 255.
    png_set_expand_gray_1_2_4_to_8(s->png);
    *generic = GenericRaster::Layout::kGrey8;
  } else {
    // Palettes become RGB, narrow grey becomes bytes and tRNS becomes alpha. With the opaque
    // filler the output is four bytes a pixel. Without alpha the raster need not be marked
    // straight, since opaque colours are the same premultiplied or not.
    png_set_expand(s->png);
    png_set_gray_to_rgb(s->png);
    if (!alpha) png_set_add_alpha(s->png, 0xff, PNG_FILLER_AFTER);
    *straight_rgba = alpha;
  }
  png_set_interlace_handling(s->png);
  // Has to follow the transforms: the row size read next is then that of the output, not of the
  // file.
  png_read_update_info(s->png, s->info);
  s->row_bytes = png_get_rowbytes(s->png, s->info);
  return true;
}

bool PngReadRows(PngState* s, png_bytepp rows) {
  if (setjmp(png_jmpbuf(s->png))) return false;
  png_read_image(s->png, rows);
  return true;
}

Result<DecodedImage> DecodePng(ByteView data) {
  PngState s;
  s.data = data;
  s.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &s, PngOnError, PngOnWarning);
  if (s.png == nullptr) return Fail(Error("session: PNG 解码器初始化失败"));
  s.info = png_create_info_struct(s.png);
  if (s.info == nullptr) return Fail(Error("session: PNG 解码器初始化失败"));
  if (!PngReadHeader(&s)) return Fail(Error("session: PNG 头部无效: " + s.error));
  RETURN_IF_ERROR(CheckDecodeSize("PNG", s.width, s.height));

  GenericRaster::Layout generic = GenericRaster::Layout::kGrey8;
  bool straight = false;
  // Must match the branches of PngPrepare that choose a generic layout, because the pixel size and
  // the kind of raster below both depend on it.
  const bool is_generic = s.bit_depth == 16 || (s.colour_type == PNG_COLOR_TYPE_GRAY && !s.has_trns);
  if (!PngPrepare(&s, &generic, &straight)) return Fail(Error("session: PNG 解码失败: " + s.error));
  const int width = static_cast<int>(s.width);
  const int height = static_cast<int>(s.height);
  const size_t pixel_bytes = !is_generic                                   ? 4
                             : generic == GenericRaster::Layout::kNrgba16 ? 8
                                                                          : 1;
  // libpng fills row_bytes for each row, so a mismatch with the buffer would write past the row. A
  // picture 5 wide gives 40 bytes in 16-bit, 20 in RGBA and 5 in grey.
  if (s.row_bytes != pixel_bytes * s.width) return Fail(Error("session: PNG 行宽不符"));

  // The row pointers live here and not in PngReadRows, whose frame may be left by a jump.
  std::vector<png_bytep> rows(static_cast<size_t>(height));
  // Shared by both kinds of raster: it points the rows into the given buffer, and one call fills
  // them all, interlaced files included.
  auto read = [&](uint8_t* pix, size_t stride) -> Status {
    for (int y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = pix + stride * y;
    if (!PngReadRows(&s, rows.data())) return Fail(Error("session: PNG 解码失败: " + s.error));
    return Ok();
  };
  if (is_generic) {
    GenericRaster out;
    out.layout = generic;
    out.width = width;
    out.height = height;
    out.stride = static_cast<int>(s.row_bytes);
    out.pix.resize(s.row_bytes * s.height);
    RETURN_IF_ERROR(read(out.pix.data(), s.row_bytes));
    return DecodedImage(std::move(out));
  }
  RgbaRaster out = RgbaRaster::MakeUnfilled(width, height, /*premultiplied=*/!straight);
  RETURN_IF_ERROR(read(out.pix.data(), static_cast<size_t>(out.stride)));
  return DecodedImage(std::move(out));
}

// ---- GIF (giflib), first frame only ----

struct GifInput {
  ByteView data;
  size_t pos = 0;
};

int GifRead(GifFileType* gif, GifByteType* out, int length) {
  auto* in = static_cast<GifInput*>(gif->UserData);
  // A negative length counts as 0, and near the end fewer bytes are returned than asked for, which
  // giflib treats as a failed read.
  const size_t n = std::min(static_cast<size_t>(std::max(length, 0)), in->data.size() - in->pos);
  std::memcpy(out, in->data.data() + in->pos, n);
  in->pos += n;
  return static_cast<int>(n);
}

struct GifCloser {
  void operator()(GifFileType* gif) const {
    int ignored = 0;
    // The error code is ignored, because the outcome of the decode is settled by then.
    DGifCloseFile(gif, &ignored);
  }
};

Error GifError(std::string_view what, int code) {
  // giflib returns null for a code it does not know, which formatting could not handle.
  const char* text = GifErrorString(code);
  return Error(fmt::format("session: GIF {}: {}", what, text != nullptr ? text : "?"));
}

Result<DecodedImage> DecodeGif(ByteView data) {
  GifInput input{data};
  int err = 0;
  std::unique_ptr<GifFileType, GifCloser> gif(DGifOpen(&input, GifRead, &err));
  if (!gif) return Fail(GifError("头部无效", err));
  // Kept across records, because the graphics control extension comes before the frame it applies
  // to. If there are several, the last one ahead of the frame counts.
  int transparent = NO_TRANSPARENT_COLOR;
  for (;;) {
    GifRecordType record = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) return Fail(GifError("解码失败", gif->Error));
    if (record == TERMINATE_RECORD_TYPE) return Fail(Error("session: GIF 没有图像"));
    if (record == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif.get(), &code, &ext) != GIF_OK) {
        return Fail(GifError("解码失败", gif->Error));
      }
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr) {
        GraphicsControlBlock gcb;
        // The first byte of an extension block is its length, so the data starts one byte later.
        if (DGifExtensionToGCB(ext[0], ext + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
      }
      // The remaining sub-blocks have to be read up to the null that ends them, or the next record
      // type would be taken from the middle of the extension.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif.get(), &ext) != GIF_OK) {
          return Fail(GifError("解码失败", gif->Error));
        }
      }
      continue;
    }
    if (record != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageDesc(gif.get()) != GIF_OK) return Fail(GifError("解码失败", gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's own size counts, not the logical screen's: a first frame may be larger.
    RETURN_IF_ERROR(CheckDecodeSize("GIF", desc.Width, desc.Height));
    // A frame's own colour map goes before the global one.
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr) return Fail(Error("session: GIF 没有调色板"));

    GenericRaster out;
    out.layout = GenericRaster::Layout::kPaletted8;
    out.width = desc.Width;
    out.height = desc.Height;
    out.stride = desc.Width;
    out.pix.resize(static_cast<size_t>(desc.Width) * desc.Height);
    // Room for 256 entries whatever the map's size, so a byte used as an index stays inside the
    // table. Entries past the map keep zeros.
    out.palette.assign(256 * 4, 0);
    for (int k = 0; k < map->ColorCount && k < 256; ++k) {
      uint8_t* q = out.palette.data() + k * 4;
      q[0] = map->Colors[k].Red;
      q[1] = map->Colors[k].Green;
      q[2] = map->Colors[k].Blue;
      q[3] = k == transparent ? 0 : 255;
    }
    auto line = [&](int y) { return out.pix.data() + static_cast<size_t>(y) * out.stride; };
    if (desc.Interlace) {
      // Interlaced rows arrive in four passes. For a height of 10 the order is 0, 8, then 4, then
      // 2, 6, then 1, 3, 5, 7, 9, and each row is stored straight at its final place.
      static constexpr int kStart[4] = {0, 4, 2, 1};
      static constexpr int kStep[4] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (int y = kStart[pass]; y < desc.Height; y += kStep[pass]) {
          if (DGifGetLine(gif.get(), line(y), desc.Width) != GIF_OK) {
            return Fail(GifError("解码失败", gif->Error));
          }
        }
      }
    } else {
      for (int y = 0; y < desc.Height; ++y) {
        if (DGifGetLine(gif.get(), line(y), desc.Width) != GIF_OK) {
          return Fail(GifError("解码失败", gif->Error));
        }
      }
    }
    for (uint8_t index : out.pix) {
      // With a map of two colours just 0 and 1 are accepted; a higher index fails the whole
      // picture.
      if (index >= map->ColorCount) return Fail(Error("session: GIF 像素超出调色板"));
    }
    // Leaves the loop at the first frame, so later frames are not read.
    return DecodedImage(std::move(out));
  }
}

// The error number comes in as an argument, so that building the message cannot overwrite errno
// first. It is also attached as a detail, beside the text.
Error SystemError(std::string_view op, const std::filesystem::path& path, int err) {
  return Error(fmt::format("{} {}: {}", op, path.string(),
                           std::error_code(err, std::generic_category()).message()))
      .WithDetail(std::error_code(err, std::generic_category()));
}

// A whole file in memory.
struct FileBytes {
  std::unique_ptr<uint8_t[]> data;
  size_t size = 0;
  // Valid while this FileBytes lives, as it does not own the bytes.
  ByteView view() const { return {data.get(), size}; }
};

// Reads the whole file, refusing one that grew past the tiering limit since it was probed. The
// buffer is left uninitialised, so only the pages the file fills are ever touched.
Result<FileBytes> ReadBounded(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(ImageFile file, OpenImageFile(path));
  // One byte more than the limit, so a full buffer proves that the file is too large. A file of
  // exactly 50331648 bytes leaves one byte free, and the next read returns 0 and ends the loop
  // with success.
  const size_t capacity = static_cast<size_t>(kMaxTieringBytes) + 1;
  FileBytes bytes;
  bytes.data.reset(new uint8_t[capacity]);
  while (bytes.size < capacity) {
    const size_t want = std::min(kReadChunk, capacity - bytes.size);
    ssize_t n = 0;
    // A signal can interrupt a read before it delivers data; that is not an error, and the read is
    // repeated.
    do {
      n = ::read(file.fd.get(), bytes.data.get() + bytes.size, want);
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Fail(SystemError("read", path, errno));
    if (n == 0) return bytes;
    bytes.size += static_cast<size_t>(n);
  }
  return Fail(Error(fmt::format("session: 图片超过分层上限 {} 字节", kMaxTieringBytes)));
}

std::mutex& DecodeGate() {
  // Created on first use, which C++ guarantees to happen once even with several threads.
  static std::mutex gate;
  return gate;
}

}  // namespace

Result<ImageFile> OpenImageFile(const std::filesystem::path& path) {
  ImageFile file;
  // Without O_NONBLOCK, opening a FIFO that has no writer would wait; with it the open returns,
  // and the type check below refuses the FIFO.
  file.fd = paths::UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file.fd.ok()) return Fail(SystemError("open", path, errno));
  struct stat st {};
  // Asks the open descriptor and not the path, so type and size belong to the file that will be
  // read, even if the path is replaced meanwhile.
  if (::fstat(file.fd.get(), &st) != 0) return Fail(SystemError("stat", path, errno));
  if (!S_ISREG(st.st_mode) || st.st_size <= 0) return Fail(Error("session: 分层只处理普通文件"));
  file.size = st.st_size;
  return file;
}

Result<DecodedImage> DecodeImage(ByteView data) {
  // Each signature test checks the length first, so short or empty input falls through to the
  // error at the end.
  if (data.size() >= 2 && data[0] == 0xff && data[1] == 0xd8) return DecodeJpeg(data);
  if (data.size() >= 8 && std::equal(kPngSignature.begin(), kPngSignature.end(), data.begin())) {
    return DecodePng(data);
  }
  if (data.size() >= 6 &&
      (std::memcmp(data.data(), "GIF87a", 6) == 0 || std::memcmp(data.data(), "GIF89a", 6) == 0)) {
    return DecodeGif(data);
  }
  return Fail(Error("session: 无法识别的图片格式"));
}

Result<DecodedImage> DecodeForTiering(const std::filesystem::path& path, const ImageProbe& probe) {
  // Taken before the file is read, so the large read buffer, like the decoder's memory, exists for
  // one picture at a time. It is released on return, before resampling and encoding. The mutex is
  // not recursive, so code running under it must not call this function again.
  std::lock_guard<std::mutex> slot(DecodeGate());
  ASSIGN_OR_RETURN(FileBytes data, ReadBounded(path));
  // A GIF decodes its first frame only; the other formats go by what the file holds now.
  if (probe.format == "gif") return DecodeGif(data.view());
  return DecodeImage(data.view());
}

Result<Bytes> EncodeJpeg(const RgbaRaster& raster, int quality) {
  TjHandle tj(tjInitCompress());
  if (tj.h == nullptr) return Fail(Error("session: JPEG 编码器初始化失败"));
  // A null pointer with size 0 makes TurboJPEG allocate the output. That buffer belongs to the
  // caller and has to go back through tjFree on both the failing and the normal path.
  unsigned char* out = nullptr;
  unsigned long size = 0;  // NOLINT(runtime/int): the library's type
  // The fourth byte of each pixel is ignored here, so transparency must be resolved before
  // encoding. A quality outside 1 to 100 is moved to the nearest end.
  if (tjCompress2(tj.h, raster.pix.data(), raster.width, raster.stride, raster.height, TJPF_RGBA,
                  &out, &size, TJSAMP_420, std::clamp(quality, 1, 100), 0) != 0) {
    Error e = TjError("编码失败", tj.h);
    tjFree(out);
    return Fail(e);
  }
  // Copied into Bytes, so that the library's buffer can be released before returning.
  Bytes jpeg(out, out + size);
  tjFree(out);
  return jpeg;
}

}  // namespace norvalet::session
