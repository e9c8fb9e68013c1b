// Groups: the signed operation chain is the only authority on membership. Every call rebuilds the
// state from the stored chain, so a chain that stops verifying is noticed at once; nothing the
// server answers is stored before it extends the verified chain.
#include "core/session/groups.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "core/base/codec.h"
#include "core/base/log.h"
#include "core/crypto/crypto.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/client.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/receive.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/wire/envelope.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {
namespace {

// The page size asked for in one fetch. A longer chain is read by the loop in SyncGroup.
constexpr int kGroupOpsPageLimit = 500;
// Counts the first try too: a change that loses the race for its epoch three times in a row is
// given up.
constexpr int kMutateTries = 3;
constexpr std::string_view kNoticeKind = "groupNotice";

using OrderedJson = nlohmann::ordered_json;

// Has to pass before core_.api() is dereferenced, because a client without a configured server has
// a null one.
Status RequireApi(const transport::RestClient* api) {
  if (api == nullptr) return Fail(Error("session: 未配置服务器客户端"));
  return Ok();
}

// These two server codes mean that the operation's epoch no longer fits the server's chain, which
// a new sync can cure. Errors without a ServerError detail, such as a refusal by the local chain
// rules, are not races and are not retried.
bool IsEpochRace(const Error& err) {
  const auto* server = err.Detail<transport::ServerError>();
  return server != nullptr && (server->code == "epoch_conflict" || server->code == "epoch_gap");
}

// nullopt means that the operation shows no notice, as with a revoked admin, which falls to the
// default. RecordGroupNotice still stamps such an operation as processed.
std::optional<std::string> NoticeOp(e2ee::GroupOpType type, bool name_was_empty) {
  switch (type) {
    case e2ee::GroupOpType::kCreate:
      return "create";
    case e2ee::GroupOpType::kAddMembers:
      return "add";
    case e2ee::GroupOpType::kRemoveMembers:
      return "remove";
    case e2ee::GroupOpType::kGrantAdmin:
      return "admin";
    case e2ee::GroupOpType::kSetName:
      // The first naming belongs to the creation and shows no notice of its own.
      if (name_was_empty) return std::nullopt;
      return "rename";
    default:
      return std::nullopt;
  }
}

// Takes the first epoch extension of exactly four bytes. Others are skipped, and a header without
// one gives nullopt.
std::optional<uint32_t> HeaderEpoch(const wire::Header& header) {
  for (const wire::TLV& ext : header.Ext) {
    if (ext.Type == wire::kExtGroupEpoch && ext.Value.size() == 4) {
      return GetU32BE(ext.Value.data());
    }
  }
  return std::nullopt;
}

// Sixteen bytes per user with no count or separator, so three users make 48 bytes and an empty
// list an empty payload. UserIDsFromPayload reads this form back.
Bytes ConcatUsers(const std::vector<ID16>& users) {
  Bytes out;
  out.reserve(users.size() * 16);
  for (const ID16& u : users) Append(out, u);
  return out;
}

}  // namespace

std::vector<ID16> SortedGroupUsers(const e2ee::State& state) {
  // std::set orders FixedBytes lexicographically, which is the bytewise order.
  return std::vector<ID16>(state.members.begin(), state.members.end());
}

// Depends only on conversation, epoch and operation type, so replaying an operation gives the same
// ID and cannot add a second notice. The hashed text has the form groupNotice:conversation in
// hex:epoch:type, and the first 16 of the 32 digest bytes become the ID. CompleteGroupNoticeNames
// computes the ID again to find the row, so changing the text would cut off the notices already
// stored.
ID16 GroupNoticeID(const e2ee::GroupOp& op) {
  const std::string text = fmt::format("groupNotice:{}:{}:{}", HexEncode(op.conv_id), op.epoch,
                                       static_cast<unsigned>(op.op_type));
  const auto digest = crypto::Sha256(ToBytes(text));
  ID16 id{};
  std::copy_n(digest.begin(), id.size(), id.begin());
  return id;
}

// A break is reported before membership, because the members of a broken chain may be out of date.
// A chain without operations has no epoch and gives the same error as a removed user.
Status RequireHealthyGroup(const GroupStatus& status, const ID16& own_user) {
  if (status.broken_at) {
    return Fail(Error(
        fmt::format("群状态异常，第 {} 轮断裂: {}", *status.broken_at, status.broken_reason)));
  }
  if (!status.state.epoch || !status.state.members.contains(own_user)) {
    return Fail(Error("当前用户不在群中"));
  }
  return Ok();
}

