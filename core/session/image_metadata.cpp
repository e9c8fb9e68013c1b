/*
 * Recognises a JPEG, PNG or GIF by its first bytes and takes the stored size, orientation, GPS
 * presence and transparency from the headers. ReadImageHeader consumes the signature and passes
 * the reader on from there, while ReadJpegExif and ReadPngChunks start at offset 0, so a shared
 * reader must be rewound between calls. Those two hand a TIFF block held in memory to
 * ParseTiffHeader. Damage is an error on the size path and gives default values on the metadata
 * path.
 */
#include "core/session/image_metadata.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace norvalet::session {

namespace {

constexpr int kMaxJpegMarkers = 64;
constexpr int kMaxPngChunks = 256;
constexpr uint32_t kMaxPngChunkLength = 67108864;
constexpr uint32_t kMinExifChunk = 8;
constexpr uint32_t kMaxExifChunk = 65536;
constexpr uint32_t kMaxIfdEntries = 512;
constexpr uint16_t kTagOrientation = 0x0112;
constexpr uint16_t kTagGpsInfo = 0x8825;
constexpr uint16_t kTypeShort = 3;

uint16_t Be16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

bool ReadByte(SeekableReader& reader, uint8_t& out) { return reader.ReadFull({&out, 1}); }

// The marker code after an FF, fill bytes skipped; false when the next byte is no marker.
bool NextMarker(SeekableReader& reader, uint8_t& code) {
  uint8_t b = 0;
  if (!ReadByte(reader, b) || b != 0xff) return false;
  if (!ReadByte(reader, code)) return false;
  while (code == 0xff) {
    if (!ReadByte(reader, code)) return false;
  }
  return true;
}

// These markers carry no length field, so reading one would take the bytes of the next marker for
// it.
bool StandAlone(uint8_t code) { return code == 0x01 || (code >= 0xd0 && code <= 0xd8); }

// SOF0 to SOF15, leaving out DHT (C4), JPG (C8) and DAC (CC), which share the range.
bool FrameHeader(uint8_t code) {
  return code >= 0xc0 && code <= 0xcf && code != 0xc4 && code != 0xc8 && code != 0xcc;
}

Error Damaged(std::string_view format) {
  return Error(std::string("session: ") + std::string(format) + " 图片头部损坏");
}

// The reader stands just after FF D8. There is no marker cap here: each pass consumes at least two
// bytes, so the end of the data stops the loop.
Result<ImageHeader> ReadJpegHeader(SeekableReader& reader) {
  for (;;) {
    uint8_t code = 0;
    if (!NextMarker(reader, code)) return Fail(Damaged("JPEG"));
    if (StandAlone(code)) continue;
    if (code == 0xd9 || code == 0xda) return Fail(Damaged("JPEG"));
    std::array<uint8_t, 2> len{};
    if (!reader.ReadFull(len)) return Fail(Damaged("JPEG"));
    const uint16_t length = Be16(len.data());
    // The length includes its own two bytes; below 2 the skip would go backwards.
    if (length < 2) return Fail(Damaged("JPEG"));
    if (FrameHeader(code)) {
      std::array<uint8_t, 5> frame{};  // precision, height, width
      if (length < 2 + frame.size() || !reader.ReadFull(frame)) return Fail(Damaged("JPEG"));
      // Height comes before width: 08 0B B8 0F A0 gives 4000 wide and 3000 high.
      return ImageHeader{"jpeg", Be16(frame.data() + 3), Be16(frame.data() + 1)};
    }
    if (!reader.Skip(length - 2)) return Fail(Damaged("JPEG"));
  }
}

Result<ImageHeader> ReadPngHeader(SeekableReader& reader) {
  std::array<uint8_t, 16> ihdr{};  // length, type, width, height
  if (!reader.ReadFull(ihdr) || Be32(ihdr.data()) != 13 ||
      std::memcmp(ihdr.data() + 4, "IHDR", 4) != 0) {
    return Fail(Damaged("PNG"));
  }
  return ImageHeader{"png", Be32(ihdr.data() + 8), Be32(ihdr.data() + 12)};
}

Result<ImageHeader> ReadGifHeader(SeekableReader& reader) {
  std::array<uint8_t, 4> screen{};
  if (!reader.ReadFull(screen)) return Fail(Damaged("GIF"));
  return ImageHeader{"gif", Le16(screen.data()), Le16(screen.data() + 2)};
}

}  // namespace

