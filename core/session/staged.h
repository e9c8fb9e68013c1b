// Staged texts: the user interface stores a text as a pending outgoing message first, so it shows
// before any network or cryptographic work, and asks for its transmission afterwards.
//
// Lock: flights_mu_ guards flights_, one flight per message ID being transmitted; it is held
// only to find, add or remove a flight, never across the send.
#pragma once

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

  Result<ID16> StageText(const Context& ctx, const ID16& conv_id, std::string_view text,
                         const std::optional<payload::Quote>& quote,
                         const std::vector<std::string>& mentions);
  // Encrypts and sends a staged text once, however many callers ask at the same time.
  Status TransmitStagedText(const Context& ctx, const ID16& msg_id);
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

  SessionCore& core_;
  Client& owner_;
  std::mutex flights_mu_;
  std::map<ID16, std::shared_ptr<StagedFlight>> flights_;
};

}  // namespace norvalet::session
