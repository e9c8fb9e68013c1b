// Strict text codecs and big-endian binary readers and writers. Decoders refuse anything that
// the matching encoder would not produce (bad characters, wrong padding, stray bits).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet {

inline const ErrorKind kErrBadHex{"base: 十六进制编码无效"};
inline const ErrorKind kErrBadBase64{"base: Base64 编码无效"};

enum class HexCase { kLowerOnly, kEither };

std::string HexEncode(ByteView data);  // lower case
Result<Bytes> HexDecode(std::string_view text, HexCase accept = HexCase::kLowerOnly);
// Decodes exactly N bytes (2N digits), or fails.
template <size_t N>
Result<FixedBytes<N>> HexDecodeFixed(std::string_view text,
                                     HexCase accept = HexCase::kLowerOnly) {
  if (text.size() != 2 * N) return Fail(kErrBadHex);
  ASSIGN_OR_RETURN(Bytes b, HexDecode(text, accept));
  FixedBytes<N> out{};
  CopyFixed(b, out);
  return out;
}

// Standard alphabet with padding.
std::string Base64Encode(ByteView data);
Result<Bytes> Base64Decode(std::string_view text);
// URL alphabet without padding.
std::string Base64UrlEncode(ByteView data);
Result<Bytes> Base64UrlDecode(std::string_view text);

// Appends big-endian integers and raw bytes.
class ByteWriter {
 public:
  ByteWriter() = default;
  explicit ByteWriter(size_t reserve) { out_.reserve(reserve); }

  ByteWriter& U8(uint8_t v);
  ByteWriter& U16(uint16_t v);
  ByteWriter& U32(uint32_t v);
  ByteWriter& U64(uint64_t v);
  ByteWriter& I64(int64_t v) { return U64(static_cast<uint64_t>(v)); }
  ByteWriter& Raw(ByteView v);
  ByteWriter& Raw(std::string_view v) { return Raw(AsBytes(v)); }

  size_t size() const { return out_.size(); }
  const Bytes& bytes() const { return out_; }
  Bytes Take() { return std::move(out_); }

 private:
  Bytes out_;
};

// Reads big-endian integers and raw bytes; every read answers nullopt (or false) when the
// input runs short, and leaves the position unchanged in that case.
class ByteReader {
 public:
  explicit ByteReader(ByteView in) : in_(in) {}

  std::optional<uint8_t> U8();
  std::optional<uint16_t> U16();
  std::optional<uint32_t> U32();
  std::optional<uint64_t> U64();
  std::optional<int64_t> I64();
  std::optional<ByteView> Raw(size_t n);
  template <size_t N>
  bool Fixed(FixedBytes<N>& out) {
    auto v = Raw(N);
    if (!v) return false;
    return CopyFixed(*v, out);
  }

  size_t remaining() const { return in_.size() - pos_; }
  size_t position() const { return pos_; }
  bool empty() const { return remaining() == 0; }
  ByteView Rest() const { return in_.subspan(pos_); }

 private:
  ByteView in_;
  size_t pos_ = 0;
};

void PutU16BE(uint8_t* p, uint16_t v);
void PutU32BE(uint8_t* p, uint32_t v);
void PutU64BE(uint8_t* p, uint64_t v);
uint16_t GetU16BE(const uint8_t* p);
uint32_t GetU32BE(const uint8_t* p);
uint64_t GetU64BE(const uint8_t* p);

}  // namespace norvalet
