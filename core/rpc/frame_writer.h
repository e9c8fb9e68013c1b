// Whole frames out to one output, from any number of threads, none of which ever waits for the
// output's reader.
//
// Design note.
// The right to call the output is held by one thread at a time (role_):
//   idle     nobody writes and nothing is queued.
//   direct   a thread that wrote a frame while the writer was idle writes it itself, without a
//            copy, then whatever others queued meanwhile, for as long as the output takes it
//            without waiting; then the writer is idle again. This is the usual way out: the
//            output's system call is paid by the thread that has the frame, once per flush.
//   waiting  the output was full: the part it did not take, and everything queued after it, is
//            the output thread's, which waits for room and writes until nothing is left, then
//            makes the writer idle. Made at the first such hand-over and kept.
// A thread that finds the writer direct or waiting appends its frame to the queue (under mu_,
// taken only for that) and returns: a full output holds up the output thread alone.
//
// Invariants, under mu_: frames are appended whole and written in the order they were queued, a
// writer's own frame only when nothing was queued before it, so the output sees each frame whole
// and each thread's frames in the order it wrote them; at most one thread calls the output;
// backlog_ is every byte queued or handed over and not yet written. A Write that returns has
// either written its frame or queued it for a thread that will write it.
//
// The queue has no bound of its own: its writers must not wait (the RPC reader among them would
// then stop reading), so the bound is theirs to keep through Backlog and AwaitBacklogBelow
// (server.cpp says how the server does).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/context.h"
#include "core/rpc/framing.h"
#include "core/rpc/output.h"

namespace norvalet::rpc {

class FrameWriter {
 public:
  explicit FrameWriter(std::unique_ptr<Output> out);
  // Over a BlockingOutput.
  explicit FrameWriter(Writer out);
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;
  // Drains (Drain(kStuckAfter)), then drops what is left and ends the output thread.
  ~FrameWriter();

  // frames is one or more whole lines, each with its line feed. Never waits for the output. A
  // failed output is logged by the thread that wrote; the frames of that write are lost, as a
  // broken output loses every later one.
  void Write(std::string_view frames);

  // Bytes queued and not yet written.
  size_t Backlog() const;
  // Waits until fewer than bytes are queued, or timeout has passed; whether they are.
  bool AwaitBacklogBelow(size_t bytes, std::chrono::milliseconds timeout);
  // The same until ctx ends instead.
  bool AwaitBacklogBelow(size_t bytes, const Context& ctx);
  // Waits until everything queued has been written, for as long as the output keeps taking it:
  // false once it has taken nothing for stuck while frames wait.
  bool Drain(std::chrono::milliseconds stuck);

  // An output that has taken nothing for this long while frames wait is taken for stuck.
  static constexpr std::chrono::milliseconds kStuckAfter{2000};

 private:
  enum class Role { kIdle, kDirect, kWaiting };
  using SteadyClock = std::chrono::steady_clock;

  // TryWrite with the failure logged; a failed write counts as written (its text is lost).
  size_t Put(std::string_view text);
  // The direct writer's loop over what was queued; with mu_ held on entry and exit.
  void WriteQueued(std::unique_lock<std::mutex>& lock);
  // Gives the unwritten head to the output thread; with mu_ held.
  void HandOver(std::unique_lock<std::mutex>& lock);
  void RunOutput();
  // Counts n bytes written; with mu_ held.
  void Written(size_t n);
  void ClearHead();

  const std::unique_ptr<Output> out_;
  mutable std::mutex mu_;
  // The output thread waits on handed_cv_ for the role; the backlog's waiters on progress_cv_.
  std::condition_variable handed_cv_;
  std::condition_variable progress_cv_;
  Role role_ = Role::kIdle;
  // Frames queued behind the writing thread.
  std::string pending_;
  // The text the role's holder is writing, from head_pos_; touched by that thread alone, and
  // handed over with the role.
  std::string head_;
  size_t head_pos_ = 0;
  size_t backlog_ = 0;
  SteadyClock::time_point last_progress_ = SteadyClock::now();
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace norvalet::rpc
