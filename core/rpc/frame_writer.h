// Whole frames out to one writer, from any number of threads, in as few writes as the moment
// allows.
//
// Design note.
// The writer is idle or flushing (busy_). A thread that writes a frame while the writer is idle
// becomes the flusher: with nothing pending it hands its frame to the output as it is, without a
// copy or a lock; then it writes whatever others left pending meanwhile, again and again until
// nothing is pending, and makes the writer idle. A thread that finds a flush going on appends its
// frame to the pending text (under mu_, the only lock, taken only then) and returns.
//
// Invariants: frames are appended whole and a flusher writes pending text before a frame of its
// own, so the output sees each frame whole and each thread's frames in the order it wrote them;
// at most one thread calls the output at a time. Handing over without a lock needs one check on
// each side: a thread that appended re-tries to become the flusher, and a flusher that made the
// writer idle looks at has_pending_ once more (both sequentially consistent, so one of the two
// sees the other). So a Write that returns has either written its frame or left it to a thread
// that is still inside Write and will write it before it returns: whoever waits for every writing
// thread to finish waits for every frame.
//
// When a burst of answers comes out at once, the first thread writes them all: the output's
// system call is paid once per flush rather than once per frame.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <string_view>

#include "core/rpc/framing.h"

namespace norvalet::rpc {

class FrameWriter {
 public:
  explicit FrameWriter(Writer out) : out_(std::move(out)) {}
  FrameWriter(const FrameWriter&) = delete;
  FrameWriter& operator=(const FrameWriter&) = delete;

  // frames is one or more whole lines, each with its line feed. A failed output is logged by the
  // thread that flushed; the frames of that flush are lost, as a broken output loses every later
  // one.
  void Write(std::string_view frames);

 private:
  bool TryBecomeFlusher();
  // The flusher's loop: writes what is pending until nothing is, then makes the writer idle.
  void FlushPending();
  void Output(std::string_view text);

  Writer out_;
  std::atomic<bool> busy_{false};
  // True while pending_ holds text; set under mu_, read without it.
  std::atomic<bool> has_pending_{false};
  std::mutex mu_;
  std::string pending_;
  // The flusher's buffer, kept between flushes so that a steady stream allocates nothing.
  std::string flushing_;
};

}  // namespace norvalet::rpc
