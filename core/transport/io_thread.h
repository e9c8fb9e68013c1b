// The one Asio io_context of the transport and the thread that runs it. Every socket of the
// server client (REST exchanges and the WebSocket) lives on this context; callers get blocking
// calls that post work here and wait on a Context.
#pragma once

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>

#include <future>
#include <thread>

namespace norvalet::transport {

class IoThread {
 public:
  IoThread();
  // Stops the context and joins the thread; sockets still open are abandoned by then.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& context() { return io_; }
  bool InThread() const { return std::this_thread::get_id() == thread_.get_id(); }

  template <class F>
  void Post(F&& f) {
    boost::asio::post(io_, std::forward<F>(f));
  }

 private:
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_;
  std::jthread thread_;
};

}  // namespace norvalet::transport
