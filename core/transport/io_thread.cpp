/*
 * Runs one io_context on a thread of its own, kept alive by a work guard while there is nothing to
 * do, until the destructor stops it.
 */
#include "core/transport/io_thread.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <thread>
#include <utility>

namespace norvalet::transport {

// Member order matters: the thread starts last, and is destroyed and so joined first, while io
// still exists.
struct IoThread::Impl {
  boost::asio::io_context io;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work{
      boost::asio::make_work_guard(io)};
  std::jthread thread{[this] { io.run(); }};
};

IoThread::IoThread() : impl_(std::make_unique<Impl>()) {}

IoThread::~IoThread() {
  impl_->work.reset();
  // Dropping the guard alone would let run() go on until pending work finished; stop() makes it
  // return without waiting for that.
  impl_->io.stop();
}

boost::asio::io_context& IoThread::context() { return impl_->io; }

bool IoThread::InThread() const { return std::this_thread::get_id() == impl_->thread.get_id(); }

void IoThread::Post(std::move_only_function<void()> f) {
  boost::asio::post(impl_->io, std::move(f));
}

}  // namespace norvalet::transport
