// The session of the one account on this device. The core host makes one Client at start-up,
// before any account is known, and keeps it until the process ends; its identity and its
// server connection come and go, its lock and its two queues live as long as it does.
//
// One class, several files: each file of this folder holds the methods of one concern
// (identity, connection, directory, sending, receiving, groups, ...), named after it.
//
// Locks:
// - The published identity lives in core_ under a lock of its own (session_core.h).
// - mu_ guards conn_, conn_cancel_, conn_context_, the link fields, accepted_, the
//   automatic-download settings and the creation of the moments gate. Holders copy values in or
//   out and release it; no server request and no database access happens under it.
// - Prekey rotation (prekeys_) runs one rotation at a time under a lock of its own (prekeys.h).
// - The peer directory (directory_) keeps its cache under a lock of its own (directory.h).
// - Posting to events_ and changes_ never blocks, so it is safe under any lock.
//
// Tasks: every background task runs on a thread of tasks_ started by Go(), which the
// destructor joins after cancelling life_; a task's captures are gone before it counts as
// finished. Tasks of a connection are also counted in pump_wg_, which Disconnect waits for; no
// task counted there may call Disconnect.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <shared_mutex>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/queue.h"
#include "core/base/random.h"
#include "core/base/sync.h"
#include "core/e2ee/group_op.h"
#include "core/e2ee/group_state.h"
#include "core/keystore/keystore.h"
#include "core/payload/payload.h"
#include "core/session/directory.h"
#include "core/session/errors.h"
#include "core/session/events.h"
#include "core/session/identity.h"
#include "core/session/prekeys.h"
#include "core/session/session_core.h"
#include "core/session/tasks.h"
#include "core/store/store.h"
#include "core/transport/rest_client.h"
#include "core/transport/routes.h"
#include "core/transport/websocket.h"
#include "core/wire/envelope.h"
#include "core/wire/ext.h"
#include "core/wire/frames.h"
#include "core/wire/header.h"

namespace norvalet::session {

// --- records of the Client's operations ---------------------------------------------------------

// One entry of the account's device list as the user interface shows it.
struct NamedDevice {
  transport::OwnDeviceDTO device;
  std::string Name;
};

// The argument record of Deliver, the one send pipeline.
struct DeliverRequest {
  payload::Payload Payload;
  ID16 ConvID{};
  std::optional<ID16> PeerUserID;       // the own user for a note to self; absent for groups
  std::vector<VerifiedDevice> Devices;  // wraps are written in this order
  uint8_t Class = wire::kClassNormal;
  bool Push = false;
  std::string PushText;
  bool VoIP = false;
  bool LocalOnly = false;  // set by Deliver itself for a note to self
  std::optional<ID16> MsgID;
  std::vector<wire::TLV> Ext;
};

struct TurnCredentials {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  int64_t ttl = 0;
};

struct OwnDeviceInspection {
  bool gone = false;         // the server no longer lists this device
  bool only_device = false;  // this device is the account's only one
};

// The group state rebuilt from the stored chain, and where it broke.
struct GroupStatus {
  e2ee::State State;
  std::optional<uint32_t> BrokenAt;
  std::string BrokenReason;

