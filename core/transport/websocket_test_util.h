// Test helpers that look into a WsConnection and hold the io thread its socket runs on.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

#include "core/base/queue.h"
#include "core/transport/io_thread.h"
#include "core/transport/websocket.h"

namespace norvalet::transport {

// Reads the outgoing queue's length, which only tests need: it tells when the writer has taken
// a frame.
struct ConnTestPeer {
  static size_t Queued(const WsConnection& c) { return c.outbox_.size(); }
};

// While it lives, no other handler of io's context runs, so every read and write of a socket on
// it waits: a writer that has taken a frame keeps it and takes no other. Made on a thread other
// than io's; the constructor returns once the hold is in place.
class IoHold {
 public:
  explicit IoHold(IoThread& io) : state_(std::make_shared<State>()) {
    io.Post([state = state_] {
      std::unique_lock lock(state->mu);
      state->holding = true;
      state->cv.notify_all();
      state->cv.wait(lock, [&] { return state->released; });
    });
    std::unique_lock lock(state_->mu);
    state_->cv.wait(lock, [&] { return state_->holding; });
  }
  ~IoHold() {
    std::lock_guard lock(state_->mu);
    state_->released = true;
    state_->cv.notify_all();
  }
  IoHold(const IoHold&) = delete;
  IoHold& operator=(const IoHold&) = delete;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool holding = false;
    bool released = false;
  };
  const std::shared_ptr<State> state_;
};

}  // namespace norvalet::transport
