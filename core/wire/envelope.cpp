/*
 * Writes an envelope to one contiguous buffer and reads it back as views into the input. The order
 * on the wire is version, header, signature, ciphertext, push and wraps, with big-endian lengths
 * in front of the variable parts. Both directions enforce the same size limit, signature length
 * and wrap limit, but only the parser checks the version and refuses repeated devices.
 */
#include "core/wire/envelope.h"

#include <fmt/format.h>

#include <set>

#include "core/base/codec.h"

namespace norvalet::wire {
namespace {

constexpr size_t kMax16 = 65535;
constexpr uint8_t kWrapKindMK = 1;
constexpr size_t kWrapFixedSize = 19;  // kind, device ID, length

// Shared by both directions, so 257 wraps give the detail "257 > 256" whether encoding or parsing.
Error WrapCountError(size_t count) {
  return Annotate(kErrWrapCount, fmt::format("{} > {}", count, kMaxWraps));
}

}  // namespace

// The length checks must stay ahead of the writes, because the narrowing casts below would
// silently cut off a longer size. Their order also decides which error is reported when several
// limits are broken.
Result<Bytes> Envelope::Encode() const {
  if (Sig.size() != kEnvelopeSigSize) return Fail(kErrSigLen);
  if (Hdr.size() > kMax16) return Fail(kErrHdrTooLong);
  const ByteView push = Push.value_or(ByteView{});
  if (push.size() > kMax16) return Fail(kErrPushTooLong);
  if (Wraps.size() > kMaxWraps) return Fail(WrapCountError(Wraps.size()));
  size_t total = kEnvelopeFixedSize + Hdr.size() + Ct.size() + push.size();
  for (const Wrap& w : Wraps) {
    if (w.Bytes.size() > kMax16) return Fail(kErrWrapTooLong);
    total += kWrapFixedSize + w.Bytes.size();
  }
  // Passing this also proves that the ciphertext size fits its 32-bit length field.
  if (total > kMaxEnvelopeSize) {
    return Fail(Annotate(kErrEnvelopeTooLarge, fmt::format("{}", total)));
  }

  ByteWriter out(total);
  out.U8(EnvVersion).U16(static_cast<uint16_t>(Hdr.size())).Raw(Hdr);
  out.U8(kEnvelopeSigSize).Raw(Sig);
  out.U32(static_cast<uint32_t>(Ct.size())).Raw(Ct);
  out.U16(static_cast<uint16_t>(push.size())).Raw(push);
  out.U16(static_cast<uint16_t>(Wraps.size()));
  for (const Wrap& w : Wraps) {
    out.U8(kWrapKindMK).Raw(w.DeviceID).U16(static_cast<uint16_t>(w.Bytes.size())).Raw(w.Bytes);
  }
  return out.Take();
}

Result<Envelope> ParseEnvelope(ByteView b) {
  if (b.size() > kMaxEnvelopeSize) {
    return Fail(Annotate(kErrEnvelopeTooLarge, fmt::format("{}", b.size())));
  }
  ByteReader r(b);
  Envelope env;

  auto version = r.U8();
  if (!version) return Fail(kErrEnvelopeTruncated);
  // Tested before anything else is read, so a lone byte 2 is a version error and not a truncation.
  if (*version != 1) return Fail(Annotate(kErrEnvVersion, fmt::format("0x{:02x}", *version)));
  env.EnvVersion = *version;

  auto hdr_len = r.U16();
  if (!hdr_len) return Fail(kErrEnvelopeTruncated);
  auto hdr = r.Raw(*hdr_len);
  if (!hdr) return Fail(kErrEnvelopeTruncated);
  env.Hdr = *hdr;

  auto sig_len = r.U8();
  if (!sig_len) return Fail(kErrEnvelopeTruncated);
  if (*sig_len != kEnvelopeSigSize) return Fail(kErrSigLen);
  auto sig = r.Raw(kEnvelopeSigSize);
  if (!sig) return Fail(kErrEnvelopeTruncated);
  env.Sig = *sig;

  auto ct_len = r.U32();
  if (!ct_len) return Fail(kErrEnvelopeTruncated);
  auto ct = r.Raw(*ct_len);
  if (!ct) return Fail(kErrEnvelopeTruncated);
  env.Ct = *ct;

  auto push_len = r.U16();
  if (!push_len) return Fail(kErrEnvelopeTruncated);
  auto push = r.Raw(*push_len);
  if (!push) return Fail(kErrEnvelopeTruncated);
  // Zero length is how an absent push is written, so it reads back as nullopt.
  if (!push->empty()) env.Push = *push;

  auto count = r.U16();
  if (!count) return Fail(kErrEnvelopeTruncated);
  // Must precede the reserve, so a declared count of 65535 allocates nothing.
  if (*count > kMaxWraps) return Fail(WrapCountError(*count));
  env.Wraps.reserve(*count);
  std::set<ID16> seen;
  for (size_t i = 0; i < *count; ++i) {
    auto kind = r.U8();
    if (!kind) return Fail(kErrEnvelopeTruncated);
    if (*kind != kWrapKindMK) return Fail(Annotate(kErrWrapKind, fmt::format("0x{:02x}", *kind)));
    Wrap w;
    if (!r.Fixed(w.DeviceID)) return Fail(kErrEnvelopeTruncated);
    auto len = r.U16();
    if (!len) return Fail(kErrEnvelopeTruncated);
    auto bytes = r.Raw(*len);
    if (!bytes) return Fail(kErrEnvelopeTruncated);
    w.Bytes = *bytes;
    // Runs after the wrap has been read whole, so a repeated device with cut-off bytes is reported
    // as truncated.
    if (!seen.insert(w.DeviceID).second) return Fail(kErrDuplicateWrap);
    env.Wraps.push_back(w);
  }

  if (!r.empty()) {
    return Fail(Error(fmt::format("wire: envelope 末尾有 {} 字节多余数据", r.remaining())));
  }
  return env;
}

}  // namespace norvalet::wire
