/*
 * Turns bytes into hex, Base64 and big-endian integers and back. Both Base64 variants run through
 * Encode64 and Decode64, differing in the alphabet and the padding flag. The Put and Get functions
 * work on bare pointers without a length, so their callers must guarantee the room: ByteWriter
 * grows its buffer first, and ByteReader checks remaining() first.
 */
#include "core/base/codec.h"

#include <array>

namespace norvalet {
namespace {

constexpr char kHexDigits[] = "0123456789abcdef";
constexpr char kStd[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr char kUrl[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

// Returns -1 for a character that is not an accepted digit; capitals count just under kEither.
int HexValue(char c, HexCase accept) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (accept == HexCase::kEither && c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Maps each possible byte to its 6-bit value, or to -1 outside the alphabet, which includes '='.
// The cast to uint8_t keeps a negative char from becoming a negative index.
std::array<int8_t, 256> ReverseTable(const char* alphabet) {
  std::array<int8_t, 256> t;
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<uint8_t>(alphabet[i])] = static_cast<int8_t>(i);
  return t;
}

std::string Encode64(ByteView data, const char* alphabet, bool pad) {
  std::string out;
  // Rounds up to whole groups of three: 4 bytes give 6 / 3 * 4 = 8 characters, exact when padded.
  out.reserve((data.size() + 2) / 3 * 4);
  size_t i = 0;
  for (; i + 3 <= data.size(); i += 3) {
    // Three bytes make 24 bits, cut into four symbols: "foo" is 0x666f6f, giving 25, 38, 61, 47,
    // or "Zm9v".
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8) | data[i + 2];
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    out += alphabet[v & 63];
  }
  const size_t rest = data.size() - i;
  if (rest == 1) {
    // Eight bits need two symbols, whose last four bits stay zero: 'f' gives 25 and 32, or "Zg".
    const uint32_t v = data[i] << 16;
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    if (pad) out += "==";
  } else if (rest == 2) {
    const uint32_t v = (data[i] << 16) | (data[i + 1] << 8);
    out += alphabet[(v >> 18) & 63];
    out += alphabet[(v >> 12) & 63];
    out += alphabet[(v >> 6) & 63];
    if (pad) out += '=';
  }
  return out;
}

// Strict: the length must be what the encoder gives, and the unused low bits of the last
// symbol must be zero, so every byte string has exactly one accepted text.
Result<Bytes> Decode64(std::string_view text, const std::array<int8_t, 256>& table, bool pad) {
  size_t body = text.size();
  size_t padding = 0;
  if (pad) {
    if (text.size() % 4 != 0) return Fail(kErrBadBase64);
    // Strips at most two '='; a further one stays in the body and fails the table lookup.
    while (padding < 2 && body > 0 && text[body - 1] == '=') {
      --body;
      ++padding;
    }
  } else if (text.size() % 4 == 1) {
    // One symbol beyond whole groups carries 6 bits, too few for a byte.
    return Fail(kErrBadBase64);
  }
  Bytes out;
  out.reserve(body * 3 / 4);
  uint32_t acc = 0;
  int bits = 0;
  for (size_t i = 0; i < body; ++i) {
    const int8_t v = table[static_cast<uint8_t>(text[i])];
    if (v < 0) return Fail(kErrBadBase64);
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<uint8_t>(acc >> bits));
      // Drops the bits just written, so acc keeps at most 6 between symbols and cannot overflow,
      // and after the loop holds just the unused bits.
      acc &= (1u << bits) - 1;
    }
  }
  // "Zh==" ends here: 25 and 33 give the byte 0x66 and leave 0001, which the encoder would have
  // written as zeros.
  if (acc != 0) return Fail(kErrBadBase64);
  if (pad && padding > 0 && (body % 4) + padding != 4) return Fail(kErrBadBase64);
  return out;
}

const std::array<int8_t, 256>& StdTable() {
  // Built on the first call; C++ makes the initialisation of a local static thread-safe.
  static const auto t = ReverseTable(kStd);
  return t;
}
const std::array<int8_t, 256>& UrlTable() {
  static const auto t = ReverseTable(kUrl);
  return t;
}

}  // namespace

