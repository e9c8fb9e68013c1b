// Group operations from outside. With an even first byte the rest is one operation's bytes:
// what parses encodes back to them. With an odd one the rest drives a chain: each step names an
// operation type, an actor among five users (the fifth has no known key) and a payload whose
// bytes pick users, and an operation is made, properly signed and applied, sometimes with one
// field changed after signing. Apply either advances the state to that operation or leaves the
// state exactly as it was.
#include <algorithm>
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>

#include "core/base/fuzz_check.h"
#include "core/crypto/crypto.h"
#include "core/e2ee/group_op.h"
#include "core/e2ee/group_state.h"

namespace {

using namespace norvalet;

constexpr size_t kUsers = 5;
constexpr size_t kKnownUsers = 4;

struct Users {
  std::array<ID16, kUsers> ids{};
  std::array<crypto::Ed25519KeyPair, kKnownUsers> keys{};
};

const Users& TheUsers() {
  static const Users users = [] {
    Users u;
    for (size_t i = 0; i < kUsers; ++i) u.ids[i].fill(static_cast<uint8_t>(0x10 + i));
    for (auto& key : u.keys) {
      auto made = crypto::GenerateEd25519();
      if (!made) std::abort();
      key = std::move(*made);
    }
    return u;
  }();
  return users;
}

bool SameState(const e2ee::State& a, const e2ee::State& b) {
  return a.conv_id == b.conv_id && a.epoch == b.epoch && a.head_hash == b.head_hash &&
         a.creator == b.creator && a.members == b.members && a.admins == b.admins &&
         a.joined_epoch == b.joined_epoch && a.name_hash == b.name_hash &&
         a.avatar_hash == b.avatar_hash;
}

void Chain(ByteView in) {
  const Users& users = TheUsers();
  e2ee::State state;
  state.conv_id.fill(0xc0);
  const e2ee::ActorKeyLookup lookup = [&](const ID16& id) -> Result<std::optional<Key32>> {
    for (size_t i = 0; i < kKnownUsers; ++i) {
      if (id == users.ids[i]) {
        return std::optional<Key32>(users.keys[i].pub);
      }
    }
    return std::optional<Key32>();
  };
  const auto now =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1'700'000'000'000));
  size_t pos = 0;
  while (pos + 3 <= in.size()) {
    const uint8_t type = in[pos] % 10;
    const size_t actor = in[pos + 1] % kUsers;
    const uint8_t tamper = in[pos + 1] >> 4;
    const size_t len = std::min<size_t>(in[pos + 2] % 40, in.size() - pos - 3);
    const ByteView picks = in.subspan(pos + 3, len);
    pos += 3 + len;

    Bytes payload;
    const bool by_users = type >= 1 && type <= 5;
    for (uint8_t p : picks) {
      if (by_users) {
        const ID16& id = users.ids[p % kUsers];
        payload.insert(payload.end(), id.begin(), id.end());
      } else {
        payload.push_back(p);
      }
    }
    auto op =
        e2ee::MakeOp(state, users.ids[actor], static_cast<e2ee::GroupOpType>(type), payload, now);
    if (!op) continue;
    if (actor < kKnownUsers) (void)op->Sign(users.keys[actor].priv.view());
    switch (tamper) {
      case 1:
        op->epoch ^= 1;
        break;
      case 2:
        op->prev_hash[0] ^= 1;
        break;
      case 3:
        op->conv_id[0] ^= 1;
        break;
      case 4:
        op->op_version = 2;
        break;
      case 5:
        op->sig[0] ^= 1;
        break;
      default:
        break;
    }
    const e2ee::State before = state;
    if (e2ee::Apply(state, lookup, *op)) {
      auto hash = op->Hash();
      NORVALET_FUZZ_CHECK(hash.has_value() && state.head_hash == *hash);
      NORVALET_FUZZ_CHECK(state.epoch == op->epoch);
      NORVALET_FUZZ_CHECK(tamper == 0 || tamper > 5);
      NORVALET_FUZZ_CHECK(std::ranges::includes(state.members, state.admins));
    } else {
      NORVALET_FUZZ_CHECK(SameState(before, state));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const ByteView rest(data + 1, size - 1);
  if (data[0] & 1) {
    Chain(rest);
    return 0;
  }
  auto op = e2ee::ParseGroupOp(rest);
  if (!op) return 0;
  auto bytes = op->Encode();
  NORVALET_FUZZ_CHECK(bytes.has_value() && std::ranges::equal(*bytes, rest));
  if (op->op_type >= e2ee::GroupOpType::kCreate && op->op_type <= e2ee::GroupOpType::kRevokeAdmin) {
    (void)e2ee::UserIDsFromPayload(op->payload);
  }
  return 0;
}
