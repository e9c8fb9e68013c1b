/*
 * Shrinks a picture file into a JPEG copy for sending and a JPEG thumbnail. ProbeImage comes first
 * and fills an ImageProbe without decoding pixels; CompressImage and MakeThumbnail then take that
 * probe and each decode the file on their own. The decoded picture is resampled upright and passed
 * to an encoder, whose output size decides whether the result is kept. An empty optional means
 * that this tier is not made, while an error means that a step failed.
 */
#include "core/session/image_codec.h"

#include <array>

#include <fmt/format.h>

#include "core/session/image_decode.h"
#include "core/session/image_metadata.h"

namespace norvalet::session {

namespace {

constexpr size_t kProbeBuffer = 64 * 1024;
constexpr int kCopyMaxSide = 1920;
constexpr int kCopyQuality = 75;
constexpr double kCopyWorthRatio = 0.8;
constexpr int kThumbMaxSide = 400;
constexpr int kThumbFallbackSide = 200;
constexpr size_t kMaxThumbBytes = 40960;
constexpr std::array<int, 4> kThumbQualities = {60, 45, 30, 20};

// A name in double quotes, with quotes, backslashes and unprintable bytes escaped.
std::string Quoted(std::string_view name) {
  std::string out = "\"";
  for (const char ch : name) {
    // Where char is signed, bytes from 0x80 up are negative; the cast makes a byte such as 0xe5
    // compare and print as 229, not as a negative number.
    const auto c = static_cast<unsigned char>(ch);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += ch;
    } else if (c < 0x20 || c >= 0x7f) {
      out += fmt::format("\\x{:02x}", c);
    } else {
      out += ch;
    }
  }
  return out + "\"";
}

EncodedImage Encoded(Bytes jpeg, const RgbaRaster& raster) {
  return EncodedImage{std::move(jpeg), raster.width, raster.height};
}

}  // namespace

Result<ImageProbe> ProbeImage(const std::filesystem::path& path) {
  ASSIGN_OR_RETURN(ImageFile file, OpenImageFile(path));
  if (file.size > kMaxTieringBytes) {
    return Fail(Error(fmt::format("session: 图片 {} 字节超过分层上限 {}", file.size,
                                  kMaxTieringBytes)));
  }
  BufferedFileReader reader(file.fd.get(), kProbeBuffer);
  ASSIGN_OR_RETURN(ImageHeader header, ReadImageHeader(reader));
  if (header.width <= 0 || header.height <= 0) return Fail(Error("session: 图片尺寸无效"));
  if (header.width * header.height > kMaxTieringPixels) {
    return Fail(Error(fmt::format("session: 图片 {}×{} 超过 {} 像素，跳过分层", header.width,
                                  header.height, kMaxTieringPixels)));
  }

  ImageProbe probe;
  probe.format = header.format;
  probe.width = header.width;
  probe.height = header.height;
  probe.source_bytes = file.size;
  if (header.format == "jpeg") {
    // Reading the header has moved the reader on, so the metadata pass starts again from the first
    // byte. If the seek fails, the probe still succeeds with orientation 1 and no GPS flag.
    if (reader.SeekTo(0)) {
      const ExifInfo exif = ReadJpegExif(reader);
      probe.orientation = exif.orientation;
      probe.has_gps = exif.has_gps;
    }
  } else if (header.format == "gif") {
    // Set without looking at the frames; it makes CompressImage leave GIF files alone.
    probe.has_alpha = true;
  } else if (header.format == "png") {
    if (reader.SeekTo(0)) {
      const PngInfo png = ReadPngChunks(reader);
      probe.has_alpha = png.has_alpha;
      probe.orientation = png.orientation;
      probe.has_gps = png.has_gps;
    }
  } else {
    return Fail(Error("session: 不支持分层的图片格式 " + Quoted(header.format)));
  }
  // Orientations 5 to 8 include a quarter turn, so a stored 4000×3000 with orientation 6 is
  // reported as 3000×4000.
  if (probe.orientation >= 5 && probe.orientation <= 8) std::swap(probe.width, probe.height);
  return probe;
}

bool UseCompressedCopy(const ImageProbe& probe, size_t encoded_bytes) {
  return probe.has_gps || static_cast<double>(encoded_bytes) <
                              kCopyWorthRatio * static_cast<double>(probe.source_bytes);
}

Result<std::optional<EncodedImage>> CompressDecoded(const DecodedImage& image,
                                                    const ImageProbe& probe,
                                                    const JpegEncoder& encode) {
  const RgbaRaster copy = ResampleOriented(image, kCopyMaxSide, probe.orientation);
  // The copy has to be encoded before the choice can be made, since the choice depends on its
  // size.
  ASSIGN_OR_RETURN(Bytes jpeg, encode(copy, kCopyQuality));
  if (!UseCompressedCopy(probe, jpeg.size())) return std::optional<EncodedImage>();
  return std::optional<EncodedImage>(Encoded(std::move(jpeg), copy));
}

Result<std::optional<EncodedImage>> ThumbnailOf(const DecodedImage& image, int64_t orientation,
                                                const JpegEncoder& encode) {
  const RgbaRaster thumb = ResampleOriented(image, kThumbMaxSide, orientation);
  // The same 400-pixel raster is encoded at falling quality until one result fits; an encoder
  // error ends the ladder at once.
  for (const int quality : kThumbQualities) {
    ASSIGN_OR_RETURN(Bytes jpeg, encode(thumb, quality));
    if (jpeg.size() <= kMaxThumbBytes) return std::optional<EncodedImage>(Encoded(std::move(jpeg), thumb));
  }
  // The fallback is resampled from the decoded picture, not from the 400-pixel raster, and gets
  // one try at quality 20.
  const RgbaRaster small = ResampleOriented(image, kThumbFallbackSide, orientation);
  ASSIGN_OR_RETURN(Bytes jpeg, encode(small, kThumbQualities.back()));
  if (jpeg.size() <= kMaxThumbBytes) return std::optional<EncodedImage>(Encoded(std::move(jpeg), small));
  return std::optional<EncodedImage>();
}

Result<std::optional<EncodedImage>> CompressImage(const std::filesystem::path& path,
                                                  const ImageProbe* probe) {
  // These cases are settled before the file is opened. JPEG has no alpha channel, so a copy of a
  // transparent picture would lose its transparency.
  if (probe == nullptr || probe->has_alpha ||
      (probe->format != "jpeg" && probe->format != "png")) {
    return std::optional<EncodedImage>();
  }
  ASSIGN_OR_RETURN(DecodedImage image, DecodeForTiering(path, *probe));
  return CompressDecoded(image, *probe, EncodeJpeg);
}

Result<std::optional<EncodedImage>> MakeThumbnail(const std::filesystem::path& path,
                                                  const ImageProbe* probe) {
  if (probe == nullptr) return std::optional<EncodedImage>();
  ASSIGN_OR_RETURN(DecodedImage image, DecodeForTiering(path, *probe));
  return ThumbnailOf(image, probe->orientation, EncodeJpeg);
}

}  // namespace norvalet::session
