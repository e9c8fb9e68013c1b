// Recalling one's own recent message, the typing notice, and read marks. Recall and typing travel
// as control bodies through the one send pipeline; read marks never leave the account (account
// sync carries them).
//
// Lock: none; every step is a store write or a send.
#pragma once

#include <cstdint>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::payload {
struct Payload;
}  // namespace norvalet::payload
namespace norvalet::store {
struct Message;
}  // namespace norvalet::store
namespace norvalet::wire {
class Header;
}  // namespace norvalet::wire

namespace norvalet::session {

class Client;
class SessionCore;

// The recall rules of one message at now_ms.
// The environment switch that shortens the recall window for the window-level tests of a late
// recall, which would otherwise wait out the two minutes: milliseconds, a whole number from 1
// to 120000. Never set outside tests.
inline constexpr char kRecallWindowSwitch[] = "NORVALET_TEST_RECALL_WINDOW_MS";
// 120 s, or the shorter window the switch's value names; any other value (or none) leaves 120 s.
Clock::Duration RecallWindow(const char* switch_value);

Status CheckRecallable(const store::Message& message, int64_t now_ms,
                       Clock::Duration window = RecallWindow(nullptr));

class MessageMarks {
 public:
  MessageMarks(SessionCore& core, Client& owner);
  MessageMarks(const MessageMarks&) = delete;
  MessageMarks& operator=(const MessageMarks&) = delete;

  Status Recall(const Context& ctx, const ID16& msg_id, const ID16& peer);
  Status RecallGroup(const Context& ctx, const ID16& conv_id, const ID16& msg_id);
  // A received "recall".
  Status ApplyRecall(const Context& ctx, const wire::Header& header, const payload::Payload& body);
  Status SendTyping(const Context& ctx, bool active, const ID16& peer);

  static inline const ErrorKind kErrRecallNotOwn{"session: 只能撤回自己发的消息"};
  static inline const ErrorKind kErrRecallAgain{"session: 这条消息已经撤回过了"};
  static inline const ErrorKind kErrRecallNotSent{"session: 消息尚未发出，无需撤回"};
  // The two minutes after the send have passed (the text gives the window in seconds).
  static inline const ErrorKind kErrRecallTooLate{"session: 超过撤回时限的消息不能撤回"};
  static inline const ErrorKind kErrMessageMissing{"session: 消息不存在"};
  static inline const ErrorKind kErrRecallNotInGroup{"session: 消息不属于该群"};
  // Recall named a peer whose conversation does not hold the message.
  static inline const ErrorKind kErrRecallNotInConversation{"session: 消息不属于与该联系人的会话"};

 private:
  SessionCore& core_;
  Client& owner_;
  const Clock::Duration recall_window_;
};

}  // namespace norvalet::session
