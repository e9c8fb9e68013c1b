/*
 * Relays TCP between clients and an upstream port on loopback, and can break or pause the server's
 * stream at a chosen byte. One thread accepts; each relayed connection gets two pump threads, one
 * per direction, and the one towards the client looks for the marks that CutOnce and HoldOnce
 * store in atomics. mu guards the release flag and the lists of descriptors and threads, which the
 * destructor uses to wake and join the pumps before closing their sockets.
 */
#include "core/transport/cutting_proxy_test_util.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

namespace norvalet::transport::testing {
namespace {

sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

bool SendAll(int fd, const char* p, size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE, which by
    // default ends the process. A short write goes round again with the remainder.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

}  // namespace

struct CuttingProxy::Impl {
  int listener = -1;
  uint16_t port = 0;
  uint16_t upstream = 0;
  std::thread accepting;
  std::atomic<bool> stopping{false};
  // 0: not armed; else the mark of the next cut.
  std::atomic<size_t> armed{0};
  std::atomic<int> cuts{0};
  // The same for a hold; held stays true from reaching the mark until the release.
  std::atomic<size_t> hold_armed{0};
  std::atomic<bool> held{false};
  bool released = false;  // under mu
  std::condition_variable release_cv;
  std::mutex mu;
  std::vector<int> fds;
  std::vector<std::thread> pumps;

  // Disarms `mark` when this connection, `passed` bytes in, reaches it with `give` more; then
  // `give` is cut down to end exactly at the mark.
  static bool TakeMark(std::atomic<size_t>& mark, size_t passed, size_t& give) {
    size_t m = mark.load();
    // With mark 120, passed 100 and give 50, give becomes 20. A connection already at or past the
    // mark leaves it armed for another one, and 0 never matches. The exchange lets a single
    // connection win; when it fails it reloads m and the test is repeated.
    while (m > passed && passed + give >= m) {
      if (mark.compare_exchange_weak(m, 0)) {
        give = m - passed;
        return true;
      }
    }
    return false;
  }

  void WaitForRelease() {
    std::unique_lock lock(mu);
    held = true;
    // A release given before the mark was reached also counts, as released stays true until the
    // next HoldOnce.
    release_cv.wait(lock, [this] { return released || stopping.load(); });
    held = false;
  }

  // One direction of one connection. Towards the client it watches for the mark.
  void Pump(int from, int to, bool downstream) {
    std::vector<char> buf(64 * 1024);
    size_t passed = 0;
    for (;;) {
      const ssize_t n = ::recv(from, buf.data(), buf.size(), 0);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      size_t give = static_cast<size_t>(n);
      bool cut = false;
      bool hold = false;
      if (downstream) {
        cut = TakeMark(armed, passed, give);
        if (!cut) hold = TakeMark(hold_armed, passed, give);
      }
      if (!SendAll(to, buf.data(), give)) break;
      passed += give;
      if (cut) {
        ++cuts;
        break;
      }
      if (hold) {
        WaitForRelease();
        const size_t rest = static_cast<size_t>(n) - give;
        if (!SendAll(to, buf.data() + give, rest)) break;
        passed += rest;
      }
    }
    // Either end going ends the connection both ways.
    ::shutdown(from, SHUT_RDWR);
    ::shutdown(to, SHUT_RDWR);
  }
};

CuttingProxy::CuttingProxy(uint16_t upstream_port) : impl_(std::make_unique<Impl>()) {
  impl_->upstream = upstream_port;
  impl_->listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Port 0 lets the kernel pick a free port, which getsockname reads back below.
  sockaddr_in a = Loopback(0);
  if (impl_->listener < 0 || ::bind(impl_->listener, reinterpret_cast<sockaddr*>(&a), sizeof a) ||
      ::listen(impl_->listener, 64) != 0) {
    std::abort();
  }
  socklen_t len = sizeof a;
  ::getsockname(impl_->listener, reinterpret_cast<sockaddr*>(&a), &len);
  impl_->port = ntohs(a.sin_port);
  impl_->accepting = std::thread([impl = impl_.get()] {
    for (;;) {
      const int client = ::accept4(impl->listener, nullptr, nullptr, SOCK_CLOEXEC);
      if (client < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (impl->stopping) {
        ::close(client);
        return;
      }
      const int server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in up = Loopback(impl->upstream);
      if (server < 0 || ::connect(server, reinterpret_cast<sockaddr*>(&up), sizeof up) != 0) {
        ::close(client);
        if (server >= 0) ::close(server);
        continue;
      }
      const int one = 1;
      ::setsockopt(client, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ::setsockopt(server, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      std::lock_guard lock(impl->mu);
      impl->fds.push_back(client);
      impl->fds.push_back(server);
      impl->pumps.emplace_back([impl, client, server] { impl->Pump(client, server, false); });
      impl->pumps.emplace_back([impl, client, server] { impl->Pump(server, client, true); });
    }
  });
}

CuttingProxy::~CuttingProxy() {
  {
    std::lock_guard lock(impl_->mu);
    // Set under mu so that a pump between its check and its sleep in WaitForRelease can't miss the
    // wake-up.
    impl_->stopping = true;
  }
  impl_->release_cv.notify_all();
  ::shutdown(impl_->listener, SHUT_RDWR);  // wakes the blocked accept
  // Joined before the pump list is taken, so no connection can be added afterwards.
  impl_->accepting.join();
  ::close(impl_->listener);
  std::vector<std::thread> pumps;
  {
    std::lock_guard lock(impl_->mu);
    for (int fd : impl_->fds) ::shutdown(fd, SHUT_RDWR);
    // Moved out so that the joins run without mu, which a pump needs in order to leave
    // WaitForRelease.
    pumps = std::move(impl_->pumps);
  }
  for (auto& t : pumps) t.join();
  // Closed only once no pump is left: a descriptor number closed earlier could be reused by a new
  // socket while the other direction's pump still used it.
  for (int fd : impl_->fds) ::close(fd);
}

uint16_t CuttingProxy::port() const { return impl_->port; }

// The proxy passes bytes on without decrypting them, so TLS runs between client and upstream, and
// the marks count its handshake and record bytes too.
std::string CuttingProxy::BaseUrl() const {
  return "https://127.0.0.1:" + std::to_string(impl_->port);
}

void CuttingProxy::CutOnce(size_t bytes) { impl_->armed = bytes; }

int CuttingProxy::Cuts() const { return impl_->cuts; }

void CuttingProxy::HoldOnce(size_t bytes) {
  {
    std::lock_guard lock(impl_->mu);
    // Cleared before arming: in the other order a pump could reach the mark, see an earlier
    // release and not stop.
    impl_->released = false;
  }
  impl_->hold_armed = bytes;
}

bool CuttingProxy::Held() const { return impl_->held; }

void CuttingProxy::Release() {
  {
    std::lock_guard lock(impl_->mu);
    impl_->released = true;
  }
  impl_->release_cv.notify_all();
}

}  // namespace norvalet::transport::testing
