// The line of envelopes that found the connection's queue full: they wait here for room, in the
// order they came, on a thread of the line's own, so that a full queue delays those envelopes
// and no caller's thread (a request's answer, the store's answering thread) waits with them.
//
// Design note.
// An envelope offered while nothing waits goes to the connection at once, on the caller's
// thread, and is answered there. One that finds the queue full, or finds envelopes waiting
// already, joins the line. The line's thread (made at the first that joins, kept) offers the
// front again after growing pauses (10 ms, doubling up to 250 ms) until the connection takes it,
// answers another failure, its context ends, or kLimit has passed since it joined: each envelope
// has its own limit, so a stuck connection answers all of them about kLimit after they came, not
// one after another. Answers of the line run on its thread, in order, outside mu_.
//
// Invariants, under mu_: envelopes go to the connection in the order they were offered (the
// first offer is made under mu_ too); an envelope joins only behind the ones already waiting;
// every offered envelope is answered exactly once, also when the line stops (then with
// kErrStopped).
#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "core/base/bytes.h"
#include "core/base/clock.h"
#include "core/base/context.h"
#include "core/base/error.h"
#include "core/base/sync.h"

namespace norvalet::transport {
class WsConnection;
}  // namespace norvalet::transport

namespace norvalet::session {

class PacedSends {
 public:
  using Sent = std::move_only_function<void(Status)>;

  // How long one envelope may wait for room before kErrQueueFull answers it.
  static constexpr std::chrono::seconds kLimit{30};
  static constexpr std::chrono::milliseconds kFirstPause{10};
  static constexpr std::chrono::milliseconds kMaxPause{250};
  static constexpr ErrorKind kErrStopped{"session: 发送队列已停止"};

  explicit PacedSends(Clock& clock) : clock_(clock) {}
  PacedSends(const PacedSends&) = delete;
  PacedSends& operator=(const PacedSends&) = delete;
  // Answers what still waits with kErrStopped and ends the line's thread.
  ~PacedSends();

  // Hands envelope to conn now, or as soon as the line allows (see above); done gets the
  // connection's answer: Ok once it took the envelope. done runs on this thread before Send
  // returns or later on the line's thread, must not wait for another paced send, and ctx is kept
  // until then.
  void Send(const Context& ctx, std::shared_ptr<transport::WsConnection> conn, Bytes envelope,
            Sent done);
  // The same, waiting for the answer. Never from an answer of the line.
  Status SendAndWait(const Context& ctx, std::shared_ptr<transport::WsConnection> conn,
                     Bytes envelope);
  // Envelopes in the line now, the one being offered included (for tests).
  size_t waiting() const;

 private:
  struct Waiting {
    Context ctx;
    std::shared_ptr<transport::WsConnection> conn;
    Bytes envelope;
    Sent done;
    Clock::TimePoint deadline;
    // Set for one that was offered once already (and found the queue full).
    std::optional<Clock::Duration> next_pause;
  };

  void Run();
  // Offers the front until it is answered; outside mu_ (only the line's thread takes the front).
  Status Offer(Waiting& w);

  Clock& clock_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Waiting> line_;
  bool stopping_ = false;
  // Ends a pause early when the line stops.
  WakeSignal stop_;
  std::thread thread_;
};

}  // namespace norvalet::session