// Used once a message is out but a later step failed. The error kind and the attached ID tell the
// caller that sending again would create a second message.
Error CommittedMessageError(const ID16& msg_id, const Error& cause) {
  return Error::Make(fmt::format("消息 {} 已提交：{}", HexEncode(msg_id), cause.Text()),
                     &kErrCommittedMessage, {cause})
      .WithDetail(CommittedMessage{msg_id});
}

Groups::Groups(SessionCore& core, Client& owner) : core_(core), owner_(owner) {}

// Looks in three places in turn: the own identity, the stored contact, and the directory if there
// is no contact yet. It can therefore use the network, even when called from GroupState.
Result<Key32> Groups::GroupIdentityKey(const Context& ctx, const ID16& actor) {
  IdentityPtr id = core_.Identity();
  if (id && actor == id->UserID) return id->IKSigPublic();
  ASSIGN_OR_RETURN(std::optional<store::Contact> contact,
                   core_.store().contacts().Contact(ctx, actor));
  if (!contact) {
    RETURN_IF_ERROR(owner_.directory().RefreshPeer(ctx, actor));
    // The key is read from the stored contact and not from the directory's reply, so the pinned
    // key is the one that counts.
    ASSIGN_OR_RETURN(contact, core_.store().contacts().Contact(ctx, actor));
  }
  Key32 key{};
  // A missing contact and a key of the wrong length both end in the error below, so the lookups
  // never hand Apply an empty key.
  if (contact && CopyFixed(contact->ik_sig_pub, key)) return key;
  return Fail(Error("群操作者缺少已固定的身份公钥"));
}

// Replays the stored operations from the first one. A store error or an ended context fails the
// call, but an operation that does not verify gives an OK result with broken_at set, so callers
// must check the status as well.
Result<GroupStatus> Groups::GroupState(const Context& ctx, const ID16& conv_id) {
  ASSIGN_OR_RETURN(std::vector<store::GroupOp> rows, core_.store().groups().GroupOps(ctx, conv_id));
  GroupStatus status;
  status.state.conv_id = conv_id;
  IdentityPtr id = core_.Identity();
  const e2ee::ActorKeyLookup lookup = [&](const ID16& user) -> Result<std::optional<Key32>> {
    ASSIGN_OR_RETURN(Key32 key, GroupIdentityKey(ctx, user));
    return std::optional<Key32>(key);
  };
  for (const store::GroupOp& row : rows) {
    // Both flags must be read before Apply changes the state. After the own removal, for example,
    // the new state no longer shows that this user was a member.
    const bool was_member = id && status.state.members.contains(id->UserID);
    const bool name_was_empty = status.state.name_hash.empty();
    auto op = e2ee::ParseGroupOp(row.bytes);
    Status applied = Ok();
    if (!op) {
      applied = Fail(op.error());
    } else if (static_cast<int64_t>(op->epoch) != row.epoch) {
      // The epoch column must agree with the signed bytes, or a row stored under the wrong epoch
      // would pass unnoticed.
      applied = Fail(Error("本地轮次与签名字节不符"));
    } else {
      applied = e2ee::Apply(status.state, lookup, *op);
    }
    if (!applied) {
      // A key lookup cut short by an ended context also makes Apply fail. That says nothing about
      // the chain, so it must not be recorded as a break.
      if (auto err = ctx.Err()) return Fail(*err);
      status.broken_at = static_cast<uint32_t>(row.epoch);
      status.broken_reason = applied.error().Text();
      break;
    }
    // Zero marks an operation whose notice has not been handled; RecordGroupNotice sets the time,
    // so later replays skip it. Without an identity it stays zero, and a later replay catches up.
    if (row.verified_at == 0 && id) {
      RETURN_IF_ERROR(RecordGroupNotice(ctx, was_member, name_was_empty, *op, status.state));
    }
  }
  return status;
}

