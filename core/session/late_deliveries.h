// Delivery of an accepted message to the devices its envelope lacked: devices its recipients
// linked after the sender's directory cache was filled. The server names them in a report just
// before the envelope's acceptance; once the acceptance is handled, the sender looks those users
// up past its cache and sends the same envelope again (header, signature, body and push part
// unchanged: the same message ID, send time and key) with wraps for exactly the verified devices
// among the named ones, of users the message was meant for. The design note of the states is at
// the top of late_deliveries.cpp.
//
// Lock: mu_ guards records_ and order_; nothing else happens under it.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "core/base/bytes.h"
#include "core/base/context.h"
#include "core/base/secret.h"
#include "core/crypto/crypto.h"
#include "core/wire/frames.h"

namespace norvalet::session {

class Client;
class SessionCore;

// The two secrets of one sealed message that a wrap for a further device needs: the message
// key and the ephemeral key whose public half the header carries.
struct SealedKeys {
  std::optional<crypto::X25519Key> eph;
  SecretBytes mk;
};

class LateDeliveries {
 public:
  // Where the envelope of a message waits for its acceptance, and so where a later one waits.
  enum class Queue { kOutbox, kControlOutbox, kNone };

  LateDeliveries(SessionCore& core, Client& owner);
  LateDeliveries(const LateDeliveries&) = delete;
  LateDeliveries& operator=(const LateDeliveries&) = delete;

  // A message this process sealed and is about to hand to the server (a newer envelope of the
  // same message ID replaces the older). voip: it goes by the call-signalling path.
  void Remember(const ID16& msg_id, const ID16& conv_id, Bytes envelope, SealedKeys keys,
                Queue queue, bool voip);
  // On the event pump, in frame order: the server's report, then the acceptance.
  void OnMissingDevices(const ID16& msg_id, std::vector<wire::MissingDevice> missing);
  void OnAccepted(const Context& ctx, const ID16& msg_id);

  // Bounds of what is remembered: the oldest messages go first.
  static constexpr size_t kMaxRemembered = 1024;
  static constexpr size_t kMaxRememberedBytes = size_t{32} << 20;

  size_t RememberedCount() const;

 private:
  struct Record {
    ID16 msg_id{};
    ID16 conv_id{};
    Bytes envelope;
    SealedKeys keys;
    Queue queue = Queue::kNone;
    bool voip = false;
    std::optional<std::vector<wire::MissingDevice>> missing;
    std::list<ID16>::iterator pos;
  };

  // Removes the record; mu_ is held by the caller.
  std::unique_ptr<Record> TakeLocked(const ID16& msg_id);
  void DeliverLate(const Context& ctx, Record& rec);

  SessionCore& core_;
  Client& owner_;

  mutable std::mutex mu_;
  std::map<ID16, std::unique_ptr<Record>> records_;
  std::list<ID16> order_;  // oldest first
  size_t bytes_ = 0;
};

}  // namespace norvalet::session
