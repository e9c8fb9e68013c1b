// Staged texts: the user interface stores a text as a pending outgoing message first, so it shows
// before any network or cryptographic work, and asks for its transmission afterwards.
//
// The deferred forms store and send without holding the caller's thread through the commit (see
// Sender::DeliverDeferred); their answers come from the store's answering thread. The blocking
// forms wait for them, so they are never called from that thread (nor from inside a write).
//
// Lock: flights_mu_ guards flights_, one flight per message ID being transmitted; it is held
// only to find, add or remove a flight, never across the send.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/sync.h"

namespace norvalet::payload {
struct Quote;
}  // namespace norvalet::payload

namespace norvalet::session {

class Client;
class SessionCore;

class StagedTexts {
 public:
  StagedTexts(SessionCore& core, Client& owner);
  StagedTexts(const StagedTexts&) = delete;
  StagedTexts& operator=(const StagedTexts&) = delete;

  using Staged = std::move_only_function<void(Result<ID16>)>;
  using Transmitted = std::move_only_function<void(Status)>;

  Result<ID16> StageText(const Context& ctx, const ID16& conv_id, std::string_view text,
                         const std::optional<payload::Quote>& quote,
                         const std::vector<std::string>& mentions);
  // StageText answered through done once the row is durable. ctx is kept until then.
  void StageTextDeferred(const Context& ctx, const ID16& conv_id, std::string_view text,
                         const std::optional<payload::Quote>& quote,
                         const std::vector<std::string>& mentions, Staged done);
  // Encrypts and sends a staged text once, however many callers ask at the same time.
  Status TransmitStagedText(const Context& ctx, const ID16& msg_id);
  // The same answered through done. ctx is kept until then.
  void TransmitStagedTextDeferred(const Context& ctx, const ID16& msg_id, Transmitted done);
  // Waits until every deferred call has been answered (the owner, before its concerns go).
  void AwaitDeferred() { deferred_.Wait(); }
  // TransmitStagedText for every pending outgoing message that has no outbox entry yet.
  void TransmitPendingStaged(const Context& ctx);

  static constexpr ErrorKind kErrStagedNotFound{"session: 暂存消息不存在"};
  static constexpr ErrorKind kErrStagedNotOwn{"session: 暂存消息不属于当前设备"};
  static constexpr ErrorKind kErrStagedNotConnected{"session: 尚未连接"};
  static constexpr ErrorKind kErrStagedNoConversation{"session: 暂存消息会话不存在"};
  static constexpr ErrorKind kErrStagedNoPeer{"session: 暂存消息缺少对端"};

 private:
  friend struct StagedSeam;

  struct StagedFlight {
    DoneSignal done;
    Status err;
  };
  // What a transmission has left to do once its checks are over: the direct send's request, or
  // nothing (its answer is final).
  struct Checked;
  Checked Check(const Context& ctx, const ID16& msg_id);
  // Marks a message failed after err (unless ctx ended), then answers err through done. The
  // marking is queued without waiting: a failed commit is answered on the store's answering
  // thread, which must not wait for a write.
  void MarkFailed(const Context& ctx, const ID16& msg_id, const ID16& conv_id, const Error& err,
                  Transmitted done);

  SessionCore& core_;
  Client& owner_;
  std::mutex flights_mu_;
  std::map<ID16, std::shared_ptr<StagedFlight>> flights_;
  // Counts the deferred calls not yet answered.
  WaitGroup deferred_;
};

}  // namespace norvalet::session
