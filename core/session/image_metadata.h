// The readers behind the image probe: container headers (format and stored size) and the
// metadata the tiers need (EXIF orientation, GPS presence, PNG transparency). They read headers
// only, never pixels. The metadata readers never fail: what they cannot read yields the defaults.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::session {

// The eight bytes every PNG file starts with.
inline constexpr std::array<uint8_t, 8> kPngSignature = {0x89, 'P',  'N',  'G',
                                                         0x0d, 0x0a, 0x1a, 0x0a};

// A byte source that can seek; what the readers below walk.
class SeekableReader {
 public:
  virtual ~SeekableReader() = default;
  // Fills out entirely; false on an error or an early end.
  virtual bool ReadFull(std::span<uint8_t> out) = 0;
  // Moves n bytes forward; false when that fails.
  virtual bool Skip(int64_t n) = 0;
  // Moves to an absolute offset.
  virtual bool SeekTo(int64_t offset) = 0;
};

// Reads an open file descriptor through a buffer of the given size. The descriptor stays the
// caller's.
class BufferedFileReader final : public SeekableReader {
 public:
  BufferedFileReader(int fd, size_t buffer_size);
  bool ReadFull(std::span<uint8_t> out) override;
  bool Skip(int64_t n) override;
  bool SeekTo(int64_t offset) override;

 private:
  int fd_;
  Bytes buffer_;
  size_t begin_ = 0;   // next unread byte in buffer_
  size_t end_ = 0;     // bytes held in buffer_
  int64_t file_pos_ = 0;  // file offset of buffer_[end_]
};

// Reads bytes held in memory.
class ByteReader final : public SeekableReader {
 public:
  explicit ByteReader(ByteView bytes) : bytes_(bytes) {}
  bool ReadFull(std::span<uint8_t> out) override;
  bool Skip(int64_t n) override;
  bool SeekTo(int64_t offset) override;

 private:
  ByteView bytes_;
  size_t pos_ = 0;
};

// What a container header says: "jpeg", "png" or "gif" and the stored raster's size.
struct ImageHeader {
  std::string format;
  int64_t width = 0;
  int64_t height = 0;
};

// Identifies the container by content and reads its size: the JPEG frame header (SOFn), the PNG
// IHDR or the GIF logical screen. Another type, or a damaged header, is an error.
Result<ImageHeader> ReadImageHeader(SeekableReader& reader);

struct ExifInfo {
  int64_t orientation = 1;
  bool has_gps = false;
};

struct PngInfo {
  bool has_alpha = false;
  int64_t orientation = 1;
  bool has_gps = false;
};

// The reader is at the start of the file.
ExifInfo ReadJpegExif(SeekableReader& reader);
// IFD0 of a TIFF structure (a JPEG APP1 payload after "Exif\0\0", or a PNG eXIf chunk).
ExifInfo ParseTiffHeader(ByteView tiff);
// The reader is at the start of the file.
PngInfo ReadPngChunks(SeekableReader& reader);

}  // namespace norvalet::session