// Fetches what follows the stored chain, appends what verifies, replays the result through
// GroupState, and updates the local rows and the server's delivery list. As with GroupState, an OK
// result can describe a broken chain, so callers that act on it also need RequireHealthyGroup.
Result<GroupStatus> Groups::SyncGroup(const Context& ctx, const ID16& conv_id) {
  RETURN_IF_ERROR(RequireApi(core_.api()));
  // A direct chat never becomes a group, whatever a server or a sender claims about its ID.
  ASSIGN_OR_RETURN(std::optional<store::Conversation> conv,
                   core_.store().conversations().Conversation(ctx, conv_id));
  if (conv && conv->kind != store::ConversationKind::kGroup) {
    auto refused = owner_.receiver().EnsureGroupConversation(ctx, conv_id);
    if (!refused) return Fail(refused.error());
    if (refused->kind != store::ConversationKind::kGroup) {
      return Fail(Annotate(Error(Receiver::kErrNotGroupConversation), HexEncode(conv_id)));
    }
  }

  ASSIGN_OR_RETURN(std::vector<store::GroupOp> rows, core_.store().groups().GroupOps(ctx, conv_id));
  // The first epoch still missing: with epochs 0 to 4 stored, since is 5. This relies on the rows
  // coming in ascending order of epoch.
  int64_t since = rows.empty() ? 0 : rows.back().epoch + 1;

  // Fetched operations are checked against the stored chain before any of them is stored, so a
  // bad answer breaks this sync only and leaves nothing behind that a later sync could not mend.
  std::optional<e2ee::State> chain;
  bool chain_usable = true;
  const e2ee::ActorKeyLookup lookup = [&](const ID16& user) -> Result<std::optional<Key32>> {
    ASSIGN_OR_RETURN(Key32 key, GroupIdentityKey(ctx, user));
    return std::optional<Key32>(key);
  };
  // Runs at most once, when the first page with operations arrives, so a sync without news skips
  // this replay. Operations fetched later are applied to chain directly and are not added to rows.
  auto replay_stored = [&]() -> Status {
    chain.emplace();
    chain->conv_id = conv_id;
    for (const store::GroupOp& row : rows) {
      auto op = e2ee::ParseGroupOp(row.bytes);
      Status applied = Ok();
      if (!op || static_cast<int64_t>(op->epoch) != row.epoch) {
        applied = Fail(Error("本地轮次与签名字节不符"));
      } else {
        applied = e2ee::Apply(*chain, lookup, *op);
      }
      if (!applied) {
        if (auto err = ctx.Err()) return Fail(*err);
        // The replay below reports where and why; fetched operations cannot be judged on top.
        chain_usable = false;
        return Ok();
      }
    }
    return Ok();
  };

  std::optional<uint32_t> fetch_broken_at;
  std::string fetch_broken_reason;
  bool incomplete = false;
  for (;;) {
    ASSIGN_OR_RETURN(transport::GroupOpsResponse page,
                     transport::GroupOps(*core_.api(), ctx, since, kGroupOpsPageLimit, conv_id));
    // The epoch arrives as a signed 64-bit number. This check, together with the range check on
    // each operation, makes the casts to uint32_t below lossless.
    if (page.epoch < 0 || page.epoch > static_cast<int64_t>(UINT32_MAX)) {
      return Fail(Error(fmt::format("服务端群轮次超出范围: {}", page.epoch)));
    }
    if (page.ops.empty()) {
      // An empty page is fine only if the server's epoch is one we already have. With since at 5,
      // epoch 4 means up to date, while epoch 5 means that operation 5 exists but was not
      // returned.
      incomplete = page.epoch >= since;
      break;
    }
    for (const transport::GroupOpDTO& dto : page.ops) {
      // The whole page is checked before any of it is stored. An epoch outside the requested range
      // fails the sync and is not treated as a break in the chain.
      if (dto.epoch < since || dto.epoch > page.epoch) {
        return Fail(Error(fmt::format("服务端群操作轮次不符: {}", dto.epoch)));
      }
    }
    if (!chain) RETURN_IF_ERROR(replay_stored());
    if (!chain_usable) break;

    int64_t next = since;
    for (const transport::GroupOpDTO& dto : page.ops) {
      Status applied = Ok();
      auto bytes = Base64Decode(dto.op);
      std::optional<e2ee::GroupOp> op;
      if (!bytes) {
        applied = Fail(Wrap("群操作编码无效", bytes.error()));
      } else if (auto parsed = e2ee::ParseGroupOp(*bytes); !parsed) {
        // Parsing, epoch and chain rules are checked in this order, and the first failure supplies
        // the reason shown for the break.
        applied = Fail(parsed.error());
      } else if (static_cast<int64_t>(parsed->epoch) != dto.epoch) {
        applied = Fail(Error("本地轮次与签名字节不符"));
      } else {
        op = std::move(*parsed);
        applied = e2ee::Apply(*chain, lookup, *op);
      }
      if (!applied) {
        if (auto err = ctx.Err()) return Fail(*err);
        fetch_broken_at = static_cast<uint32_t>(dto.epoch);
        fetch_broken_reason = applied.error().Text();
        // Operations of this page that came before the bad one stay stored, since each of them
        // extended the verified chain.
        break;
      }
      // Stores the bytes as received, not a new encoding. verified_at is 0 so that the GroupState
      // replay below records the notice.
      RETURN_IF_ERROR(core_.store().groups().AppendGroupOp(
          ctx, store::GroupOp{conv_id, dto.epoch, std::move(*bytes), /*verified_at=*/0}));
      next = dto.epoch + 1;
    }
    if (fetch_broken_at) break;
    // Here the page had operations and all were applied, so next is greater than since and the
    // loop advances. If the server is at epoch 700 and the first page ends at 499, the next round
    // asks from 500.
    if (page.epoch >= next) {
      since = next;
      continue;
    }
    break;
  }

  // Reads the chain from the store again, including what was just appended, so the result rests on
  // what is really stored.
  ASSIGN_OR_RETURN(GroupStatus status, GroupState(ctx, conv_id));
  // A break found in the stored chain takes precedence. The findings of the fetch are used only if
  // the replay was clean.
  if (status.Healthy()) {
    if (fetch_broken_at) {
      status.broken_at = fetch_broken_at;
      status.broken_reason = std::move(fetch_broken_reason);
    } else if (incomplete) {
      status.broken_at = static_cast<uint32_t>(since);
      status.broken_reason = "服务端未返回完整的群操作链";
    }
  }
  // Also runs for a broken chain, with the state reached before the break.
  RETURN_IF_ERROR(MaterializeGroup(ctx, status.state));

  IdentityPtr id = core_.Identity();
  // The delivery list is sent only from a healthy chain that includes this user. A failure is just
  // logged, because the local state is complete and the next sync sends the list again.
  if (status.Healthy() && id && status.state.epoch && status.state.members.contains(id->UserID)) {
    const std::vector<ID16> members = SortedGroupUsers(status.state);
    if (auto st = transport::ReplaceGroupMembers(*core_.api(), ctx, *status.state.epoch, members,
                                                 conv_id);
        !st) {
      log::Warn("同步群投递名单失败", {{"err", st.error()}});
    }
  }
  return status;
}

