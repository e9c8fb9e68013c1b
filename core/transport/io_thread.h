// The one Asio io_context of the transport and the thread that runs it. Every socket of the
// server client (REST exchanges and the WebSocket) lives on this context; callers get blocking
// calls that post work here and wait on a Context.
#pragma once

#include <functional>
#include <memory>

#include "core/transport/asio_fwd.h"

namespace norvalet::transport {

class IoThread {
 public:
  IoThread();
  // Stops the context and joins the thread; sockets still open are abandoned by then.
  ~IoThread();
  IoThread(const IoThread&) = delete;
  IoThread& operator=(const IoThread&) = delete;

  boost::asio::io_context& context();
  bool InThread() const;

  void Post(std::move_only_function<void()> f);

 private:
  struct Impl;
  const std::unique_ptr<Impl> impl_;
};

}  // namespace norvalet::transport