  bool Healthy() const { return !BrokenAt.has_value(); }
};

struct GroupViewInfo {
  ID16 ConvID{};
  e2ee::State State;
  bool Healthy = false;
  std::optional<uint32_t> BrokenAt;
  std::string BrokenReason;
  std::optional<std::string> Name;
};

// The result of CreateGroup: the conversation ID comes back even when a later step failed.
struct CreatedGroup {
  ID16 ConvID{};
  Status status;
};

// A message that is stored and handed to the send pipeline, whose later bookkeeping failed.
// Carried as the detail of the Error that CommittedMessageError builds; the cause is wrapped.
struct CommittedMessage {
  ID16 MsgID{};
};
inline const ErrorKind kErrCommittedMessage{"消息已提交"};
// "消息 <32 hex digits> 已提交：<cause>", with CommittedMessage as detail and the cause inside.
Error CommittedMessageError(const ID16& msg_id, const Error& cause);

// What an image probe found (attachments).
struct ImageProbe {
  std::string format;  // "jpeg", "gif" or "png"
  int width = 0;
  int height = 0;
  bool alpha = false;
  int orientation = 0;
  bool has_gps = false;
  int64_t source_size = 0;
};

// One uploaded attachment: the local decrypted copy and its descriptor.
struct UploadedAttachment {
  std::filesystem::path local_path;
  payload::Attachment descriptor;
};

struct ClientOptions {
  Clock* clock = nullptr;    // the system clock when null
  Random* random = nullptr;  // the secure generator when null
  // How each WebSocket connection is made (trust anchors, clock, io thread in tests).
  transport::ConnOptions conn;
  // The data folder of the account's files (blobs, profiles); the store's folder when empty.
  std::filesystem::path data_dir;
};

// --- pure rules, tested on their own ------------------------------------------------------------

// "https://x" -> "wss://x/v1/ws", "http://x" -> "ws://x/v1/ws"; anything else is refused.
Result<std::string> WebsocketURL(std::string_view base);
// Keeps the body's bytes as the row's payload when it has a quote or mentions or is a call
// record, and sets reply_to from a quote's 16-byte message ID.
void KeepQuotePayload(store::Message& row, const payload::Payload& body);
// The recall rules of one message at now_ms.
Status CheckRecallable(const store::Message& message, int64_t now_ms);
// Members sorted ascending bytewise.
std::vector<ID16> SortedGroupUsers(const e2ee::State& state);
// The notice message ID of one operation, the same on every device and every replay.
ID16 GroupNoticeID(const e2ee::GroupOp& op);
Status RequireHealthyGroup(const GroupStatus& status, const ID16& own_user);

class Client {
 public:
  // Opens nothing and starts nothing. store and keys must outlive the Client; api may be null.
  static std::unique_ptr<Client> New(store::Store& store, keystore::KeyStore& keys,
                                     std::shared_ptr<transport::RestClient> api,
                                     ClientOptions options = {});
  // Disconnects and waits for every background task.
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  // --- the object, its queues and the account's devices (client.cpp) --------------------------
  IdentityPtr Identity() const;
  store::Store& Store() const { return store_; }
  keystore::KeyStore& Keys() const { return keys_; }
  transport::RestClient* Api() const { return api_.get(); }
  Clock& clock() const { return clock_; }
  Random& random() const { return random_; }
  // The REST client's platform number; 3 without one.
  int Platform() const;
  void SetClientBuild(std::string build);
  // One TableChange; dropped when 512 wait already.
  void NotifyChanged(std::string table, std::string scope = {}) {
    core_.NotifyChanged(std::move(table), std::move(scope));
  }
  // One Event; a full queue drops its oldest entry for it.
  void PostEvent(Event event) { core_.PostEvent(std::move(event)); }
  BoundedQueue<Event>& Events() { return core_.events(); }
  BoundedQueue<TableChange>& Changes() { return core_.changes(); }
  // What the concerns share, and the concerns themselves.
  SessionCore& core() { return core_; }
  PeerDirectory& directory() { return directory_; }
  PrekeyRotation& prekeys() { return prekeys_; }
  void NoteUpgradeRequired();
  Result<Bytes> ClientPolicy(const Context& ctx);
  Result<std::vector<transport::OwnDeviceDTO>> LinkedDevices(const Context& ctx);
  Result<std::vector<NamedDevice>> ResolveDeviceNames(
      const Context& ctx, const std::vector<transport::OwnDeviceDTO>& devices);
  Status SignOutDevice(const Context& ctx, const ID16& device_id);
  // SignOutDevice with this device's own ID: that is Logout.
  static inline const ErrorKind kErrSignOutSelf{"session: 不能用这个入口撤销本机，请走退出登录"};
  // A server operation of a Client that was made without a REST client (errors.h).
  static constexpr const ErrorKind& kErrNoServer = session::kErrNoServer;

  // --- identity and account lifecycle (account.cpp) -------------------------------------------
  Status Register(const Context& ctx, std::string_view invite_code, std::string_view username,
                  std::string_view server_url);
  Result<bool> Restore(const Context& ctx);
  Result<bool> HasPreservedAccountData(const Context& ctx);
  Status ClearLocalData(const Context& ctx);
  Status PrepareIdentityInstall(const Context& ctx, const ID16& user_id, ByteView adk);
  Status DiscardLocalDatabase();
  Status PreserveLogoutOwner(const ID16& user_id);
  // Register while an account is installed.
  static inline const ErrorKind kErrAlreadyRegistered{
      "session: 本机已有账号，重复注册会丢失现有身份"};
  // Publishes id as the installed identity (null clears it).
  void PublishIdentity(IdentityPtr id) { core_.PublishIdentity(std::move(id)); }

  // --- login and sign-out (login.cpp) ---------------------------------------------------------
  Status Login(const Context& ctx);
  // deregistered: this was the account's last device.
  Result<bool> Logout(const Context& ctx, bool preserve_history, bool confirm_deregister);
  void RepairOwnDevicePlatform();
  Result<OwnDeviceInspection> InspectOwnDevices(const Context& ctx, const ID16& device_id);