// Copies a chain state into the conversation and member tables. The rows are derived data: the
// chain decides, and each call replaces the group's whole member list.
Status Groups::MaterializeGroup(const Context& ctx, const e2ee::State& state) {
  ASSIGN_OR_RETURN(store::Conversation conv,
                   owner_.receiver().EnsureGroupConversation(ctx, state.conv_id));
  if (conv.kind != store::ConversationKind::kGroup) {
    return Fail(Annotate(Error(Receiver::kErrNotGroupConversation), HexEncode(state.conv_id)));
  }
  std::vector<store::GroupMember> rows;
  for (const ID16& user : SortedGroupUsers(state)) {
    store::GroupMember m;
    m.conv_id = state.conv_id;
    m.user_id = user;
    auto joined = state.joined_epoch.find(user);
    // A member without a recorded join epoch is stored with 0.
    m.joined_epoch = joined == state.joined_epoch.end() ? 0 : joined->second;
    m.is_admin = state.admins.contains(user);
    rows.push_back(m);
  }
  RETURN_IF_ERROR(core_.store().groups().ReplaceGroupMembers(ctx, state.conv_id, rows));
  // A chain without operations also writes 0, so the column alone does not tell it from a group at
  // its first epoch.
  const int64_t epoch = state.epoch.value_or(0);
  RETURN_IF_ERROR(core_.store().Write(ctx, [&](store::SqlConnection& c) -> Status {
    // Only a group row is touched, so a direct chat created meanwhile keeps its kind.
    return c.Exec(
        "UPDATE conversation SET kind = ?, peerUserID = NULL, groupEpoch = ? "
        "WHERE convID = ? AND kind = ?",
        static_cast<int64_t>(store::ConversationKind::kGroup), epoch, state.conv_id,
        static_cast<int64_t>(store::ConversationKind::kGroup));
  }));
  // Notifies after both writes, so listeners read the new members together with the new epoch.
  core_.NotifyChanged("conversation");
  core_.NotifyChanged("groupMember", HexEncode(state.conv_id));
  return Ok();
}

