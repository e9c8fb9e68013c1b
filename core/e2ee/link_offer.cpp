/*
 * Writes a link offer as colon-separated text and parses it back, stopping at the first field that
 * does not decode. LinkAAD and LinkHelloSessionID turn offer fields into bytes that come out the
 * same wherever the same values go in.
 */
#include "core/e2ee/link_offer.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <vector>

#include "core/base/codec.h"
#include "core/base/text.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/colon_fields.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {
namespace {

constexpr std::string_view kLinkTag = "norvalet-link";
constexpr size_t kLinkFields = 10;

// fields[n - 1] is field number n, as the error texts count them.
Status ParseIDField(const std::vector<std::string_view>& fields, int n, ID16& out) {
  const std::optional<ID16> id = detail::ParseHexID(fields[n - 1]);
  if (!id) return Fail(Error(fmt::format("e2ee: 二维码第 {} 段的 ID 编码或长度不对", n)));
  out = *id;
  return Ok();
}

template <size_t N>
Status ParseBase64Field(const std::vector<std::string_view>& fields, int n, FixedBytes<N>& out) {
  // The decoder refuses line breaks along with every other character outside the alphabet.
  auto bytes = Base64UrlDecode(fields[n - 1]);
  // N comes from the destination, so each field is held to its own exact length.
  if (!bytes || !CopyFixed(*bytes, out)) {
    return Fail(Error(fmt::format("e2ee: 二维码第 {} 段的 Base64URL 编码或长度不对", n)));
  }
  return Ok();
}

Result<int64_t> ParseDecimalInt64(std::string_view s) {
  int64_t v = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  // from_chars stops at the first non-digit without an error, so 12x yields 12 and only the end
  // test refuses it. Overflow sets ec; a leading minus is accepted, a leading plus is not.
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    return Fail(Error(fmt::format("{} 不是十进制的 64 位整数", Quote(s))));
  }
  return v;
}

}  // namespace

// ParseLinkOffer expects this order. Hex, Base64URL and decimal never contain a colon, so
// splitting gives back exactly ten fields.
std::string LinkOffer::QRString() const {
  return fmt::format("{}:{}:{}:{}:{}:{}:{}:{}:{}:{}", kLinkTag, Version, HexEncode(SessionID),
                     HexEncode(DeviceID), Base64UrlEncode(DKSigPub), Base64UrlEncode(DKDhPub),
                     Base64UrlEncode(SPKPub), Base64UrlEncode(SPKSig), SPKExpiresAt,
                     Base64UrlEncode(Nonce16));
}

Result<LinkOffer> ParseLinkOffer(std::string_view text) {
  const std::vector<std::string_view> f = detail::SplitColons(TrimSpace(text));
  if (f.size() != kLinkFields || f[0] != kLinkTag) return Fail(kErrNotLinkCode);
  if (f[1] != "1") {
    return Fail(Error(fmt::format("e2ee: 不支持的设备链接版本 {}", Quote(f[1]))));
  }
  LinkOffer o;
  o.Version = kLinkOfferVersion;
  RETURN_IF_ERROR(ParseIDField(f, 3, o.SessionID));
  RETURN_IF_ERROR(ParseIDField(f, 4, o.DeviceID));
  RETURN_IF_ERROR(ParseBase64Field(f, 5, o.DKSigPub));
  RETURN_IF_ERROR(ParseBase64Field(f, 6, o.DKDhPub));
  RETURN_IF_ERROR(ParseBase64Field(f, 7, o.SPKPub));
  RETURN_IF_ERROR(ParseBase64Field(f, 8, o.SPKSig));
  RETURN_IF_ERROR(ParseBase64Field(f, 10, o.Nonce16));
  // f[8] is field 9, read after field 10, so a bad nonce is reported before a bad expiry.
  auto expires = ParseDecimalInt64(f[8]);
  if (!expires) return Fail(Wrap("e2ee: 二维码中的 SPK 过期时间无效", expires.error()));
  o.SPKExpiresAt = *expires;
  return o;
}

Bytes LinkAAD(const LinkOffer& offer) {
  ByteWriter w(kLinkAADSize);
  // Fixed sizes after the prefix make separators unnecessary; both devices must write the same
  // order and widths or authentication fails.
  w.Raw(kLinkAadPrefix)
      .U8(offer.Version)
      .Raw(offer.SessionID)
      .Raw(offer.DeviceID)
      .Raw(offer.DKSigPub)
      .Raw(offer.DKDhPub)
      .Raw(offer.SPKPub)
      .Raw(offer.SPKSig)
      .I64(offer.SPKExpiresAt)
      .Raw(offer.Nonce16);
  return w.Take();
}

ID16 LinkHelloSessionID(const ID16& session_id) {
  Bytes in = ToBytes(kLinkHelloLabel);
  Append(in, session_id);
  // The label keeps this hash apart from a plain hash of the session ID; the first 16 of its 32
  // bytes are kept.
  const FixedBytes<32> digest = crypto::Sha256(in);
  ID16 id;
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

}  // namespace norvalet::e2ee