  // --- connection and event pump (connection.cpp) ---------------------------------------------
  Status Connect(const Context& ctx);
  void Disconnect();
  void WakeConnection();
  // The current connection or null (read lock).
  std::shared_ptr<transport::WsConnection> Connection() const;
  void Pump(const Context& conn_ctx, std::shared_ptr<transport::WsConnection> conn);
  void HandleInbound(const Context& ctx, const wire::Inbound& frame);
  void Reauthenticate(std::shared_ptr<transport::WsConnection> conn);
  void TransmitPendingStaged(const Context& ctx);

  // --- sending direct messages (send.cpp) -----------------------------------------------------
  Result<ID16> SendTextWith(const Context& ctx, const ID16& peer, std::string_view text,
                            const std::optional<payload::Quote>& quote,
                            const std::vector<std::string>& mentions);
  Result<std::vector<VerifiedDevice>> EncryptionTargets(const Context& ctx, const ID16& peer);
  Result<ID16> Deliver(const Context& ctx, DeliverRequest req);
  Result<std::optional<Bytes>> BuildPush(ByteView header, ByteView mk, const DeliverRequest& req,
                                         const ID16& msg_id);
  Status PersistOutgoing(const Context& ctx, int64_t sent_at_ms,
                         const std::optional<Bytes>& envelope, const DeliverRequest& req,
                         const ID16& msg_id);
  Status SendPaced(const Context& ctx, transport::WsConnection& conn, ByteView envelope);
  Status FlushOutbox(const Context& ctx);
  Status FlushControlOutbox(const Context& ctx, transport::WsConnection& conn);
  static constexpr ErrorKind kErrNoEncryptionTargets{"session: 没有可用的加密目标"};
  static constexpr ErrorKind kErrTooManyAttachments{"session: 一条消息的附件过多"};
  static constexpr ErrorKind kErrTooManyDevices{"session: 收件设备过多"};
  static constexpr ErrorKind kErrVoIPNeedsConnection{"session: 语音邀请需要已建立的长连接"};

  // --- receiving (receive.cpp) ----------------------------------------------------------------
  void ReceiveEnvelope(const Context& ctx, int64_t env_id, ByteView envelope);
  Result<SecretBytes> UnwrapWithRetainedSPKs(const session::Identity& id, ByteView eph_pub,
                                             ByteView sender_ik_dh_pub, ByteView header,
                                             ByteView wrap);
  Status ApplyIncoming(const Context& ctx, const wire::Header& header, const payload::Payload& body,
                       int64_t env_id);
  Status ApplyControl(const Context& ctx, const wire::Header& header, const payload::Payload& body);
  Result<store::Conversation> EnsureGroupConversation(const Context& ctx, const ID16& conv_id);
  void AckTo(int64_t env_id);
  // EnsureGroupConversation for an ID that is stored as a direct chat, which group code must
  // never take over.
  static inline const ErrorKind kErrNotGroupConversation{"session: 单聊会话不能当作群"};

  // --- staged texts (staged.cpp) --------------------------------------------------------------
  Result<ID16> StageText(const Context& ctx, const ID16& conv_id, std::string_view text,
                         const std::optional<payload::Quote>& quote,
                         const std::vector<std::string>& mentions);
  Status TransmitStagedText(const Context& ctx, const ID16& msg_id);
  static constexpr ErrorKind kErrStagedNotFound{"session: 暂存消息不存在"};
  static constexpr ErrorKind kErrStagedNotOwn{"session: 暂存消息不属于当前设备"};
  static constexpr ErrorKind kErrStagedNotConnected{"session: 尚未连接"};
  static constexpr ErrorKind kErrStagedNoConversation{"session: 暂存消息会话不存在"};
  static constexpr ErrorKind kErrStagedNoPeer{"session: 暂存消息缺少对端"};

  // --- recall and typing (recall.cpp) ---------------------------------------------------------
  Status Recall(const Context& ctx, const ID16& msg_id, const ID16& peer);
  Status RecallGroup(const Context& ctx, const ID16& conv_id, const ID16& msg_id);
  Status ApplyRecall(const Context& ctx, const wire::Header& header, const payload::Payload& body);
  Status SendTyping(const Context& ctx, bool active, const ID16& peer);
  static inline const ErrorKind kErrRecallNotOwn{"session: 只能撤回自己发的消息"};
  static inline const ErrorKind kErrRecallAgain{"session: 这条消息已经撤回过了"};
  static inline const ErrorKind kErrRecallNotSent{"session: 消息尚未发出，无需撤回"};
  static inline const ErrorKind kErrMessageMissing{"session: 消息不存在"};
  static inline const ErrorKind kErrRecallNotInGroup{"session: 消息不属于该群"};
  // Recall named a peer whose conversation does not hold the message.
  static inline const ErrorKind kErrRecallNotInConversation{"session: 消息不属于与该联系人的会话"};