// The buffer holds at least one byte, since a read of zero bytes returns 0 and would look like the
// end of the file. file_pos_ starts at 0 without a seek, so the descriptor must be at its start.
BufferedFileReader::BufferedFileReader(int fd, size_t buffer_size)
    : fd_(fd), buffer_(std::max<size_t>(buffer_size, 1)) {}

// On failure the bytes already copied stay in out and stay consumed.
bool BufferedFileReader::ReadFull(std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size()) {
    if (begin_ == end_) {
      ssize_t n = 0;
      do {
        n = ::read(fd_, buffer_.data(), buffer_.size());
      } while (n < 0 && errno == EINTR);
      if (n <= 0) return false;
      begin_ = 0;
      end_ = static_cast<size_t>(n);
      file_pos_ += n;
    }
    const size_t take = std::min(out.size() - done, end_ - begin_);
    std::memcpy(out.data() + done, buffer_.data() + begin_, take);
    begin_ += take;
    done += take;
  }
  return true;
}

bool BufferedFileReader::Skip(int64_t n) {
  // file_pos_ lies past the buffered bytes, so the unread position is file_pos_ - held. With 4096
  // read and 100 consumed, Skip(5000) seeks to 4096 - 3996 + 5000 = 5100.
  const int64_t held = static_cast<int64_t>(end_ - begin_);
  if (n >= 0 && n <= held) {
    begin_ += static_cast<size_t>(n);
    return true;
  }
  return SeekTo(file_pos_ - held + n);
}

bool BufferedFileReader::SeekTo(int64_t offset) {
  if (offset < 0 || ::lseek(fd_, offset, SEEK_SET) < 0) return false;
  begin_ = end_ = 0;
  file_pos_ = offset;
  return true;
}

bool ByteReader::ReadFull(std::span<uint8_t> out) {
  // The subtraction cannot wrap, because SeekTo clamps pos_ to the size. A failed read consumes
  // nothing.
  if (out.size() > bytes_.size() - pos_) return false;
  std::memcpy(out.data(), bytes_.data() + pos_, out.size());
  pos_ += out.size();
  return true;
}

bool ByteReader::Skip(int64_t n) {
  return SeekTo(static_cast<int64_t>(pos_) + n);
}

bool ByteReader::SeekTo(int64_t offset) {
  // Like a file, a position past the end is allowed; reading there fails.
  if (offset < 0) return false;
  pos_ = std::min(static_cast<size_t>(offset), bytes_.size());
  return true;
}

Result<ImageHeader> ReadImageHeader(SeekableReader& reader) {
  const Error unknown("session: 无法识别的图片格式");
  std::array<uint8_t, 8> magic{};
  // Reads 2, then 6, then 8 bytes in total, so each format's reader starts right behind its own
  // signature without a seek.
  if (!reader.ReadFull(std::span(magic).first(2))) return Fail(unknown);
  if (magic[0] == 0xff && magic[1] == 0xd8) return ReadJpegHeader(reader);
  if (!reader.ReadFull(std::span(magic).subspan(2, 4))) return Fail(unknown);
  if (std::memcmp(magic.data(), "GIF87a", 6) == 0 || std::memcmp(magic.data(), "GIF89a", 6) == 0) {
    return ReadGifHeader(reader);
  }
  if (!reader.ReadFull(std::span(magic).subspan(6, 2))) return Fail(unknown);
  if (magic == kPngSignature) return ReadPngHeader(reader);
  return Fail(unknown);
}

