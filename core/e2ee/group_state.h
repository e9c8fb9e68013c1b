// The group as the chain of signed operations proves it, and the rules by which each operation
// extends the chain. Nothing here is trusted from the server: replaying the stored chain from
// epoch 0 through Apply rebuilds membership, admins, creator and the name and avatar hashes.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "core/base/bytes.h"
#include "core/base/error.h"
#include "core/e2ee/group_op.h"

namespace norvalet::e2ee {

struct State {
  ID16 conv_id{};  // set by the caller before the first operation
  std::optional<uint32_t> epoch;
  FixedBytes<32> head_hash{};
  std::optional<ID16> creator;
  std::set<ID16> members;
  std::set<ID16> admins;
  std::map<ID16, uint32_t> joined_epoch;
  Bytes name_hash;
  Bytes avatar_hash;

  // Wraps to 0 after the last epoch; IsFrozen is what keeps such a state from going on.
  uint32_t NextEpoch() const { return epoch ? *epoch + 1 : 0; }
  bool IsFrozen() const { return epoch && *epoch == UINT32_MAX; }
};

enum class ChainErrorKind : uint8_t {
  kFirstNotCreate = 1,
  kEpochOutOfSequence = 2,
  kPrevHashMismatch = 3,
  kUnknownActor = 4,
  kBadSignature = 5,
  kActorNotMember = 6,
  kNotPermitted = 7,
  kBadPayload = 8,
  kOtherConversation = 9,
  kUnsupportedVersion = 10,
};

// A chain rule that an operation broke. Apply returns it as the detail of its error, so a
// caller tells it from a failed key lookup with err.Detail<ChainError>().
struct ChainError {
  ChainErrorKind kind{};
  uint32_t epoch = 0;
  uint32_t expected = 0;
  uint32_t got = 0;
  ID16 actor{};
  uint8_t op = 0;
  uint8_t version = 0;
  std::string reason;

  std::string Error() const;
};

// The actor's 32-byte Ed25519 identity signing public key, nullopt when none is known, or the
// lookup's own failure.
using ActorKeyLookup = std::function<Result<std::optional<Key32>>(const ID16& user_id)>;

// An unsigned operation for the state's next epoch, with 64 zero bytes as its signature. Fails
// with kErrGroupOpPayloadTooLarge for a payload that the encoding cannot carry.
Result<GroupOp> MakeOp(const State& state, const ID16& actor, GroupOpType type, ByteView payload,
                       std::chrono::system_clock::time_point now);

// Checks op against state and, when every rule holds, advances state. On failure state is
// untouched and the error is either a ChainError (as detail, with its text) or the lookup's
// error unchanged.
Status Apply(State& state, const ActorKeyLookup& actor_key, const GroupOp& op);

}  // namespace norvalet::e2ee