  // --- call signalling (calls.cpp) ------------------------------------------------------------
  Result<session::TurnCredentials> TurnCredentials(const Context& ctx);
  Status SendCallInvite(const Context& ctx, const ID16& peer, std::string_view call_id,
                        std::string_view sdp, int64_t expires_at_ms);
  Status SendCallHangup(const Context& ctx, const ID16& peer, std::string_view call_id,
                        std::string_view reason, std::string_view to_device);
  Status SendCallCandidates(const Context& ctx, const ID16& peer, std::string_view call_id,
                            const std::vector<payload::CallCandidate>& cands);
  Status SendCallNegotiate(const Context& ctx, const ID16& peer, std::string_view call_id,
                           std::string_view sdp, std::string_view sdp_type, int64_t seq);
  Result<ID16> SendCallLog(const Context& ctx, const ID16& peer, std::string_view call_id,
                           std::string_view outcome, int64_t duration_sec);
  Result<ID16> SendCall(const Context& ctx, const payload::Payload& body, bool push, bool voip,
                        std::string_view push_text, const ID16& peer);
  Status ApplyCallSignal(const Context& ctx, const wire::Header& header,
                         const payload::Payload& body);
  static inline const ErrorKind kErrInviteNeedsConnection{"session: 语音邀请需要已建立的长连接"};
  static inline const ErrorKind kErrBadNegotiate{
      "session: 通话协商要求非空 sdp、offer/answer sdpType 和正整数 seq"};

  // --- groups (groups.cpp) --------------------------------------------------------------------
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
  Result<e2ee::State> PushGroupOp(const Context& ctx, e2ee::GroupOpType type, ByteView payload,
                                  const e2ee::State& state);
  Result<GroupStatus> GroupState(const Context& ctx, const ID16& conv_id);
  Result<Key32> GroupIdentityKey(const Context& ctx, const ID16& actor);
  Status MaterializeGroup(const Context& ctx, const e2ee::State& state);
  Status RecordGroupNotice(const Context& ctx, bool was_member, bool name_was_empty,
                           const e2ee::GroupOp& op, const e2ee::State& after);
  Status CompleteGroupNoticeNames(const Context& ctx, std::string_view name, const ID16& conv_id);
  Status BroadcastGroupMeta(const Context& ctx, std::string_view name, const ID16& conv_id);
  // A received "groupMeta".
  Status ApplyGroupMeta(const Context& ctx, const wire::Header& header,
                        const payload::Payload& body);

  // --- group messages and media (group_send.cpp) ----------------------------------------------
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

  // --- account sync and device linking, as far as messaging needs them (account_sync.cpp) ------
  void StartAccountSync(const Context& ctx);
  void AccountSyncHeartbeat(const Context& ctx);
  void WaitAccountSync();
  void StopAccountSync();
  void HandleSyncBump(const Context& ctx, const ID16& sender);
  void RingSyncBump(const Context& ctx);
  Status SyncAccountData(const Context& ctx);
  // Tests put a round of their own in place of SyncAccountData to hold and count rounds; an
  // empty function puts SyncAccountData back.
  void SetAccountSyncRoundForTest(std::function<Status(const Context&)> round);

 private:
  std::function<Status(const Context&)> account_sync_round_for_test_;  // under account_sync_.mu

 public:
  // --- attachments, as far as messaging needs them (attachments.cpp) --------------------------
  Result<ImageProbe> ProbeImage(const std::filesystem::path& path);
  Result<UploadedAttachment> UploadOne(const Context& ctx, const std::filesystem::path& path,
                                       int blob_kind, bool as_image, bool originals);
  std::filesystem::path NameLocalCopy(std::string_view kind, const std::filesystem::path& local,
                                      std::string_view name);
  Status RegisterAttachments(const Context& ctx, const payload::Payload& body, const ID16& msg_id,
                             const ID16& conv_id);
  void StartAttachmentTiering(const Context& ctx);
  void ResetThumbnailFailures();
  void DrainAttachmentViewSync();
  Status RequestAttachmentViewSnapshot(const Context& ctx);
  Status ApplyAttachmentViewSync(const Context& ctx, const wire::Header& header,
                                 const payload::Payload& body);

