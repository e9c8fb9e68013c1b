// Groups: the signed operation chain is the only authority on membership. Every call rebuilds the
// state from the stored chain, so a chain that stops verifying is noticed at once; nothing the
// server answers is stored before it extends the verified chain. Also the group send (texts,
// attachments, images, voice), which fans one body out to every member's devices.
//
// Lock: none of its own. Concurrent changes of one group meet at the server, which refuses an
// operation on a stale epoch; MutateGroup then replays the chain and tries again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/e2ee/group_op.h"
#include "core/e2ee/group_state.h"

namespace norvalet::payload {
struct Payload;
struct Quote;
}  // namespace norvalet::payload
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire

namespace norvalet::session {

class Client;
class SessionCore;

// The group state rebuilt from the stored chain, and where it broke.
struct GroupStatus {
  e2ee::State state;
  std::optional<uint32_t> broken_at;
  std::string broken_reason;

  bool Healthy() const { return !broken_at.has_value(); }
};

struct GroupViewInfo {
  ID16 conv_id{};
  e2ee::State state;
  bool healthy = false;
  std::optional<uint32_t> broken_at;
  std::string broken_reason;
  std::optional<std::string> name;
};

// The result of CreateGroup: the conversation ID comes back even when a later step failed.
struct CreatedGroup {
  ID16 conv_id{};
  Status status;
};

// A message that is stored and handed to the send pipeline, whose later bookkeeping failed.
// Carried as the detail of the Error that CommittedMessageError builds; the cause is wrapped.
struct CommittedMessage {
  ID16 msg_id{};
};
inline const ErrorKind kErrCommittedMessage{"消息已提交"};
// "消息 <32 hex digits> 已提交：<cause>", with CommittedMessage as detail and the cause inside.
Error CommittedMessageError(const ID16& msg_id, const Error& cause);

// Members sorted ascending bytewise.
std::vector<ID16> SortedGroupUsers(const e2ee::State& state);
// The notice message ID of one operation, the same on every device and every replay.
ID16 GroupNoticeID(const e2ee::GroupOp& op);
Status RequireHealthyGroup(const GroupStatus& status, const ID16& own_user);

class Groups {
 public:
  Groups(SessionCore& core, Client& owner);
  Groups(const Groups&) = delete;
  Groups& operator=(const Groups&) = delete;

  // --- membership and state (groups.cpp) ---
  CreatedGroup CreateGroup(const Context& ctx, std::string_view name,
                           const std::vector<ID16>& members);
  Result<GroupViewInfo> GroupView(const Context& ctx, const ID16& conv_id);
  Result<GroupStatus> SyncGroup(const Context& ctx, const ID16& conv_id);
  Status AddMembers(const Context& ctx, const std::vector<ID16>& users, const ID16& conv_id);
  Status RemoveMembers(const Context& ctx, const std::vector<ID16>& users, const ID16& conv_id);
  Status SetAdmin(const Context& ctx, const ID16& conv_id, const ID16& user, bool admin);
  Status RenameGroup(const Context& ctx, std::string_view name, const ID16& conv_id);
  // Leaving is MutateGroup with kLeave and an empty payload.
  Status MutateGroup(const Context& ctx, e2ee::GroupOpType type, ByteView payload,
                     const ID16& conv_id);
  Result<GroupStatus> GroupState(const Context& ctx, const ID16& conv_id);
  Status MaterializeGroup(const Context& ctx, const e2ee::State& state);
  // A received "groupMeta".
  Status ApplyGroupMeta(const Context& ctx, const wire::Header& header,
                        const payload::Payload& body);

  // --- group messages and media (group_send.cpp) ---
  Result<ID16> SendToGroupPrepared(const Context& ctx, const payload::Payload& body, bool push,
                                   const std::optional<ID16>& preset_msg_id, const ID16& conv_id);
  Result<ID16> SendGroupTextWith(const Context& ctx, std::string_view text,
                                 const std::optional<payload::Quote>& quote,
                                 const std::vector<std::string>& mentions, const ID16& conv_id);
  Result<ID16> SendGroupAttachment(const Context& ctx, const std::filesystem::path& path,
                                   std::string_view kind, std::string_view caption,
                                   const ID16& conv_id, bool originals);
  Result<ID16> SendGroupImages(const Context& ctx, const std::vector<std::filesystem::path>& paths,
                               bool originals, const ID16& conv_id);
  Result<ID16> SendGroupVoice(const Context& ctx, const std::filesystem::path& path,
                              int64_t duration_ms, ByteView waveform, const ID16& conv_id);

 private:
  Result<e2ee::State> PushGroupOp(const Context& ctx, e2ee::GroupOpType type, ByteView payload,
                                  const e2ee::State& state);
  Result<Key32> GroupIdentityKey(const Context& ctx, const ID16& actor);
  Status RecordGroupNotice(const Context& ctx, bool was_member, bool name_was_empty,
                           const e2ee::GroupOp& op, const e2ee::State& after);
  Status CompleteGroupNoticeNames(const Context& ctx, std::string_view name, const ID16& conv_id);
  Status BroadcastGroupMeta(const Context& ctx, std::string_view name, const ID16& conv_id);

  SessionCore& core_;
  Client& owner_;
};

}  // namespace norvalet::session
