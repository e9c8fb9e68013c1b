// The bridge between a blocking call and the io thread: the caller hands one asynchronous step
// to the io thread (or a strand of it) and waits until the step reports its end. The HTTPS
// exchange and the WebSocket stream both make their blocking calls out of such steps.
#pragma once

#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <utility>

namespace norvalet::transport {

// One step at a time: Reset before the step, Complete from the io thread, Wait on the caller's.
class StepWaiter {
 public:
  void Reset() {
    std::lock_guard lock(mu_);
    done_ = false;
  }
  void Complete(boost::system::error_code ec) {
    std::lock_guard lock(mu_);
    ec_ = ec;
    done_ = true;
    cv_.notify_one();
  }
  boost::system::error_code Wait() {
    std::unique_lock lock(mu_);
    cv_.wait(lock, [this] { return done_; });
    return ec_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  boost::system::error_code ec_;
};

// Runs start(done) on ex and blocks until done(ec) is called; returns that ec. When stopped()
// (asked on ex) is true, start does not run and the step ends as aborted. The waiter is shared
// with the posted work, so a completion that comes late never touches a waiter that is gone;
// keep holds whatever start works on alive until the step has run.
template <class Executor, class Keep, class Stopped, class Start>
boost::system::error_code AwaitStep(Executor& ex, std::shared_ptr<StepWaiter> w, Keep keep,
                                    Stopped stopped, Start start) {
  w->Reset();
  boost::asio::post(ex, [w, keep = std::move(keep), stopped = std::move(stopped),
                         start = std::move(start)]() mutable {
    if (stopped()) {
      w->Complete(boost::asio::error::operation_aborted);
      return;
    }
    start([w](boost::system::error_code ec) { w->Complete(ec); });
  });
  return w->Wait();
}

}  // namespace norvalet::transport