std::string HexEncode(ByteView data) {
  std::string out(data.size() * 2, '0');
  for (size_t i = 0; i < data.size(); ++i) {
    out[2 * i] = kHexDigits[data[i] >> 4];
    out[2 * i + 1] = kHexDigits[data[i] & 15];
  }
  return out;
}

Result<Bytes> HexDecode(std::string_view text, HexCase accept) {
  // Two digits make one byte, so an odd length cannot be valid. Empty text decodes to no bytes.
  if (text.size() % 2 != 0) return Fail(kErrBadHex);
  Bytes out(text.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) {
    const int hi = HexValue(text[2 * i], accept);
    const int lo = HexValue(text[2 * i + 1], accept);
    if (hi < 0 || lo < 0) return Fail(kErrBadHex);
    out[i] = static_cast<uint8_t>((hi << 4) | lo);
  }
  return out;
}

std::string Base64Encode(ByteView data) { return Encode64(data, kStd, true); }
Result<Bytes> Base64Decode(std::string_view text) { return Decode64(text, StdTable(), true); }
std::string Base64UrlEncode(ByteView data) { return Encode64(data, kUrl, false); }
Result<Bytes> Base64UrlDecode(std::string_view text) { return Decode64(text, UrlTable(), false); }

void PutU16BE(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutU32BE(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}
void PutU64BE(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (56 - 8 * i));
}
uint16_t GetU16BE(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
uint32_t GetU32BE(const uint8_t* p) {
  // Widened before shifting, because p[0] would otherwise be promoted to int and a high bit could
  // reach the sign.
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}
uint64_t GetU64BE(const uint8_t* p) {
  return (uint64_t{GetU32BE(p)} << 32) | GetU32BE(p + 4);
}

ByteWriter& ByteWriter::U8(uint8_t v) {
  out_.push_back(v);
  return *this;
}
ByteWriter& ByteWriter::U16(uint16_t v) {
  const size_t n = out_.size();
  // Growing may move the storage, so the write position is kept as an offset and the pointer is
  // taken afterwards.
  out_.resize(n + 2);
  PutU16BE(out_.data() + n, v);
  return *this;
}
ByteWriter& ByteWriter::U32(uint32_t v) {
  const size_t n = out_.size();
  out_.resize(n + 4);
  PutU32BE(out_.data() + n, v);
  return *this;
}
ByteWriter& ByteWriter::U64(uint64_t v) {
  const size_t n = out_.size();
  out_.resize(n + 8);
  PutU64BE(out_.data() + n, v);
  return *this;
}
ByteWriter& ByteWriter::Raw(ByteView v) {
  out_.insert(out_.end(), v.begin(), v.end());
  return *this;
}

std::optional<uint8_t> ByteReader::U8() {
  if (remaining() < 1) return std::nullopt;
  return in_[pos_++];
}
std::optional<uint16_t> ByteReader::U16() {
  if (remaining() < 2) return std::nullopt;
  const uint16_t v = GetU16BE(in_.data() + pos_);
  pos_ += 2;
  return v;
}
std::optional<uint32_t> ByteReader::U32() {
  if (remaining() < 4) return std::nullopt;
  const uint32_t v = GetU32BE(in_.data() + pos_);
  pos_ += 4;
  return v;
}
std::optional<uint64_t> ByteReader::U64() {
  if (remaining() < 8) return std::nullopt;
  const uint64_t v = GetU64BE(in_.data() + pos_);
  pos_ += 8;
  return v;
}
std::optional<int64_t> ByteReader::I64() {
  auto v = U64();
  if (!v) return std::nullopt;
  // Undoes the cast in ByteWriter::I64: 0xfffffffffffffffe becomes -2 again.
  return static_cast<int64_t>(*v);
}
// The result is a view into the input, not a copy, so the input must outlive it. Comparing n with
// remaining() avoids a sum pos_ + n that could wrap for a huge n.
std::optional<ByteView> ByteReader::Raw(size_t n) {
  if (remaining() < n) return std::nullopt;
  ByteView v = in_.subspan(pos_, n);
  pos_ += n;
  return v;
}

}  // namespace norvalet
