// Group commit: the write transactions that different threads ask for at the same time share one
// transaction on the writer connection and one sync of the write-ahead log. Each keeps its own
// outcome: its step runs in a savepoint of its own, a step that fails is undone alone, and one
// that ends the whole transaction fails alone while the others are written again. The states and
// their invariants are noted at the top of commit_group.cpp.
//
// A write may also be queued without waiting for it (Submit): its answer is a callback run once
// its group is over, so the thread that asked is free meanwhile, and a group then holds every
// write that queued while the one before it synced, not only as many as there are threads to
// wait. Two kept threads, made at the first such write, lead the groups that begin with one and
// run the callbacks.
//
// Lock: mu_ guards the queue and every request's state; it is never held while a step runs, the
// connection is used or a callback runs.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::store {

class SqlConnection;

// A step, or a failure inside it, ended the transaction that it was written in; also every write
// of a batch made after that (none of them is kept).
inline const ErrorKind kErrEndedEarly{"store: 批量写入的事务已被中途结束"};

class CommitGroup {
 public:
  // One request's writes, on the group's connection.
  using Step = std::function<Status(SqlConnection&)>;
  // The writer connection for one group: leases it within ctx, runs body on it (with the
  // connection set as the running thread's batch connection, so that writes nested in a step
  // join the group's transaction) and gives it back. Answers a failure to lease it.
  using Body = std::function<void(SqlConnection&)>;
  using WithWriter = std::function<Status(const Context& ctx, const Body& body)>;
  // The answer of a write queued by Submit.
  using Done = std::move_only_function<void(Status)>;

  explicit CommitGroup(WithWriter with_writer) : with_writer_(std::move(with_writer)) {}
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;
  // Waits until every write queued by Submit has been answered, then ends the kept threads.
  ~CommitGroup();

  // Runs step in the next group and returns once that group's transaction has committed (and
  // its log is synced) or failed: Ok means the step's writes are durable. The step may run on
  // another thread that is waiting here too, so it must not rely on this thread's state, nor wait
  // for another thread's write. It may also run more than once: when a neighbour ends the shared
  // transaction the steps written before it are run again, in a new one, so what a step keeps
  // outside the connection must be set anew by each run. An exception thrown by the step undoes
  // it and is rethrown here. A context that ends while the request still waits in the queue
  // withdraws it.
  Status Run(const Context& ctx, const Step& step);
  // Queues step for the next group like Run, and returns at once. done gets what Run would have
  // answered (Ok once the step's writes are durable; an exception thrown by the step undoes it
  // and answers a failure), on the group's completion thread, after the group has committed or
  // failed: the answers of all submitted writes come in the order the writes were taken, one
  // group after another. ctx and step are kept until then; a context that has ended by the
  // step's turn fails it unrun. done must not throw, and must not wait for a later write.
  void Submit(Context ctx, Step step, Done done);

  // Groups written so far, requests written in them, and requests waiting now (for tests and
  // benchmarks).
  uint64_t groups() const;
  uint64_t requests() const;
  size_t queued() const;

 private:
  enum class State { kQueued, kLeading, kTaken, kDone };
  struct Request {
    const Context* ctx = nullptr;
    const Step* step = nullptr;
    State state = State::kQueued;
    Status result = Ok();
    std::exception_ptr thrown;
    std::condition_variable cv;
    // Set by Submit: the request owns what ctx and step point to, nobody waits on cv, and done
    // is its answer.
    bool submitted = false;
    std::optional<Context> owned_ctx;
    Step owned_step;
    Done done;
  };

  // The leader's turn: leases the writer, takes every queued request, writes and commits them,
  // completes them and hands the lead to the first request queued meanwhile.
  void Lead(Request& me);
  // Takes the queued requests into taken, and keeps taking what queues meanwhile (submitted ones
  // up to kMaxSubmitted), writes them on conn and commits; sets every taken request's result.
  void WriteGroup(SqlConnection& conn, std::vector<Request*>& taken);
  // How a request's turn left the transaction: holding its writes, without them (it failed
  // alone), or ended (it failed, and so did the transaction with everything it held).
  enum class StepEnd { kHeld, kUndone, kLost };
  // One request in its savepoint; held: the requests whose writes the open transaction holds.
  static StepEnd WriteStep(SqlConnection& conn, Request& r, std::vector<Request*>& held);
  // Completes the taken requests and passes the lead on; under mu_.
  void FinishLocked(const std::vector<Request*>& taken);
  // Gives the lead to r; under mu_.
  void HandLeadLocked(Request& r);
  // Makes the kept threads at the first submitted write; under mu_.
  void StartKeptLocked();
  // The kept threads: one leads the groups whose first request was submitted, the other runs
  // the answers of submitted requests, in order.
  void LeadSubmitted();
  void AnswerSubmitted();

  // Submitted requests in one group at most, so that the first of a long run is not held back
  // for ever, nor a waiting one that joins the group being written for long. Waiting requests
  // are bounded by the threads that wait.
  static constexpr size_t kMaxSubmitted = 64;

  const WithWriter with_writer_;
  mutable std::mutex mu_;
  std::deque<Request*> queue_;
  bool leading_ = false;
  uint64_t groups_ = 0;
  uint64_t requests_ = 0;
  // The submitted request whose group the leading thread is to lead next.
  Request* submitted_lead_ = nullptr;
  // Submitted requests whose group is over, in the order they were taken, and whether the
  // answering thread is running answers it took from here.
  std::deque<Request*> answers_;
  bool answering_ = false;
  bool stopping_ = false;
  std::condition_variable lead_cv_;
  std::condition_variable answer_cv_;
  // Notified whenever the last group ends or the answers run out, for the destructor.
  std::condition_variable idle_cv_;
  // Last: joined before the state above goes.
  std::jthread leader_;
  std::jthread answerer_;
};

}  // namespace norvalet::store