  // --- profiles, as far as messaging needs them (profiles.cpp) --------------------------------
  void StartProfileAssetSync(const Context& ctx);
  Status SendProfileSnapshot(const Context& ctx, const ID16& user_id);
  Status ApplyProfile(const Context& ctx, const payload::Payload& body, const ID16& sender);

  // --- moments, as far as messaging needs them (moments.cpp) ----------------------------------
  void MomentsUpdateLoop(const Context& ctx);
  Status SendMomentsKeyTo(const Context& ctx, const payload::Payload& body, const ID16& user_id);
  Status ApplyMomentsKey(const Context& ctx, const wire::Header& header,
                         const payload::Payload& body);
  Status AnswerMomentKeyRequest(const Context& ctx, const wire::Header& header,
                                const payload::Payload& body);
  Status ApplyMomentKeyShare(const Context& ctx, const wire::Header& header,
                             const payload::Payload& body);

  // --- tasks ---------------------------------------------------------------------------------
  // Runs fn on a thread of its own; the destructor waits for it. fn must end once life()
  // (or the context it watches) ends.
  void Go(std::function<void()> fn);
  // Go, counted in pump_wg_ until fn returns.
  void GoCounted(std::function<void()> fn);
  // Ends when the Client is destroyed; the root of tasks that outlive their caller.
  const Context& life() const { return life_; }
  WaitGroup& pump_wg() { return pump_wg_; }
  WakeSignal& moments_wake() { return moments_wake_; }

  // Automatic-download settings (attachments).
  struct AutoDownloadSettings {
    bool viewed_elsewhere = true;
    bool file_downloads = true;
    int64_t maximum_file_bytes = 1 << 20;
  };
  AutoDownloadSettings AutoDownloads() const;
  void SetAutoDownloads(AutoDownloadSettings settings);

 private:
  Client(store::Store& store, keystore::KeyStore& keys, std::shared_ptr<transport::RestClient> api,
         ClientOptions options);

  // A registration the server accepted whose local install has not completed.
  struct AcceptedRegistration {
    std::string invite_code;
    std::string username;
    IdentityPtr identity;
    Clock::TimePoint created_at;
  };

  struct StagedFlight {
    DoneSignal done;
    Status err;
  };

  // One account-sync run and at most one pending rerun.
  struct AccountSyncRun {
    std::mutex mu;
    bool running = false;
    bool pending = false;
    std::shared_ptr<DoneSignal> done;
    CancelFunc cancel;
  };

  friend struct ConnectionSeam;
  friend struct StagedSeam;
  friend struct TaskSeam;
  friend struct AccountSyncSeam;
  friend Result<std::pair<session::Identity, Clock::TimePoint>> RegisterOnServerForTest(
      Client&, const Context&, std::string_view, std::string_view);

  Result<std::pair<session::Identity, Clock::TimePoint>> RegisterOnServer(
      const Context& ctx, std::string_view invite_code, std::string_view username);

  store::Store& store_;
  keystore::KeyStore& keys_;
  const std::shared_ptr<transport::RestClient> api_;
  Clock& clock_;
  Random& random_;
  const transport::ConnOptions conn_options_;
  const std::filesystem::path data_dir_;

  SessionCore core_;
  PeerDirectory directory_;
  PrekeyRotation prekeys_;

  mutable std::shared_mutex mu_;
  std::shared_ptr<transport::WsConnection> conn_;
  CancelFunc conn_cancel_;
  std::optional<Context> conn_context_;
  // Device link of a new device (filled by the device-link code).
  std::shared_ptr<void> link_attempt_;
  std::shared_ptr<void> link_payload_;
  Clock::TimePoint link_deadline_{};
  std::optional<AcceptedRegistration> accepted_;
  AutoDownloadSettings auto_downloads_;
  std::shared_ptr<std::mutex> moment_refresh_gate_;

  WaitGroup pump_wg_;
  std::mutex attachment_view_mu_;
  WakeSignal moments_wake_;
  std::mutex moment_recovery_mu_;
  std::map<std::string, int64_t> moment_pending_;  // request key -> when it was asked (ms)
  std::map<std::string, int64_t> moment_replies_;

  // Per-Client state of other concerns.
  std::mutex flights_mu_;
  std::map<ID16, std::shared_ptr<StagedFlight>> flights_;
  AccountSyncRun account_sync_;
  std::mutex thumb_failures_mu_;
  std::set<ID16> thumb_failures_;
  std::mutex attachment_gate_;

  Context life_;
  CancelFunc end_life_;
  TaskGroup tasks_;
};

}  // namespace norvalet::session