ExifInfo ParseTiffHeader(ByteView tiff) {
  const ExifInfo none;
  if (tiff.size() < 8) return none;
  bool little = false;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    little = true;
  } else if (!(tiff[0] == 'M' && tiff[1] == 'M')) {
    return none;
  }
  // Neither lambda checks bounds, so each offset must be proven inside tiff beforehand.
  auto u16 = [&](size_t at) -> uint32_t {
    return little ? Le16(tiff.data() + at) : Be16(tiff.data() + at);
  };
  // The 64-bit result keeps ifd + 2 from wrapping when the offset is near the 32-bit maximum.
  auto u32 = [&](size_t at) -> uint64_t {
    return little ? (u16(at) | (uint64_t{u16(at + 2)} << 16)) : Be32(tiff.data() + at);
  };
  if (u16(2) != 42) return none;
  const uint64_t ifd = u32(4);
  if (ifd < 8 || tiff.size() < ifd + 2) return none;
  const uint64_t count = u16(ifd);
  // The whole table must fit before any entry is read: two entries at offset 8 need 8 + 2 + 24 =
  // 34 bytes.
  if (count < 1 || count > kMaxIfdEntries || tiff.size() < ifd + 2 + 12 * count) return none;
  ExifInfo info;
  for (uint64_t k = 0; k < count; ++k) {
    const size_t entry = static_cast<size_t>(ifd + 2 + 12 * k);
    const uint32_t tag = u16(entry);
    if (tag == kTagOrientation) {
      // Tag, type, count and value sit at 0, 2, 4 and 8. A SHORT fills the first two value bytes
      // in either byte order. A bad entry leaves an earlier valid orientation in place; a later
      // valid one replaces it.
      const uint32_t value = u16(entry + 8);
      if (u16(entry + 2) == kTypeShort && u32(entry + 4) != 0 && value >= 1 && value <= 8) {
        info.orientation = value;
      }
    } else if (tag == kTagGpsInfo) {
      info.has_gps = true;
    }
  }
  return info;
}

ExifInfo ReadJpegExif(SeekableReader& reader) {
  const ExifInfo none;
  std::array<uint8_t, 2> soi{};
  if (!reader.ReadFull(soi) || soi[0] != 0xff || soi[1] != 0xd8) return none;
  for (int examined = 0; examined < kMaxJpegMarkers; ++examined) {
    uint8_t code = 0;
    if (!NextMarker(reader, code)) return none;
    if (StandAlone(code)) continue;
    if (code == 0xd9 || code == 0xda) return none;
    std::array<uint8_t, 2> len{};
    if (!reader.ReadFull(len)) return none;
    const uint16_t length = Be16(len.data());
    if (length < 2) return none;
    // Eight is the two length bytes plus the six compared below; a shorter APP1 is skipped. The
    // 16-bit length bounds the allocation to 65533 bytes.
    if (code == 0xe1 && length >= 8) {
      Bytes payload(length - 2u);
      if (!reader.ReadFull(payload)) return none;
      static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
      if (std::memcmp(payload.data(), kExif, sizeof kExif) == 0) {
        return ParseTiffHeader(ByteView(payload).subspan(sizeof kExif));
      }
      continue;
    }
    if (!reader.Skip(length - 2)) return none;
  }
  return none;
}

// Breaking out of the loop keeps what earlier chunks gave; only an unreadable signature or IHDR
// body returns plain defaults.
PngInfo ReadPngChunks(SeekableReader& reader) {
  const PngInfo none;
  std::array<uint8_t, 8> signature{};
  if (!reader.ReadFull(signature)) return none;
  int colour_type = -1;  // unset until IHDR
  bool transparency = false;
  ExifInfo exif;
  for (int examined = 0; examined < kMaxPngChunks; ++examined) {
    std::array<uint8_t, 8> head{};
    if (!reader.ReadFull(head)) break;
    const uint32_t length = Be32(head.data());
    if (length > kMaxPngChunkLength) break;
    const std::string_view type(reinterpret_cast<const char*>(head.data() + 4), 4);
    if (type == "IDAT" || type == "IEND") break;
    if (type == "IHDR" && length == 13) {
      std::array<uint8_t, 13> ihdr{};
      if (!reader.ReadFull(ihdr)) return none;
      // Byte 9 follows width (4), height (4) and bit depth (1). The four bytes skipped next are
      // the chunk's CRC.
      colour_type = ihdr[9];
      if (!reader.Skip(4)) break;
      continue;
    }
    // An eXIf outside the limits falls through and is skipped like other chunks. A later accepted
    // one replaces the whole result.
    if (type == "eXIf" && length >= kMinExifChunk && length <= kMaxExifChunk) {
      Bytes data(length);
      if (!reader.ReadFull(data)) break;
      exif = ParseTiffHeader(data);
      if (!reader.Skip(4)) break;
      continue;
    }
    if (type == "tRNS") transparency = true;
    if (!reader.Skip(int64_t{length} + 4)) break;
  }
  PngInfo info;
  // Types 4 and 6 store alpha; the others here need tRNS. Deciding after the loop makes the order
  // of IHDR and tRNS irrelevant.
  info.has_alpha = colour_type == 4 || colour_type == 6 ||
                   (transparency && (colour_type == 0 || colour_type == 2 || colour_type == 3));
  info.orientation = exif.orientation;
  info.has_gps = exif.has_gps;
  return info;
}

}  // namespace norvalet::session
