// An RPC server with a device's handlers, served over a pair of pipes the way the core serves its
// standard input and output, for benchmarks that call one method at a time.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "core/base/context.h"
#include "core/rpc/framing.h"
#include "core/rpc/host.h"
#include "core/rpc/server.h"
#include "core/session/session_test_util.h"

namespace norvalet::bench {

class PipeRpc {
 public:
  // install registers the handlers on the server; deps are the device's.
  PipeRpc(session::testing::Device& d,
          const std::function<void(rpc::Server&, rpc::HostDeps&)>& install) {
    if (::pipe(in_) != 0 || ::pipe(out_) != 0) std::abort();
    server_ = std::make_unique<rpc::Server>(rpc::FdWriter(out_[1]));
    deps_ = std::make_unique<rpc::HostDeps>(rpc::HostDeps{*d.client, *d.store, d.dir, ""});
    install(*server_, *deps_);
    serving_ = std::jthread([this] {
      rpc::FdReader reader(in_[0]);
      (void)server_->Serve(Context::Background(), reader);
    });
  }
  ~PipeRpc() {
    ::close(in_[1]);
    serving_.join();
    ::close(in_[0]);
    ::close(out_[0]);
    ::close(out_[1]);
  }
  PipeRpc(const PipeRpc&) = delete;
  PipeRpc& operator=(const PipeRpc&) = delete;

  // Writes one request line (ending in a line feed) and answers the next answer line without
  // its line feed; nothing when the link broke.
  std::optional<std::string> RoundTrip(std::string_view line) {
    if (!rpc::FdWriter(in_[1])(line)) return std::nullopt;
    for (;;) {
      if (size_t nl = buf_.find('\n'); nl != std::string::npos) {
        std::string answer = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return answer;
      }
      char chunk[4096];
      const ssize_t n = ::read(out_[0], chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return std::nullopt;
      buf_.append(chunk, static_cast<size_t>(n));
    }
  }

 private:
  int in_[2] = {-1, -1};
  int out_[2] = {-1, -1};
  std::unique_ptr<rpc::Server> server_;
  std::unique_ptr<rpc::HostDeps> deps_;
  std::jthread serving_;
  std::string buf_;
};

}  // namespace norvalet::bench
