// Whole frames out to one writer, from any number of threads, in as few writes as the moment
// allows.
//
// Design note.
// The writer is idle or flushing. A thread that writes a frame appends it to the pending text;
// if the writer is idle, that thread becomes the flusher: it takes everything pending and hands
// it to the output in one call, again and again until nothing is pending, then makes the writer
// idle. A thread that finds a flush going on leaves its frame to that flusher and returns.
//
// Invariants, under mu_: frames are appended whole, so the output sees each frame whole and in
// the order in which the writing threads appended them; at most one thread calls the output at a
// time; while nothing flushes, nothing is pending. So a Write that returns has either written
// its frame or left it to a thread that is still inside Write and will write it before it
// returns: whoever waits for every writing thread to finish waits for every frame.
//
// When a burst of answers comes out at once, the first thread writes them all: the output's
// system call is paid once per flush rather than once per frame.
#pragma once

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

  // frame is one whole line, its line feed included. A failed output is logged by the thread
  // that flushed; the frames of that flush are lost, as a broken output loses every later one.
  void Write(std::string_view frame);

 private:
  Writer out_;
  std::mutex mu_;
  std::string pending_;
  // The flusher's buffer, kept between flushes so that a steady stream allocates nothing.
  std::string flushing_;
  bool busy_ = false;
};

}  // namespace norvalet::rpc
