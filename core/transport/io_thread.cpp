#include "core/transport/io_thread.h"

namespace norvalet::transport {

IoThread::IoThread() : work_(boost::asio::make_work_guard(io_)), thread_([this] { io_.run(); }) {}

IoThread::~IoThread() {
  work_.reset();
  io_.stop();
}

}  // namespace norvalet::transport
