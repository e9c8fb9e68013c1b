// The operations on the group-operation chain and group members.
//
// `groupOp` keeps a group's chain of signed operations, one row per epoch, exactly as encoded;
// rows are only ever added and a stored operation is never replaced by different bytes.
// `groupMember` keeps the membership the session derived from the chain, always written as a
// whole set.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/store/database.h"

namespace norvalet::store {

// One stored operation.
struct GroupOp {
  ID16 conv_id{};
  int64_t epoch = 0;        // must lie in 0..4294967295 to be stored
  Bytes bytes;              // the encoded operation, stored as given (empty is stored empty)
  int64_t verified_at = 0;  // ms: when it was last checked against the chain
};

// One member row; former members keep theirs with left_epoch set.
struct GroupMember {
  ID16 conv_id{};
  ID16 user_id{};
  int64_t joined_epoch = 0;
  std::optional<int64_t> left_epoch;  // absent for a current member
  bool is_admin = false;
};

class GroupTable {
 public:
  // Stores the operation unless its epoch is already stored; the same bytes again succeed and
  // change nothing, different bytes fail and leave the stored row.
  Status AppendGroupOp(const Context& ctx, const GroupOp& op);
  // The group's stored chain in ascending epoch order.
  Result<std::vector<GroupOp>> GroupOps(const Context& ctx, const ID16& conv_id);
  // Replaces the group's member rows with the given set, in one write transaction; an empty list
  // removes them all.
  Status ReplaceGroupMembers(const Context& ctx, const ID16& conv_id,
                             std::span<const GroupMember> members);
  // Every member row of the group, former members included, by user ID bytes.
  Result<std::vector<GroupMember>> GroupMembers(const Context& ctx, const ID16& conv_id);

  explicit GroupTable(Database& db) : db_(db) {}

 private:
  Database& db_;
};

}  // namespace norvalet::store