// Signs one operation on top of state, tests it locally, sends it to the server and then stores
// it. state is left unchanged and the new state is returned, so after a lost race the caller can
// start again from a new sync.
Result<e2ee::State> Groups::PushGroupOp(const Context& ctx, e2ee::GroupOpType type,
                                        ByteView payload, const e2ee::State& state) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  RETURN_IF_ERROR(RequireApi(core_.api()));
  const bool was_member = state.members.contains(id->UserID);
  const bool name_was_empty = state.name_hash.empty();

  ASSIGN_OR_RETURN(e2ee::GroupOp op,
                   e2ee::MakeOp(state, id->UserID, type, payload, core_.clock().Now()));
  RETURN_IF_ERROR(op.Sign(id->IKSig.priv.view()));

  // The chain rules are checked here first, so a change they would refuse never leaves the
  // device.
  e2ee::State next = state;
  const Key32 own_key = id->IKSigPublic();
  // The lookup returns the own key whatever user it is asked for. That holds because the one
  // operation applied here has this user as its actor.
  RETURN_IF_ERROR(e2ee::Apply(
      next, [&](const ID16&) -> Result<std::optional<Key32>> { return own_key; }, op));

  ASSIGN_OR_RETURN(Bytes encoded, op.Encode());
  // The server comes first, so an operation it refuses never enters the local chain. If the store
  // then fails, the operation exists on the server and a later sync fetches it.
  RETURN_IF_ERROR(transport::AppendGroupOp(*core_.api(), ctx, op.epoch, encoded, state.conv_id));
  RETURN_IF_ERROR(core_.store().groups().AppendGroupOp(
      ctx, store::GroupOp{state.conv_id, op.epoch, encoded, /*verified_at=*/0}));
  RETURN_IF_ERROR(RecordGroupNotice(ctx, was_member, name_was_empty, op, next));
  return next;
}

// Runs a change as sync, check and push. Each attempt syncs again, so the operation is rebuilt and
// signed for the epoch that follows the newest state.
Status Groups::MutateGroup(const Context& ctx, e2ee::GroupOpType type, ByteView payload,
                           const ID16& conv_id) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  for (int attempt = 0; attempt < kMutateTries; ++attempt) {
    ASSIGN_OR_RETURN(GroupStatus status, SyncGroup(ctx, conv_id));
    RETURN_IF_ERROR(RequireHealthyGroup(status, id->UserID));
    auto pushed = PushGroupOp(ctx, type, payload, status.state);
    if (pushed) {
      RETURN_IF_ERROR(MaterializeGroup(ctx, *pushed));
      const std::vector<ID16> members = SortedGroupUsers(*pushed);
      if (auto st = transport::ReplaceGroupMembers(*core_.api(), ctx, pushed->epoch.value_or(0),
                                                   members, conv_id);
          !st) {
        // Unlike in SyncGroup this failure is returned, and its text says that the operation is
        // already committed. It does not lead to another attempt, which would push the change
        // twice.
        return Fail(Wrap("群操作已提交，更新投递名单失败", st.error()));
      }
      return Ok();
    }
    // Only a lost race is tried again; any other error would most likely repeat.
    if (!IsEpochRace(pushed.error())) return Fail(pushed.error());
  }
  return Fail(Error("群操作连续冲突，请稍后重试"));
}

