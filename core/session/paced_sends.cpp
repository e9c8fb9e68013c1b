/*
 * Passes envelopes to a connection and retries those that met a full queue. Send tries at once
 * while line_ is empty and otherwise leaves a Waiting entry for Run, which removes it after Offer
 * has an answer. mu_ guards line_ and stopping_ and is released around Offer and the done
 * callbacks.
 */
#include "core/session/paced_sends.h"

#include <algorithm>
#include <utility>

#include "core/transport/websocket.h"

namespace norvalet::session {

PacedSends::~PacedSends() {
  {
    std::lock_guard lock(mu_);
    stopping_ = true;
    cv_.notify_all();
  }
  // cv_ reaches an idle thread, but one pausing in Offer sleeps on the clock and needs this
  // signal.
  stop_.Notify();
  if (thread_.joinable()) thread_.join();
}

void PacedSends::Send(const Context& ctx, std::shared_ptr<transport::WsConnection> conn,
                      Bytes envelope, Sent done) {
  std::unique_lock lock(mu_);
  if (stopping_) {
    lock.unlock();
    return done(Fail(kErrStopped));
  }
  std::optional<Clock::Duration> next_pause;
  if (line_.empty()) {
    Status st = conn->Send(envelope);
    if (st || !st.error().Is(transport::kErrQueueFull)) {
      lock.unlock();
      return done(std::move(st));
    }
    next_pause = kFirstPause;
  }
  line_.push_back(Waiting{.ctx = ctx,
                          .conn = std::move(conn),
                          .envelope = std::move(envelope),
                          .done = std::move(done),
                          .deadline = clock_.Now() + kLimit,
                          .next_pause = next_pause});
  if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  cv_.notify_one();
}

Status PacedSends::SendAndWait(const Context& ctx, std::shared_ptr<transport::WsConnection> conn,
                               Bytes envelope) {
  return AwaitAnswer<Status>(
      [&](Sent done) { Send(ctx, std::move(conn), std::move(envelope), std::move(done)); });
}

size_t PacedSends::waiting() const {
  std::lock_guard lock(mu_);
  return line_.size();
}

void PacedSends::Run() {
  std::unique_lock lock(mu_);
  for (;;) {
    cv_.wait(lock, [&] { return !line_.empty() || stopping_; });
    // Leaving only on an empty line lets a stop first answer all remaining entries with
    // kErrStopped.
    if (line_.empty()) return;
    Status st = Fail(kErrStopped);
    if (!stopping_) {
      // Only this thread takes the front, and the deque keeps it in place as others join.
      Waiting& front = line_.front();
      lock.unlock();
      st = Offer(front);
      lock.lock();
    }
    // Taken off the line before done runs without the lock, so done may call Send or waiting().
    Waiting answered = std::move(line_.front());
    line_.pop_front();
    lock.unlock();
    answered.done(std::move(st));
    lock.lock();
  }
}

Status PacedSends::Offer(Waiting& w) {
  for (;;) {
    if (w.next_pause) {
      const SleepResult slept = clock_.Sleep(w.ctx, *w.next_pause, &stop_);
      if (slept == SleepResult::kCanceled) return Fail(*w.ctx.Err());
      if (slept == SleepResult::kWoken) return Fail(kErrStopped);
    }
    Status st = w.conn->Send(w.envelope);
    // The deadline is checked after the offer, so an entry that spent its 30 s behind others still
    // gets one try.
    if (st || !st.error().Is(transport::kErrQueueFull) || clock_.Now() >= w.deadline) return st;
    // Pauses run 10, 20, 40, 80, 160, then 250 ms, as 320 is capped.
    w.next_pause =
        w.next_pause ? std::min<Clock::Duration>(*w.next_pause * 2, kMaxPause) : kFirstPause;
  }
}

}  // namespace norvalet::session
