/*
 * Stores each group's operations and member rows, running every statement through the Database
 * handle as a write transaction or a read. Appending is insert-then-compare: the row is inserted
 * only if its epoch is free, then read back and matched against the caller's bytes. Members are
 * deleted and inserted again inside one transaction. Both reads keep a flag that tells whether
 * their callback ran, and it decides how an error is labelled.
 */
#include "core/store/groups.h"

#include <fmt/format.h>

namespace norvalet::store {

Status GroupTable::AppendGroupOp(const Context& ctx, const GroupOp& op) {
  // The unsigned cast lets one comparison reject both ends: -1 becomes 18446744073709551615 and
  // fails, while 4294967295 still passes.
  if (static_cast<uint64_t>(op.epoch) > 4294967295u) {
    return Fail(Error(fmt::format("群操作轮次超出 u32 范围: {}", op.epoch)));
  }
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // On a conflict the existing row stays whole, including its first verifiedAt, and the
    // statement still succeeds. The outcome is therefore settled by the read below, not by this
    // result.
    if (auto st = conn.Exec("INSERT INTO groupOp (convID, epoch, bytes, verifiedAt) "
                            "VALUES (?, ?, ?, ?) ON CONFLICT (convID, epoch) DO NOTHING",
                            op.conv_id, op.epoch, op.bytes, op.verified_at);
        !st) {
      return Fail(Wrap("保存群操作", st.error()));
    }
    ASSIGN_OR_RETURN(Stmt s,
                     conn.Prepare("SELECT bytes FROM groupOp WHERE convID = ? AND epoch = ?"));
    s.BindAll(op.conv_id, op.epoch);
    ASSIGN_OR_RETURN(bool found, s.Step());
    // A NULL blob reads as empty bytes, so an empty operation compares equal to itself.
    const Bytes stored = found ? s.Blob(0).value_or(Bytes()) : Bytes();
    if (!found || !Equal(stored, op.bytes)) {
      return Fail(Error(fmt::format("群操作第 {} 轮与本地记录冲突", op.epoch)));
    }
    return Ok();
  });
}

Result<std::vector<GroupOp>> GroupTable::GroupOps(const Context& ctx, const ID16& conv_id) {
  // Stays false when Read fails before calling back, as with a locked store; only then does the
  // error still lack this method's prefix.
  bool queried = false;
  auto ops = db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<GroupOp>> {
    queried = true;
    auto s = conn.Prepare(
        "SELECT epoch, bytes, verifiedAt FROM groupOp WHERE convID = ? ORDER BY epoch");
    if (!s) return Fail(Wrap("读取群操作", s.error()));
    s->Bind(1, conv_id);
    std::vector<GroupOp> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s->Step());
      if (!row) return out;
      out.push_back(GroupOp{conv_id, s->Int(0), s->Blob(1).value_or(Bytes()), s->Int(2)});
    }
  });
  if (!ops && !queried) return Fail(Wrap("读取群操作", ops.error()));
  return ops;
}

Status GroupTable::ReplaceGroupMembers(const Context& ctx, const ID16& conv_id,
                                       std::span<const GroupMember> members) {
  return db_.WriteTransaction(ctx, [&](SqlConnection& conn) -> Status {
    // Deleting first frees the keys, so an unchanged member can be inserted again.
    if (auto st = conn.Exec("DELETE FROM groupMember WHERE convID = ?", conv_id); !st) {
      return Fail(Wrap("清理群成员", st.error()));
    }
    for (const GroupMember& m : members) {
      // Failing here, after the delete, relies on the transaction rolling back to bring the old
      // set back.
      if (m.conv_id != conv_id) return Fail(Error("群成员的会话 ID 不符"));
      // No conflict clause: a user listed twice violates the key and fails the whole set.
      if (auto st = conn.Exec("INSERT INTO groupMember (convID, userID, joinedEpoch, leftEpoch, "
                              "isAdmin) VALUES (?, ?, ?, ?, ?)",
                              conv_id, m.user_id, m.joined_epoch, m.left_epoch, m.is_admin);
          !st) {
        return Fail(Wrap("保存群成员", st.error()));
      }
    }
    return Ok();
  });
}

Result<std::vector<GroupMember>> GroupTable::GroupMembers(const Context& ctx, const ID16& conv_id) {
  bool queried = false;
  auto members = db_.Read(ctx, [&](SqlConnection& conn) -> Result<std::vector<GroupMember>> {
    queried = true;
    auto s = conn.Prepare(
        "SELECT userID, joinedEpoch, leftEpoch, isAdmin FROM groupMember "
        "WHERE convID = ? ORDER BY userID");
    if (!s) return Fail(Wrap("读取群成员", s.error()));
    s->Bind(1, conv_id);
    std::vector<GroupMember> out;
    for (;;) {
      ASSIGN_OR_RETURN(bool row, s->Step());
      if (!row) return out;
      GroupMember m;
      m.conv_id = conv_id;
      // A stored user ID of the wrong length fails the whole read instead of skipping that row.
      RETURN_IF_ERROR(DecodeID(s->Blob(0), m.user_id));
      m.joined_epoch = s->Int(1);
      m.left_epoch = s->OptInt(2);
      m.is_admin = s->Bool(3);
      out.push_back(m);
    }
  });
  if (!members && !queried) return Fail(Wrap("读取群成员", members.error()));
  return members;
}

}  // namespace norvalet::store