// Returns the ID and the status side by side, so the caller keeps the conversation ID when a later
// step fails. Once the create operation is pushed, an error no longer means that there is no
// group.
CreatedGroup Groups::CreateGroup(const Context& ctx, std::string_view name,
                                 const std::vector<ID16>& members) {
  CreatedGroup out;
  IdentityPtr id = core_.Identity();
  if (!id) {
    out.status = Fail(kErrNoIdentity);
    return out;
  }
  auto fail = [&](const Error& err) {
    out.status = Fail(err);
    return out;
  };
  if (auto st = core_.random().Fill(out.conv_id); !st) return fail(st.error());
  if (auto st = RequireApi(core_.api()); !st) return fail(st.error());

  // A state without an epoch makes the create operation epoch 0, which is also the epoch given
  // with the delivery list below.
  e2ee::State fresh;
  fresh.conv_id = out.conv_id;
  auto state = PushGroupOp(ctx, e2ee::GroupOpType::kCreate, ConcatUsers(members), fresh);
  if (!state) return fail(state.error());
  if (auto st = MaterializeGroup(ctx, *state); !st) return fail(st.error());
  const std::vector<ID16> sorted = SortedGroupUsers(*state);
  if (auto st = transport::ReplaceGroupMembers(*core_.api(), ctx, 0, sorted, out.conv_id); !st) {
    return fail(st.error());
  }

  std::string title(name);
  if (title.empty()) {
    // Builds a title from the own username and up to four others, in the order of their user IDs.
    // A group of five lists everyone; a group of seven lists five names and ends in 等7人, a count
    // that includes this user.
    title = id->Username;
    int others = 0;
    for (const ID16& user : sorted) {
      if (user == id->UserID) continue;
      if (others == 4) break;
      auto peer = owner_.directory().RefreshPeer(ctx, user);
      if (!peer) return fail(peer.error());
      title += "、" + peer->Username;
      ++others;
    }
    if (sorted.size() > 5) title += fmt::format("等{}人", sorted.size());
  }
  // Makes the second operation, at epoch 1, and sends the name to the members. NoticeOp shows no
  // notice for it because the name was still empty.
  if (auto st = RenameGroup(ctx, title, out.conv_id); !st) return fail(st.error());
  return out;
}

// Describes the stored chain without syncing. A broken chain is returned as data and not as an
// error, so it can still be displayed; name stays unset while the conversation has no title.
Result<GroupViewInfo> Groups::GroupView(const Context& ctx, const ID16& conv_id) {
  ASSIGN_OR_RETURN(GroupStatus status, GroupState(ctx, conv_id));
  ASSIGN_OR_RETURN(std::optional<store::Conversation> conv,
                   core_.store().conversations().Conversation(ctx, conv_id));
  GroupViewInfo view;
  view.conv_id = conv_id;
  view.state = std::move(status.state);
  view.healthy = !status.broken_at.has_value();
  view.broken_at = status.broken_at;
  view.broken_reason = std::move(status.broken_reason);
  if (conv && conv->title) view.name = conv->title;
  return view;
}

Status Groups::AddMembers(const Context& ctx, const std::vector<ID16>& users, const ID16& conv_id) {
  // Once this succeeds the members are added for good, so an error from the steps below concerns
  // only the name message.
  RETURN_IF_ERROR(MutateGroup(ctx, e2ee::GroupOpType::kAddMembers, ConcatUsers(users), conv_id));
  // The new members learn the name only from this message.
  ASSIGN_OR_RETURN(std::optional<store::Conversation> conv,
                   core_.store().conversations().Conversation(ctx, conv_id));
  // Without a stored title an empty name goes out, which ApplyGroupMeta ignores on the receiving
  // side.
  const std::string title = conv && conv->title ? *conv->title : std::string();
  return BroadcastGroupMeta(ctx, title, conv_id);
}

Status Groups::RemoveMembers(const Context& ctx, const std::vector<ID16>& users,
                             const ID16& conv_id) {
  return MutateGroup(ctx, e2ee::GroupOpType::kRemoveMembers, ConcatUsers(users), conv_id);
}

// The payload is the one user ID. Granting shows a notice, revoking does not.
Status Groups::SetAdmin(const Context& ctx, const ID16& conv_id, const ID16& user, bool admin) {
  return MutateGroup(ctx, admin ? e2ee::GroupOpType::kGrantAdmin : e2ee::GroupOpType::kRevokeAdmin,
                     user, conv_id);
}

