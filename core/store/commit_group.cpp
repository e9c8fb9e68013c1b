// Group commit for the writer connection. A thread that asks for a write while another thread's
// group is being written queues; the next group writes everything queued in one transaction and
// pays for one commit and one sync of the log, so concurrent small writes (a text's row, its
// queue entry, an acceptance, a received envelope) no longer wait for one sync each in series.
// No extra thread for writes that wait: the first waiting request's own thread leads the next
// group. A write queued without waiting (Submit) has no thread of its own; when the lead falls
// to it, the leading kept thread leads that group, and its answer (and every submitted request's)
// runs on the answering kept thread, in the order the requests were taken, once their group is
// over, so neither a waiting leader nor the next group waits for the answers.
//
// States of one request:
//   queued    in queue_, not yet in a group; its thread waits. The only state it may leave on its
//             own: a context that ends withdraws it (its step never runs).
//   leading   its thread leads the next group: it leases the writer, then takes every queued
//             request (itself included) in arrival order, and goes on taking what queues while
//             those are written, before it commits; of the submitted requests it takes
//             kMaxSubmitted at most, the rest wait (in order) for the next group.
//   taken     in the group being written; its thread waits whatever happens to its context,
//             since the leader runs its step on that thread's objects.
//   done      its result is final; its thread returns it (or rethrows its step's exception). A
//             submitted request goes to answers_ instead, and the answering thread calls its
//             done and frees it.
//
// The group's transaction, on the leader's thread:
//   BEGIN IMMEDIATE (at the first request that is still wanted), then per request:
//   SAVEPOINT; step; RELEASE on success, ROLLBACK TO on failure; and COMMIT after the last.
//   A request whose context has ended by its turn fails with that context's error, unrun.
//   A step that ends the transaction (a statement interrupted when its context ended, a disk
//   error: the engine answers both with a rollback of the whole transaction, which no savepoint
//   survives) fails with its own error, or kErrEndedEarly when it answered success. The
//   requests written before it lost their writes for no fault of theirs: they are written again,
//   in their order, in a new transaction, ahead of the requests still to come. Each loss takes
//   its own request out of the group, so a disk that keeps failing fails each request in turn at
//   its own write, and the group ends.
//   A failed COMMIT fails every request that the transaction held, with the commit's own error:
//   a commit that failed may still have left its frames in the log, so writing them again could
//   apply a request twice.
//
// Invariants:
//   - At most one group is being written at a time (leading_), and a request is written in at
//     most one group.
//   - A request is done only after the transaction that holds its writes has committed, so an
//     Ok answer means durable, in the order the requests were taken; a request that answers a
//     failure left nothing.
//   - One request's failure never changes a neighbour's answer; only the shared commit fails
//     them together.
//   - The lead passes to the first request queued meanwhile, so no thread leads twice in a row
//     while others wait; a request queued before a group's last step ends is in that group (a
//     submitted one up to kMaxSubmitted), one queued during its commit in the next. The leader
//     is always the front of the queue, so it is always in the group it leads.
//   - The lead of a group whose first request was submitted is the leading kept thread's
//     (submitted_lead_); a waiting request is never made to lead for a submitted one beyond
//     its own group.
//   - A submitted request is answered exactly once, after its group, and its answer comes after
//     the answers of every submitted request taken before it.
#include "core/store/commit_group.h"

#include <algorithm>
#include <deque>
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

CommitGroup::~CommitGroup() {
  {
    std::unique_lock lock(mu_);
    if (!leader_.joinable()) return;
    idle_cv_.wait(lock, [&] { return !leading_ && answers_.empty() && !answering_; });
    stopping_ = true;
  }
  lead_cv_.notify_all();
  answer_cv_.notify_all();
  leader_.join();
  answerer_.join();
}

void CommitGroup::Submit(Context ctx, Step step, Done done) {
  auto owned = std::make_unique<Request>();
  Request& r = *owned;
  r.submitted = true;
  r.owned_ctx.emplace(std::move(ctx));
  r.owned_step = std::move(step);
  r.done = std::move(done);
  r.ctx = &*r.owned_ctx;
  r.step = &r.owned_step;
  std::lock_guard lock(mu_);
  StartKeptLocked();
  // Freed by the answering thread once answered.
  queue_.push_back(owned.release());
  if (!leading_) {
    leading_ = true;
    HandLeadLocked(r);
  }
}

void CommitGroup::StartKeptLocked() {
  if (leader_.joinable()) return;
  leader_ = std::jthread([this] { LeadSubmitted(); });
  answerer_ = std::jthread([this] { AnswerSubmitted(); });
}

void CommitGroup::HandLeadLocked(Request& r) {
  r.state = State::kLeading;
  if (!r.submitted) {
    r.cv.notify_one();
    return;
  }
  submitted_lead_ = &r;
  lead_cv_.notify_one();
}

