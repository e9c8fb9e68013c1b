// Group commit for the writer connection. A thread that asks for a write while another thread's
// group is being written queues; the next group writes everything queued in one transaction and
// pays for one commit and one sync of the log, so concurrent small writes (a text's row, its
// queue entry, an acceptance, a received envelope) no longer wait for one sync each in series.
// No extra thread: the first waiting request's own thread leads the next group.
//
// States of one request:
//   queued    in queue_, not yet in a group; its thread waits. The only state it may leave on its
//             own: a context that ends withdraws it (its step never runs).
//   leading   its thread leads the next group: it leases the writer, then takes every queued
//             request (itself included) in arrival order, and goes on taking what queues while
//             those are written, up to kMaxGroup, before it commits.
//   taken     in the group being written; its thread waits whatever happens to its context,
//             since the leader runs its step on that thread's objects.
//   done      its result is final; its thread returns it (or rethrows its step's exception).
//
// The group's transaction, on the leader's thread:
//   BEGIN IMMEDIATE (at the first request that is still wanted), then per request:
//   SAVEPOINT; step; RELEASE on success, ROLLBACK TO on failure; and COMMIT after the last.
//   A request whose context has ended by its turn fails with that context's error, unrun.
//   A step that ends the transaction (an interrupted write, a disk error the engine answers with
//   a rollback) fails with its own error, and the requests written before it in that
//   transaction fail with kErrGroupEnded; the requests after it start a new transaction.
//   A failed COMMIT fails every request that the transaction held, with the commit's error.
//
// Invariants:
//   - At most one group is being written at a time (leading_), and a request is written in at
//     most one group.
//   - A request is done only after the transaction that holds its writes has committed, so an
//     Ok answer means durable, in the order the requests were taken; a request that answers a
//     failure left nothing.
//   - One request's failure never changes a neighbour's answer, except that a failure ending the
//     transaction makes the neighbours before it fail too (never answer success).
//   - The lead passes to the first request queued meanwhile, so no thread leads twice in a row
//     while others wait; a request queued before a group's last step ends is in that group (up
//     to kMaxGroup), one queued during its commit in the next.
#include "core/store/commit_group.h"

#include <algorithm>
#include <utility>

#include "core/store/sql.h"

namespace norvalet::store {

Status CommitGroup::Run(const Context& ctx, const Step& step) {
  Request me;
  me.ctx = &ctx;
  me.step = &step;
  // Registered before the lock is taken and ended after it is dropped: for a context that has
  // ended already the callback runs at once on this thread and needs the lock.
  auto reg = ctx.OnDone([this, &me] {
    std::lock_guard l(mu_);
    me.cv.notify_one();
  });
  std::unique_lock lock(mu_);
  queue_.push_back(&me);
  if (!leading_) {
    leading_ = true;
    me.state = State::kLeading;
  }
  for (;;) {
    if (me.state == State::kQueued && ctx.Done()) {
      queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
      return Fail(*ctx.Err());
    }
    if (me.state == State::kLeading) {
      lock.unlock();
      Lead(me);
      lock.lock();
      continue;
    }
    if (me.state == State::kDone) break;
    me.cv.wait(lock);
  }
  lock.unlock();
  if (me.thrown) std::rethrow_exception(me.thrown);
  return me.result;
}

void CommitGroup::Lead(Request& me) {
  std::vector<Request*> taken;
  const Status leased =
      with_writer_(*me.ctx, [&](SqlConnection& conn) { WriteGroup(conn, taken); });
  std::lock_guard lock(mu_);
  if (!leased) {
    // Only the leader's own wait for the connection failed: the others stay queued and the next
    // of them tries in its turn.
    queue_.erase(std::find(queue_.begin(), queue_.end(), &me));
    me.result = Fail(leased.error());
    taken = {&me};
  } else {
    ++groups_;
    requests_ += taken.size();
  }
  FinishLocked(taken);
}

void CommitGroup::FinishLocked(const std::vector<Request*>& taken) {
  for (Request* r : taken) {
    r->state = State::kDone;
    r->cv.notify_one();
  }
  if (queue_.empty()) {
    leading_ = false;
    return;
  }
  Request* next = queue_.front();
  next->state = State::kLeading;
  next->cv.notify_one();
}

void CommitGroup::WriteGroup(SqlConnection& conn, std::vector<Request*>& taken) {
  std::vector<Request*> held;
  for (size_t next = 0;;) {
    {
      // What queued while the requests before were written joins too: it would otherwise wait
      // for a commit of its own.
      std::lock_guard lock(mu_);
      while (!queue_.empty() && taken.size() < kMaxGroup) {
        Request* r = queue_.front();
        queue_.pop_front();
        r->state = State::kTaken;
        taken.push_back(r);
      }
    }
    if (next == taken.size()) break;
    for (; next < taken.size(); ++next) WriteStep(conn, *taken[next], held);
  }
  if (!conn.InTransaction()) return;
  if (auto st = conn.Exec("COMMIT"); !st) {
    Error err = Wrap("提交同组写入", st.error());
    if (conn.InTransaction()) {
      if (auto rb = conn.ExecScript("ROLLBACK"); !rb) err = Join(err, Wrap("回滚写入", rb.error()));
    }
    FailHeld(held, err);
  }
}

void CommitGroup::FailHeld(std::vector<Request*>& held, const Error& err) {
  for (Request* r : held) r->result = Fail(err);
  held.clear();
}

void CommitGroup::WriteStep(SqlConnection& conn, Request& r, std::vector<Request*>& held) {
  if (auto err = r.ctx->Err()) {
    r.result = Fail(*err);
    return;
  }
  if (!conn.InTransaction()) {
    if (auto st = conn.Exec("BEGIN IMMEDIATE"); !st) {
      r.result = Fail(st.error());
      return;
    }
  }
  // Ends the transaction after a failure that leaves it in doubt; nothing of it is kept.
  auto abandon = [&] {
    if (conn.InTransaction()) (void)conn.ExecScript("ROLLBACK");
    FailHeld(held, Error(kErrGroupEnded));
  };
  if (auto st = conn.Exec("SAVEPOINT group_step"); !st) {
    r.result = Fail(st.error());
    abandon();
    return;
  }
  Status st = Ok();
  {
    ContextScope scope(conn, *r.ctx);
    try {
      st = (*r.step)(conn);
    } catch (...) {
      r.thrown = std::current_exception();
      st = Fail(Error("store: 写入时抛出异常"));
    }
  }
  if (!conn.InTransaction()) {
    r.result = st ? Fail(Error(kErrEndedEarly)) : st;
    FailHeld(held, Error(kErrGroupEnded));
    return;
  }
  if (!st) {
    auto undo = conn.ExecScript("ROLLBACK TO group_step; RELEASE group_step");
    if (undo && conn.InTransaction()) {
      r.result = st;
      return;
    }
    r.result = undo ? st : Fail(Join(st.error(), Wrap("回滚同组写入中的一项", undo.error())));
    abandon();
    return;
  }
  if (auto rel = conn.Exec("RELEASE group_step"); !rel) {
    r.result = Fail(rel.error());
    abandon();
    return;
  }
  r.result = Ok();
  held.push_back(&r);
}

uint64_t CommitGroup::groups() const {
  std::lock_guard lock(mu_);
  return groups_;
}

uint64_t CommitGroup::requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

size_t CommitGroup::queued() const {
  std::lock_guard lock(mu_);
  return queue_.size();
}

}  // namespace norvalet::store