// The chain holds only the hash of the name; the name itself travels in the group message sent at
// the end. The signed change goes first, so a refused rename leaves the local title as it was.
Status Groups::RenameGroup(const Context& ctx, std::string_view name, const ID16& conv_id) {
  const auto hash = crypto::Sha256(ToBytes(name));
  RETURN_IF_ERROR(MutateGroup(ctx, e2ee::GroupOpType::kSetName, hash, conv_id));
  RETURN_IF_ERROR(
      core_.store().conversations().SetConversationTitle(ctx, conv_id, std::string(name)));
  core_.NotifyChanged("conversation");
  // Needs the notice that MutateGroup recorded, which has an empty name up to this point.
  RETURN_IF_ERROR(CompleteGroupNoticeNames(ctx, name, conv_id));
  return BroadcastGroupMeta(ctx, name, conv_id);
}

// Writes the notice, if there is one, and then stamps the operation. The stamp comes last, so
// after a failure in between verified_at stays 0 and the next replay tries again; the fixed notice
// ID prevents a duplicate.
Status Groups::RecordGroupNotice(const Context& ctx, bool was_member, bool name_was_empty,
                                 const e2ee::GroupOp& op, const e2ee::State& after) {
  IdentityPtr id = core_.Identity();
  if (!id) return Fail(kErrNoIdentity);
  const std::optional<std::string> notice = NoticeOp(op.op_type, name_was_empty);
  // Covers the own removal, where only was_member holds, and the own addition, where only the
  // later state does. Changes made while this user was outside the group show no notice.
  if (notice && (was_member || after.members.contains(id->UserID))) {
    OrderedJson targets = OrderedJson::array();
    // A rename carries a hash as its payload, not user IDs, so its target list stays empty.
    if (*notice != "rename") {
      ASSIGN_OR_RETURN(std::vector<ID16> users, e2ee::UserIDsFromPayload(op.payload));
      for (const ID16& u : users) targets.push_back(HexEncode(u));
    }
    RETURN_IF_ERROR(owner_.receiver().EnsureGroupConversation(ctx, op.conv_id));
    OrderedJson body;
    body["op"] = *notice;
    body["actor"] = HexEncode(op.actor_user_id);
    body["targets"] = std::move(targets);
    // Left empty as a mark: CompleteGroupNoticeNames fills in a name only where it is missing or
    // empty.
    body["name"] = "";
    body["epoch"] = op.epoch;

    store::Message row;
    row.msg_id = GroupNoticeID(op);
    row.conv_id = op.conv_id;
    row.sender_user_id = op.actor_user_id;
    row.sent_at = op.at;
    row.received_at = op.at;
    row.kind = std::string(kNoticeKind);
    row.payload = ToBytes(body.dump());
    row.state = store::MessageState::kSent;
    row.verified = true;
    ASSIGN_OR_RETURN(bool inserted,
                     core_.store().messages().InsertMessage(ctx, row, std::nullopt, false));
    // A notice that was already stored gives false, and listeners are not woken again.
    if (inserted) core_.NotifyChanged("message", HexEncode(op.conv_id));
  }
  const int64_t now_ms = core_.clock().NowUnixMillis();
  return core_.store().Write(ctx, [&](store::SqlConnection& c) -> Status {
    return c.Exec("UPDATE groupOp SET verifiedAt = ? WHERE convID = ? AND epoch = ?", now_ms,
                  op.conv_id, static_cast<int64_t>(op.epoch));
  });
}

// Finds the renames whose signed hash matches this name and fills it into their notices. A name
// that matches no hash changes nothing, and a name used twice completes both notices.
Status Groups::CompleteGroupNoticeNames(const Context& ctx, std::string_view name,
                                        const ID16& conv_id) {
  const auto hash = crypto::Sha256(ToBytes(name));
  ASSIGN_OR_RETURN(std::vector<store::GroupOp> rows, core_.store().groups().GroupOps(ctx, conv_id));
  for (const store::GroupOp& row : rows) {
    auto op = e2ee::ParseGroupOp(row.bytes);
    if (!op || op->op_type != e2ee::GroupOpType::kSetName || !Equal(op->payload, hash)) continue;
    const ID16 notice_id = GroupNoticeID(*op);
    ASSIGN_OR_RETURN(std::optional<store::Message> msg,
                     core_.store().messages().Message(ctx, notice_id));
    // A matching operation need not have a notice: the first naming shows none, nor does a rename
    // from before this user joined.
    if (!msg || !msg->payload) continue;
    OrderedJson notice = OrderedJson::parse(msg->payload->begin(), msg->payload->end(), nullptr,
                                            /*allow_exceptions=*/false);
    if (notice.is_discarded() || !notice.is_object()) {
      return Fail(Error(fmt::format("群通知 {} 的内容不是 JSON 对象", HexEncode(notice_id))));
    }
    auto it = notice.find("name");
    // A name that is already filled in, or is not a string, is left alone, so repeated calls
    // change nothing.
    if (it != notice.end() && !(it->is_string() && it->get_ref<const std::string&>().empty())) {
      continue;
    }
    notice["name"] = std::string(name);
    std::string encoded;
    try {
      // dump throws on strings that are not valid UTF-8, and the name may come from another
      // member's message, so the exception is turned into an error here.
      encoded = notice.dump();
    } catch (const nlohmann::json::exception& e) {
      return Fail(Wrap("编码群通知", Error(e.what())));
    }
    RETURN_IF_ERROR(core_.store().Write(ctx, [&](store::SqlConnection& c) -> Status {
      return c.Exec("UPDATE message SET payload = ? WHERE msgID = ? AND kind = ?", ToBytes(encoded),
                    notice_id, kNoticeKind);
    }));
    core_.NotifyChanged("message", HexEncode(conv_id));
  }
  return Ok();
}

