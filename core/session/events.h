// What the session tells the user interface: events and table changes, each carried by its own
// bounded queue to the core host's event forwarder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/base/bytes.h"
#include "core/payload/payload.h"

namespace norvalet::session {

enum class EventKind : int {
  kConnState = 0,         // ConnState, Attempt
  kMessageReceived = 1,   // ConversationID, MessageID, Outgoing (and UserID: the sender)
  kMessageAccepted = 2,   // MessageID, EnvID
  kIdentityChanged = 3,   // UserID
  kGhostRejected = 4,     // UserID, Count
  kTyping = 5,            // ConversationID, UserID, DeviceID, Active
  kError = 6,             // Message
  kSessionRevoked = 7,    // none
  kCallSignal = 8,        // CallSignal
  kUpgradeRequired = 9,   // none
};

// The signalling of one-to-one calls as the user interface receives it.
struct CallSignal {
  std::string Kind;
  std::string CallID;
  std::string SDP;
  std::vector<payload::CallCandidate> Cands;
  std::string SDPType;
  int64_t Seq = 0;
  int64_t ExpiresAt = 0;
  std::string Reason;
  std::string ToDevice;
  ID16 PeerUserID{};
  ID16 SenderDeviceID{};
  bool FromSelf = false;
  int64_t SentAt = 0;
  ID16 MessageID{};

  bool operator==(const CallSignal&) const = default;
};

// A plain value copied into the queue; fields a kind does not name stay zero.
struct Event {
  EventKind Kind = EventKind::kConnState;
  int ConnState = 0;  // 0 idle, 1 connecting, 2 connected, 3 waitingToReconnect, 4 stopped
  int Attempt = 0;
  ID16 ConversationID{};
  ID16 MessageID{};
  int64_t EnvID = 0;
  bool Outgoing = false;
  ID16 UserID{};
  ID16 DeviceID{};
  int Count = 0;
  bool Active = false;
  std::string Message;
  std::optional<session::CallSignal> CallSignal;

  bool operator==(const Event&) const = default;
};

// Table names what changed; Scope narrows it to one 32-hex-digit ID, or is empty for all.
struct TableChange {
  std::string Table;
  std::string Scope;

  bool operator==(const TableChange&) const = default;
};

inline constexpr size_t kEventQueueCapacity = 512;
inline constexpr size_t kChangeQueueCapacity = 512;

}  // namespace norvalet::session
