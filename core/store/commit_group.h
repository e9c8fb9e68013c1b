// Group commit: the write transactions that different threads ask for at the same time share one
// transaction on the writer connection and one sync of the write-ahead log. Each keeps its own
// outcome: its step runs in a savepoint of its own, and a step that fails is undone alone. The
// states and their invariants are noted at the top of commit_group.cpp.
//
// Lock: mu_ guards the queue and every request's state; it is never held while a step runs or
// the connection is used.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <vector>

#include "core/base/context.h"
#include "core/base/error.h"

namespace norvalet::store {

class SqlConnection;

// A request that was written in a group whose transaction a neighbour's failure ended before the
// commit: none of it was stored.
inline const ErrorKind kErrGroupEnded{"store: 同组的另一写入中途结束了事务，本次写入未保存"};
// A step, or a failure inside it, ended the transaction that it was written in.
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

  explicit CommitGroup(WithWriter with_writer) : with_writer_(std::move(with_writer)) {}
  CommitGroup(const CommitGroup&) = delete;
  CommitGroup& operator=(const CommitGroup&) = delete;

  // Runs step in the next group and returns once that group's transaction has committed (and
  // its log is synced) or failed: Ok means the step's writes are durable. The step may run on
  // another thread that is waiting here too, so it must not rely on this thread's state, nor wait
  // for another thread's write. An exception thrown by the step undoes it and is rethrown here.
  // A context that ends while the request still waits in the queue withdraws it.
  Status Run(const Context& ctx, const Step& step);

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
  };

  // The leader's turn: leases the writer, takes every queued request, writes and commits them,
  // completes them and hands the lead to the first request queued meanwhile.
  void Lead(Request& me);
  // Takes the queued requests into taken, and keeps taking what queues meanwhile (up to
  // kMaxGroup), writes them on conn and commits; sets every taken request's result.
  void WriteGroup(SqlConnection& conn, std::vector<Request*>& taken);
  // One request in its savepoint; held: the requests whose writes the open transaction holds.
  static void WriteStep(SqlConnection& conn, Request& r, std::vector<Request*>& held);
  // Fails every held request with err; the transaction that held them is gone.
  static void FailHeld(std::vector<Request*>& held, const Error& err);
  // Completes the taken requests and passes the lead on; under mu_.
  void FinishLocked(const std::vector<Request*>& taken);

  // Requests in one group at most, so that the first of a long run is not held back for ever.
  static constexpr size_t kMaxGroup = 256;

  const WithWriter with_writer_;
  mutable std::mutex mu_;
  std::deque<Request*> queue_;
  bool leading_ = false;
  uint64_t groups_ = 0;
  uint64_t requests_ = 0;
};

}  // namespace norvalet::store
