// What the session tells the user interface: events and table changes, each carried by its own
// bounded queue to the core host's event forwarder. An event is one struct per kind; the
// forwarder visits it, so a kind the forwarder does not name fails to compile.
#pragma once

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/base/bytes.h"
#include "core/payload/payload.h"

namespace norvalet::transport {
enum class ConnState : int;  // core/transport/websocket.h; its String() names each state
}  // namespace norvalet::transport

namespace norvalet::session {

// The connection went to state (on its attempt-th try since the last connected state).
struct ConnStateChanged {
  transport::ConnState state{};
  int attempt = 0;
  // Waiting to reconnect after a dial whose TLS handshake or certificate check failed.
  bool tls_failed = false;

  bool operator==(const ConnStateChanged&) const = default;
};

// A message was stored; sender_user_id is who wrote it.
struct MessageReceived {
  ID16 conv_id{};
  ID16 msg_id{};
  bool outgoing = false;
  ID16 sender_user_id{};

  bool operator==(const MessageReceived&) const = default;
};

// The server took an outgoing message and gave it env_id.
struct MessageAccepted {
  ID16 msg_id{};
  int64_t env_id = 0;

  bool operator==(const MessageAccepted&) const = default;
};

// A contact's pinned identity keys changed.
struct IdentityChanged {
  ID16 user_id{};

  bool operator==(const IdentityChanged&) const = default;
};

// count devices of user_id's directory entry failed verification and were left out.
struct GhostRejected {
  ID16 user_id{};
  int count = 0;

  bool operator==(const GhostRejected&) const = default;
};

struct TypingNotice {
  ID16 conv_id{};
  ID16 user_id{};
  ID16 device_id{};
  bool active = false;

  bool operator==(const TypingNotice&) const = default;
};

// A failure the user should see that belongs to no request.
struct ErrorNotice {
  std::string message;

  bool operator==(const ErrorNotice&) const = default;
};

// This device was signed out elsewhere; the connection has stopped.
struct SessionRevoked {
  bool operator==(const SessionRevoked&) const = default;
};

// The server refuses this client build.
struct UpgradeRequired {
  bool operator==(const UpgradeRequired&) const = default;
};

// The signalling of one-to-one calls as the user interface receives it.
struct CallSignal {
  std::string kind;
  std::string call_id;
  std::string sdp;
  std::vector<payload::CallCandidate> cands;
  std::string sdp_type;
  int64_t seq = 0;
  int64_t expires_at = 0;
  std::string reason;
  std::string to_device;
  ID16 peer_user_id{};
  ID16 sender_device_id{};
  bool from_self = false;
  int64_t sent_at = 0;
  ID16 msg_id{};

  bool operator==(const CallSignal&) const = default;
};

using Event =
    std::variant<ConnStateChanged, MessageReceived, MessageAccepted, IdentityChanged, GhostRejected,
                 TypingNotice, ErrorNotice, SessionRevoked, CallSignal, UpgradeRequired>;

// table names what changed; scope narrows it to one 32-hex-digit ID, or is empty for all.
struct TableChange {
  std::string table;
  std::string scope;

  bool operator==(const TableChange&) const = default;
};

inline constexpr size_t kEventQueueCapacity = 512;
inline constexpr size_t kChangeQueueCapacity = 512;

}  // namespace norvalet::session