// Goes through the same sync, roster and epoch binding as a chat message, but without a push, so
// members see no alert for it.
Status Groups::BroadcastGroupMeta(const Context& ctx, std::string_view name, const ID16& conv_id) {
  payload::Payload body;
  body.t = std::string(payload::kKindGroupMeta);
  body.name = std::string(name);
  RETURN_IF_ERROR(SendToGroupPrepared(ctx, body, /*push=*/false, std::nullopt, conv_id));
  return Ok();
}

// Handles a received name message. A name that is ignored returns OK, so the message counts as
// done; an error is returned where another delivery may end differently.
Status Groups::ApplyGroupMeta(const Context& ctx, const wire::Header& header,
                              const payload::Payload& body) {
  if (body.name.empty()) return Ok();
  const ID16& conv_id = header.ConversationID;
  ASSIGN_OR_RETURN(std::optional<store::Conversation> conv,
                   core_.store().conversations().Conversation(ctx, conv_id));
  if (conv && conv->kind != store::ConversationKind::kGroup) {
    log::Debug("忽略发往单聊会话的群名称", {{"convID", HexEncode(conv_id)}});
    return Ok();
  }
  // A name sent right after a change may name an epoch this device has not fetched yet; the
  // sender's membership and the rename notice both need that epoch.
  bool sync_unsure = false;
  // With stored epoch 3 and epoch 4 in the header it syncs, and with 4 in both it does not. A
  // header without a usable epoch causes no sync.
  if (auto epoch = HeaderEpoch(header); epoch && (!conv || conv->group_epoch < *epoch)) {
    if (auto synced = SyncGroup(ctx, conv_id); !synced) {
      if (auto err = ctx.Err()) return Fail(*err);
      log::Warn("接收群名称时同步群状态失败",
                {{"convID", HexEncode(conv_id)}, {"err", synced.error()}});
      // A refusal by the server is an answer; anything else may heal on redelivery.
      sync_unsure = !synced.error().Is(transport::kErrHTTP);
    }
  }
  // Runs after a failed sync too: the stored chain may already prove that the sender is a member,
  // and then the name is accepted.
  ASSIGN_OR_RETURN(GroupStatus status, GroupState(ctx, conv_id));
  if (!status.state.members.contains(header.SenderUserID)) {
    // Without the sync the sender may belong to an epoch not yet fetched, so the name must not be
    // dropped for good.
    if (sync_unsure) {
      return Fail(
          Error(fmt::format("session: 群 {} 的成员尚未确认，稍后重试", HexEncode(conv_id))));
    }
    log::Debug("忽略非群成员发来的群名称",
               {{"convID", HexEncode(conv_id)}, {"sender", HexEncode(header.SenderUserID)}});
    return Ok();
  }
  RETURN_IF_ERROR(owner_.receiver().EnsureGroupConversation(ctx, conv_id));
  RETURN_IF_ERROR(core_.store().conversations().SetConversationTitle(ctx, conv_id, body.name));
  core_.NotifyChanged("conversation");
  // The sync above may have just recorded the rename notice with an empty name; this fills it in.
  return CompleteGroupNoticeNames(ctx, body.name, conv_id);
}

}  // namespace norvalet::session
