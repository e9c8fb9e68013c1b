/*
 * Encodes, parses, signs and hashes group operations. One head encoder feeds both forms: Encode
 * adds the signature behind it, TBS puts the domain prefix in front. Sign and Verify work on TBS
 * and Hash on Encode, so an oversized payload fails in all of them. Sign must come before Hash,
 * because the hash covers the signature.
 */
#include "core/e2ee/group_op.h"

#include <fmt/format.h>

#include "core/base/codec.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/domains.h"

namespace norvalet::e2ee {

namespace {

// 1 + 16 + 4 + 32 + 16 + 8 = 77 bytes precede the type, and the type byte makes 78; both offsets
// must follow the field order in EncodeHead.
constexpr size_t kPayloadLengthOffset = 78;
constexpr size_t kOpTypeOffset = 77;

Status CheckPayloadSize(size_t n) {
  if (n > kGroupOpMaxPayload) {
    return Fail(Annotate(Error(kErrGroupOpPayloadTooLarge), fmt::format("实际 {}", n)));
  }
  return Ok();
}

// The encoding up to, not including, the signature; `prefix` goes in front when signing.
Result<Bytes> EncodeHead(const GroupOp& op, ByteView prefix, size_t tail_room) {
  // Must run before the length is narrowed to 16 bits below, where 65,536 would be written as 0.
  RETURN_IF_ERROR(CheckPayloadSize(op.payload.size()));
  ByteWriter w(prefix.size() + kGroupOpHeadSize + op.payload.size() + tail_room);
  w.Raw(prefix)
      .U8(op.op_version)
      .Raw(op.conv_id)
      .U32(op.epoch)
      .Raw(op.prev_hash)
      .Raw(op.actor_user_id)
      .I64(op.at)
      .U8(static_cast<uint8_t>(op.op_type))
      .U16(static_cast<uint16_t>(op.payload.size()))
      .Raw(op.payload);
  return w.Take();
}

}  // namespace

Result<Bytes> GroupOp::Encode() const {
  ASSIGN_OR_RETURN(Bytes out, EncodeHead(*this, {}, sig.size()));
  Append(out, sig);
  return out;
}

Result<Bytes> GroupOp::TBS() const { return EncodeHead(*this, AsBytes(kGroupOpSigPrefix), 0); }

Result<FixedBytes<32>> GroupOp::Hash() const {
  ASSIGN_OR_RETURN(Bytes enc, Encode());
  return crypto::Sha256(enc);
}

Status GroupOp::Sign(ByteView identity_signing_priv) {
  ASSIGN_OR_RETURN(Bytes tbs, TBS());
  ASSIGN_OR_RETURN(sig, crypto::Ed25519Sign(identity_signing_priv, tbs));
  return Ok();
}

bool GroupOp::Verify(ByteView identity_signing_pub) const {
  if (identity_signing_pub.size() != crypto::kEd25519PublicSize) return false;
  auto tbs = TBS();
  if (!tbs) return false;
  return crypto::Ed25519Verify(identity_signing_pub, *tbs, sig);
}

Result<GroupOp> ParseGroupOp(ByteView data) {
  if (data.size() < kGroupOpFixedSize) {
    return Fail(
        Error(fmt::format("e2ee: GroupOp 至少 {} 字节，实际 {}", kGroupOpFixedSize, data.size())));
  }
  // The size check above makes this read possible, as even an empty payload leaves 144 bytes.
  const size_t n = GetU16BE(data.data() + kPayloadLengthOffset);
  // Exact match, so trailing bytes are refused too: two user IDs declare 32 bytes and need 176 in
  // all.
  if (data.size() != n + kGroupOpFixedSize) {
    return Fail(Error(fmt::format("e2ee: GroupOp payload 声明 {} 字节，实际 {}", n,
                                  data.size() - kGroupOpFixedSize)));
  }
  // Checked before the cast below, so a parsed operation holds one of the named types, 1 to 8.
  const uint8_t type = data[kOpTypeOffset];
  if (type < static_cast<uint8_t>(GroupOpType::kCreate) ||
      type > static_cast<uint8_t>(GroupOpType::kLeave)) {
    return Fail(Error(fmt::format("e2ee: 未知的群操作类型 {}", type)));
  }

  // Every length was checked above, so the reads below cannot run short.
  GroupOp op;
  ByteReader r(data);
  op.op_version = *r.U8();
  r.Fixed(op.conv_id);
  op.epoch = *r.U32();
  r.Fixed(op.prev_hash);
  r.Fixed(op.actor_user_id);
  op.at = *r.I64();
  op.op_type = static_cast<GroupOpType>(*r.U8());
  // The length is already in n; this read only moves past it to the payload.
  r.U16();
  op.payload = ToBytes(*r.Raw(n));
  r.Fixed(op.sig);
  return op;
}

Result<std::vector<ID16>> UserIDsFromPayload(ByteView payload) {
  constexpr size_t kIDSize = std::tuple_size_v<ID16>;
  // An empty payload passes and gives an empty list; 32 bytes give two IDs, and 20 fail.
  if (payload.size() % kIDSize != 0) {
    return Fail(Error(fmt::format("长度 {} 不是 16 的整数倍", payload.size())));
  }
  std::vector<ID16> ids(payload.size() / kIDSize);
  for (size_t i = 0; i < ids.size(); ++i) {
    CopyFixed(payload.subspan(i * kIDSize, kIDSize), ids[i]);
  }
  return ids;
}

}  // namespace norvalet::e2ee