void CommitGroup::LeadSubmitted() {
  std::unique_lock lock(mu_);
  for (;;) {
    lead_cv_.wait(lock, [&] { return submitted_lead_ || stopping_; });
    if (!submitted_lead_) return;
    Request* r = std::exchange(submitted_lead_, nullptr);
    lock.unlock();
    Lead(*r);
    lock.lock();
  }
}

void CommitGroup::AnswerSubmitted() {
  std::unique_lock lock(mu_);
  for (;;) {
    answer_cv_.wait(lock, [&] { return !answers_.empty() || stopping_; });
    if (answers_.empty()) return;
    std::deque<Request*> ready;
    ready.swap(answers_);
    answering_ = true;
    lock.unlock();
    for (Request* r : ready) {
      std::unique_ptr<Request> owned(r);
      Done done = std::move(r->done);
      Status result = std::move(r->result);
      owned.reset();
      done(std::move(result));
    }
    lock.lock();
    answering_ = false;
    if (answers_.empty()) idle_cv_.notify_all();
  }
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
  bool answered = false;
  for (Request* r : taken) {
    r->state = State::kDone;
    if (r->submitted) {
      answers_.push_back(r);
      answered = true;
    } else {
      r->cv.notify_one();
    }
  }
  if (answered) answer_cv_.notify_one();
  if (queue_.empty()) {
    leading_ = false;
    idle_cv_.notify_all();
    return;
  }
  HandLeadLocked(*queue_.front());
}

void CommitGroup::WriteGroup(SqlConnection& conn, std::vector<Request*>& taken) {
  std::vector<Request*> held;
  // Taken and not yet written in the open transaction, in order.
  std::deque<Request*> to_write;
  size_t submitted = 0;
  for (;;) {
    {
      // What queued while the requests before were written joins too: it would otherwise wait
      // for a commit of its own. A waiting request always does (their number is bounded by the
      // threads that wait), even past submitted ones that the bound leaves for the next group:
      // a thread that waits (the event pump) never queues behind a whole burst of them.
      std::lock_guard lock(mu_);
      for (auto it = queue_.begin(); it != queue_.end();) {
        Request* r = *it;
        if (r->submitted && submitted == kMaxSubmitted) {
          ++it;
          continue;
        }
        submitted += r->submitted;
        it = queue_.erase(it);
        r->state = State::kTaken;
        taken.push_back(r);
        to_write.push_back(r);
      }
    }
    if (to_write.empty()) break;
    while (!to_write.empty()) {
      Request* r = to_write.front();
      to_write.pop_front();
      if (WriteStep(conn, *r, held) == StepEnd::kLost) {
        to_write.insert(to_write.begin(), held.begin(), held.end());
        held.clear();
      }
    }
  }
  if (!conn.InTransaction()) return;
  if (auto st = conn.Exec("COMMIT"); !st) {
    Error err = st.error();
    if (conn.InTransaction()) {
      if (auto rb = conn.ExecScript("ROLLBACK"); !rb) err = Join(err, Wrap("回滚写入", rb.error()));
    }
    for (Request* r : held) r->result = Fail(err);
  }
}

CommitGroup::StepEnd CommitGroup::WriteStep(SqlConnection& conn, Request& r,
                                            std::vector<Request*>& held) {
  if (auto err = r.ctx->Err()) {
    r.result = Fail(*err);
    return StepEnd::kUndone;
  }
  if (!conn.InTransaction()) {
    if (auto st = conn.Exec("BEGIN IMMEDIATE"); !st) {
      r.result = Fail(st.error());
      return StepEnd::kUndone;
    }
  }
  // Ends a transaction that may hold writes of r's that could not be undone alone.
  auto lost = [&] {
    if (conn.InTransaction()) (void)conn.ExecScript("ROLLBACK");
    return StepEnd::kLost;
  };
  if (auto st = conn.Exec("SAVEPOINT group_step"); !st) {
    r.result = Fail(st.error());
    return conn.InTransaction() ? StepEnd::kUndone : StepEnd::kLost;
  }
  Status st = Ok();
  r.thrown = nullptr;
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
    return StepEnd::kLost;
  }
  if (!st) {
    auto undo = conn.ExecScript("ROLLBACK TO group_step; RELEASE group_step");
    if (undo && conn.InTransaction()) {
      r.result = st;
      return StepEnd::kUndone;
    }
    r.result = undo ? st : Fail(Join(st.error(), Wrap("回滚写入", undo.error())));
    return lost();
  }
  if (auto rel = conn.Exec("RELEASE group_step"); !rel) {
    r.result = Fail(rel.error());
    if (conn.InTransaction() && conn.ExecScript("ROLLBACK TO group_step; RELEASE group_step")) {
      return StepEnd::kUndone;
    }
    return lost();
  }
  r.result = Ok();
  held.push_back(&r);
  return StepEnd::kHeld;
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
