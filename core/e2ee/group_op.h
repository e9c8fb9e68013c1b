// One signed operation of a group's hash chain, and its strict binary form. The chain is the
// only authority on who belongs to a group, so every byte of an operation is signed and the
// next operation commits to the hash of the whole encoding, signature included.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/error.h"

namespace norvalet::e2ee {

inline constexpr uint8_t kGroupOpVersion = 1;
// Everything but the payload: the 80-byte head before it and the 64-byte signature after it.
inline constexpr size_t kGroupOpHeadSize = 80;
inline constexpr size_t kGroupOpFixedSize = kGroupOpHeadSize + 64;
// The payload length travels in 16 bits.
inline constexpr size_t kGroupOpMaxPayload = 0xffff;

// Reported, with the actual length, when a payload cannot be carried by the 16-bit length.
inline const ErrorKind kErrGroupOpPayloadTooLarge{"e2ee: GroupOp payload 超过 65535 字节"};

enum class GroupOpType : uint8_t {
  kCreate = 1,
  kAddMembers = 2,
  kRemoveMembers = 3,
  kGrantAdmin = 4,
  kRevokeAdmin = 5,
  kSetName = 6,
  kSetAvatar = 7,
  kLeave = 8,
};

struct GroupOp {
  uint8_t op_version = kGroupOpVersion;
  ID16 conv_id{};
  uint32_t epoch = 0;
  FixedBytes<32> prev_hash{};
  ID16 actor_user_id{};
  int64_t at = 0;  // Unix milliseconds
  GroupOpType op_type = GroupOpType::kCreate;
  Bytes payload;
  Sig64 sig{};

  // 144 + payload bytes; fails with kErrGroupOpPayloadTooLarge for a payload over 65,535 bytes.
  Result<Bytes> Encode() const;
  // The signature domain prefix followed by the encoding without its signature.
  Result<Bytes> TBS() const;
  // SHA-256 of the whole encoding.
  Result<FixedBytes<32>> Hash() const;
  // Signs with the actor's 64-byte Ed25519 identity signing key and stores the signature.
  Status Sign(ByteView identity_signing_priv);
  // False for a key that is not 32 bytes, a bad signature, or an operation that cannot be
  // encoded at all.
  bool Verify(ByteView identity_signing_pub) const;
};

// Strict parse; the version byte is left for Apply to judge.
Result<GroupOp> ParseGroupOp(ByteView data);

// Splits a user list into its 16-byte IDs in order, duplicates kept.
Result<std::vector<ID16>> UserIDsFromPayload(ByteView payload);

}  // namespace norvalet::e2ee
