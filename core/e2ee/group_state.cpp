/*
 * Builds operations that continue a group's chain and decides whether a given operation may extend
 * it. MakeOp copies the conversation, next epoch and head hash out of a State; the caller signs
 * the result, and Apply checks it against the same State. Apply works in two phases: it runs every
 * check that can fail, including hashing, and only then changes members, admins and hashes, moving
 * epoch and head_hash last. A broken rule leaves through Broken as a ChainError, while a failed
 * key lookup keeps its own error.
 */
#include "core/e2ee/group_state.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "core/base/codec.h"

namespace norvalet::e2ee {

namespace {

constexpr size_t kHashPayloadSize = 32;

// The text has to be built before ce is moved into the detail, because the move may empty its
// reason string.
Status Broken(ChainError ce) {
  std::string text = ce.Error();
  return Fail(Error(std::move(text)).WithDetail(std::move(ce)));
}

// Answers false for kCreate and unknown types too, so Apply pairs it with IsKnownLaterType, which
// refuses those.
bool NeedsAdmin(GroupOpType type) {
  switch (type) {
    case GroupOpType::kRemoveMembers:
    case GroupOpType::kGrantAdmin:
    case GroupOpType::kRevokeAdmin:
    case GroupOpType::kSetAvatar:
      return true;
    default:
      return false;
  }
}

// kCreate is left out on purpose: past epoch 0 it is refused like an unknown number, so a group
// cannot be founded twice.
bool IsKnownLaterType(GroupOpType type) {
  switch (type) {
    case GroupOpType::kAddMembers:
    case GroupOpType::kRemoveMembers:
    case GroupOpType::kGrantAdmin:
    case GroupOpType::kRevokeAdmin:
    case GroupOpType::kSetName:
    case GroupOpType::kSetAvatar:
    case GroupOpType::kLeave:
      return true;
    default:
      return false;
  }
}

// Relies on the numeric order of the enum. A type numbered between kCreate and kRevokeAdmin would
// have its payload read as user ids.
bool CarriesUserList(GroupOpType type) {
  return type >= GroupOpType::kCreate && type <= GroupOpType::kRevokeAdmin;
}

}  // namespace

std::string ChainError::Error() const {
  switch (kind) {
    case ChainErrorKind::kFirstNotCreate:
      return "第一条操作不是「创建群」";
    case ChainErrorKind::kEpochOutOfSequence:
      return fmt::format("版本号不连续：期望 {}，实为 {}", expected, got);
    case ChainErrorKind::kPrevHashMismatch:
      return fmt::format("第 {} 条操作接不上前一条——链被改动过", epoch);
    case ChainErrorKind::kUnknownActor:
      return fmt::format("不认识操作者 {}，无法验签", HexEncode(actor));
    case ChainErrorKind::kBadSignature:
      return fmt::format("第 {} 条操作签名无效", epoch);
    case ChainErrorKind::kActorNotMember:
      return fmt::format("第 {} 条操作的发起者 {} 当时不在群里", epoch, HexEncode(actor));
    case ChainErrorKind::kNotPermitted:
      // fmt prints a uint8_t as a number, so op 3 appears as 3 and not as a control character.
      return fmt::format("第 {} 条：{} 无权执行操作 {}", epoch, HexEncode(actor), op);
    case ChainErrorKind::kBadPayload:
      return fmt::format("第 {} 条载荷异常：{}", epoch, reason);
    case ChainErrorKind::kOtherConversation:
      return fmt::format("第 {} 条属于别的群", epoch);
    case ChainErrorKind::kUnsupportedVersion:
      return fmt::format("不支持的操作版本 {}", version);
  }
  return "未知的群操作链错误";
}

Result<GroupOp> MakeOp(const State& state, const ID16& actor, GroupOpType type, ByteView payload,
                       std::chrono::system_clock::time_point now) {
  if (payload.size() > kGroupOpMaxPayload) {
    return Fail(
        Annotate(Error(kErrGroupOpPayloadTooLarge), fmt::format("实际 {}", payload.size())));
  }
  GroupOp op;
  op.op_version = kGroupOpVersion;
  op.conv_id = state.conv_id;
  // For a frozen state this wraps to 0, and Apply refuses the operation.
  op.epoch = state.NextEpoch();
  op.prev_hash = state.head_hash;
  op.actor_user_id = actor;
  // floor rounds towards the past on both sides of 1970: 1.5 ms before the epoch becomes -2, where
  // a plain duration_cast would give -1.
  op.at = std::chrono::floor<std::chrono::milliseconds>(now.time_since_epoch()).count();
  op.op_type = type;
  op.payload = ToBytes(payload);
  return op;
}

Status Apply(State& state, const ActorKeyLookup& actor_key, const GroupOp& op) {
  const uint8_t type_number = static_cast<uint8_t>(op.op_type);

  // ParseGroupOp lets other versions through, so this is where they are turned away.
  if (op.op_version != kGroupOpVersion) {
    return Broken({.kind = ChainErrorKind::kUnsupportedVersion, .version = op.op_version});
  }
  if (op.conv_id != state.conv_id) {
    return Broken({.kind = ChainErrorKind::kOtherConversation, .epoch = op.epoch});
  }
  // Without the frozen test, epoch 0 would match the wrapped NextEpoch and reach the create
  // branch, which asks for no membership.
  if (state.IsFrozen() || op.epoch != state.NextEpoch()) {
    return Broken({.kind = ChainErrorKind::kEpochOutOfSequence,
                   .expected = state.IsFrozen() ? 0 : state.NextEpoch(),
                   .got = op.epoch});
  }
  // Before the first operation head_hash is all zero, so the create must carry a zero prev_hash.
  if (op.prev_hash != state.head_hash) {
    return Broken({.kind = ChainErrorKind::kPrevHashMismatch, .epoch = op.epoch});
  }

  // The outer Result tells whether the lookup worked, the inner optional whether the actor has a
  // key. Neither case may reach Verify.
  auto key = actor_key(op.actor_user_id);
  if (!key) return Fail(key.error());
  if (!key->has_value()) {
    return Broken({.kind = ChainErrorKind::kUnknownActor, .actor = op.actor_user_id});
  }
  if (!op.Verify(**key)) {
    return Broken({.kind = ChainErrorKind::kBadSignature, .epoch = op.epoch});
  }

  const ChainError not_permitted{.kind = ChainErrorKind::kNotPermitted,
                                 .epoch = op.epoch,
                                 .actor = op.actor_user_id,
                                 .op = type_number};
  if (op.epoch == 0) {
    if (op.op_type != GroupOpType::kCreate) {
      return Broken({.kind = ChainErrorKind::kFirstNotCreate});
    }
  } else {
    // Membership comes before rights, so an outsider who tries an admin operation gets
    // kActorNotMember.
    if (!state.members.contains(op.actor_user_id)) {
      return Broken(
          {.kind = ChainErrorKind::kActorNotMember, .epoch = op.epoch, .actor = op.actor_user_id});
    }
    if (!IsKnownLaterType(op.op_type) ||
        (NeedsAdmin(op.op_type) && !state.admins.contains(op.actor_user_id))) {
      return Broken(not_permitted);
    }
  }

  // Every payload rule is checked before the first change, so a refused operation leaves the
  // state exactly as it was.
  auto bad_payload = [&](std::string reason) {
    return Broken(
        {.kind = ChainErrorKind::kBadPayload, .epoch = op.epoch, .reason = std::move(reason)});
  };
  // Stays empty for types that carry no user list.
  std::vector<ID16> users;
  if (CarriesUserList(op.op_type)) {
    auto ids = UserIDsFromPayload(op.payload);
    if (!ids) return bad_payload(ids.error().Text());
    users = std::move(*ids);
    if (users.empty() && op.op_type != GroupOpType::kCreate) return bad_payload("成员列表为空");
  } else if (op.op_type == GroupOpType::kSetName || op.op_type == GroupOpType::kSetAvatar) {
    if (op.payload.size() != kHashPayloadSize) {
      return bad_payload(fmt::format("应为 32 字节哈希，实为 {}", op.payload.size()));
    }
  }
  // creator outlives the creator's membership, so this still holds after they leave. One mention
  // refuses the whole list, before anyone on it is touched.
  if ((op.op_type == GroupOpType::kRemoveMembers || op.op_type == GroupOpType::kRevokeAdmin) &&
      state.creator) {
    for (const ID16& user : users) {
      if (user == *state.creator) return Broken(not_permitted);
    }
  }

  // Verify already encoded the operation, so hashing cannot fail here; the check keeps that
  // an invariant rather than an assumption.
  auto hash = op.Hash();
  if (!hash) return Fail(hash.error());

  switch (op.op_type) {
    case GroupOpType::kCreate:
      state.creator = op.actor_user_id;
      state.members = {op.actor_user_id};
      // The set absorbs duplicates and a founder who lists themselves.
      state.members.insert(users.begin(), users.end());
      state.admins = {op.actor_user_id};
      state.joined_epoch.clear();
      for (const ID16& member : state.members) state.joined_epoch[member] = op.epoch;
      break;
    case GroupOpType::kAddMembers:
      for (const ID16& user : users) {
        // insert reports whether the user is new. Someone who joined at epoch 0 and is added again
        // at epoch 1 keeps 0.
        if (state.members.insert(user).second) state.joined_epoch[user] = op.epoch;
      }
      break;
    case GroupOpType::kRemoveMembers:
      // Erasing an absent id does nothing, so strangers in the list are harmless. The three
      // containers change together to keep admins and joined_epoch within members.
      for (const ID16& user : users) {
        state.members.erase(user);
        state.admins.erase(user);
        state.joined_epoch.erase(user);
      }
      break;
    case GroupOpType::kGrantAdmin:
      for (const ID16& user : users) {
        // Skipping non-members keeps admins a subset of members.
        if (state.members.contains(user)) state.admins.insert(user);
      }
      break;
    case GroupOpType::kRevokeAdmin:
      for (const ID16& user : users) state.admins.erase(user);
      break;
    case GroupOpType::kSetName:
      state.name_hash = op.payload;
      break;
    case GroupOpType::kSetAvatar:
      state.avatar_hash = op.payload;
      break;
    // The payload is not looked at, and creator stays set even if the creator is the one leaving.
    case GroupOpType::kLeave:
      state.members.erase(op.actor_user_id);
      state.admins.erase(op.actor_user_id);
      state.joined_epoch.erase(op.actor_user_id);
      break;
  }

  // Both move together: the next operation must carry this epoch plus one and this hash.
  state.epoch = op.epoch;
  state.head_hash = *hash;
  return Ok();
}

}  // namespace norvalet::e2ee
