// What a WsConnection reports to its one reader, and the bounded queue that carries it.
//
// The queue tells two sorts of event apart. A frame from the server carries data (a delivered
// envelope, an acceptance, a server's answer to a send) and so does the news that the link is up
// (every connect's work starts from it) or that the token was refused: none of these is ever
// dropped; a producer that finds the queue full waits for room, and the connection's reader
// waits with it, so the socket's own flow control holds the server back. The other state
// changes and the error reports are superseded by later ones: they never wait, and when the
// queue is full the oldest of them makes way.
//
// Invariants: entries leave in the order they came; a data event is never dropped; at most one
// droppable event sits beyond the capacity (it keeps the latest state change when the queue is
// full of data); a closed queue takes nothing new and still gives out what it holds.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/context.h"
#include "core/wire/frames.h"

namespace norvalet::transport {

enum class ConnState : int {
  kIdle = 0,
  kConnecting = 1,
  kConnected = 2,
  kWaitingToReconnect = 3,
  kStopped = 4,
};

// "idle", "connecting", "connected", "waitingToReconnect", "stopped"; "unknown" otherwise.
std::string_view String(ConnState state);

enum class ConnEventKind : int {
  kState = 0,       // State and Attempt
  kInbound = 1,     // Inbound: a binary frame arrived and parsed
  kError = 2,       // Err: something failed; the connection goes on or is re-established
  kAuthFailed = 3,  // Err: the server refused the handshake with 401; the loop has stopped
};

struct ConnEvent {
  ConnEventKind Kind = ConnEventKind::kState;
  ConnState State = ConnState::kIdle;
  // The failure count when State is kWaitingToReconnect, else 0.
  int Attempt = 0;
  std::optional<wire::Inbound> Inbound;
  std::string Err;
  // Set on an error when the server's TLS handshake or certificate check failed (a certificate
  // this client no longer trusts): every further attempt fails the same way until it changes.
  bool TLS = false;
};

// True for the events that must reach the reader: frames, "connected" and a refused token.
bool MustDeliver(const ConnEvent& event);

class ConnEventQueue {
 public:
  explicit ConnEventQueue(size_t capacity) : capacity_(capacity == 0 ? 1 : capacity) {}

  // Never blocks; for any event. A full queue makes room by dropping its oldest droppable
  // event: for an error only an older error, for a state change any older droppable event; an
  // event that must be delivered is taken beyond the capacity rather than dropped, and so is a
  // state change for which nothing could make way. An error for which nothing makes way is
  // dropped. False when the queue is closed or the event was dropped.
  bool Offer(ConnEvent event);
  // For events that must be delivered: takes the event while there is room; otherwise leaves
  // it with the caller and answers false.
  bool TryPush(ConnEvent& event);
  // Waits for room, then takes the event; false (the event not taken) when ctx ends or the
  // queue is closed first.
  bool Push(ConnEvent event, const Context& ctx);

  // Waits for an entry; nullopt when ctx ends, or when the queue is closed and empty.
  std::optional<ConnEvent> Pop(const Context& ctx);
  std::optional<ConnEvent> TryPop();
  // Wakes every waiter; entries already queued can still be popped.
  void Close();

  size_t size() const;
  size_t capacity() const { return capacity_; }
  // Droppable events dropped so far.
  uint64_t dropped() const;

 private:
  std::optional<ConnEvent> PopLocked();

  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable readable_;
  std::condition_variable writable_;
  std::deque<ConnEvent> items_;
  bool closed_ = false;
  uint64_t dropped_ = 0;
};

}  // namespace norvalet::transport
