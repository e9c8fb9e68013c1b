#include "core/rpc/output.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "core/base/log.h"

namespace norvalet::rpc {
namespace {

Error OutputError(std::string_view what, int err) {
  return Error(fmt::format("rpc: {}: {}", what, std::strerror(err)));
}

class PipeOutput final : public Output {
 public:
  PipeOutput(int fd, int wake) : fd_(fd), wake_(wake) {}
  ~PipeOutput() override {
    ::close(fd_);
    ::close(wake_);
  }

  Result<size_t> TryWrite(std::string_view text) override {
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(fd_, text.data() + done, text.size() - done);
      if (n > 0) {
        done += static_cast<size_t>(n);
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
      // A frame half written is as lost as the rest once the reader has gone.
      return Fail(OutputError("写出失败", n < 0 ? errno : EIO));
    }
    return done;
  }

  void AwaitRoom() override {
    // A reader that has gone reports an error here, and the next write answers it.
    pollfd fds[2] = {{.fd = fd_, .events = POLLOUT, .revents = 0},
                     {.fd = wake_, .events = POLLIN, .revents = 0}};
    while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
    }
  }

  // The counter is never read back, so every later poll finds it set too.
  void Interrupt() override {
    const uint64_t one = 1;
    (void)!::write(wake_, &one, sizeof one);
  }

 private:
  const int fd_;
  const int wake_;
};

}  // namespace

Result<size_t> BlockingOutput::TryWrite(std::string_view text) {
  RETURN_IF_ERROR(out_(text));
  return text.size();
}

std::unique_ptr<Output> OpenOutput(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0 || !S_ISFIFO(st.st_mode)) {
    return std::make_unique<BlockingOutput>(FdWriter(fd));
  }
  // Opening the descriptor's entry opens the pipe anew: a description whose mode is ours alone.
  const std::string path = fmt::format("/proc/self/fd/{}", fd);
  const int own = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  const int wake = own < 0 ? -1 : ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (own < 0 || wake < 0) {
    log::Warn("无法以非阻塞方式打开输出管道，客户端不读时写出会等待",
              {{"err", OutputError("打开输出", errno)}});
    if (own >= 0) ::close(own);
    return std::make_unique<BlockingOutput>(FdWriter(fd));
  }
  return std::make_unique<PipeOutput>(own, wake);
}

}  // namespace norvalet::rpc
