// A loopback TCP relay in front of a server, for cutting or holding one reply of a client that
// otherwise talks to the real thing: every connection is passed through both ways, bytes
// untouched (TLS included), except that once armed, the first connection whose bytes towards the
// client reach the mark is closed right there, both ways, or held there until released.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace norvalet::transport::testing {

class CuttingProxy {
 public:
  // Relays 127.0.0.1:<a port of its own> to 127.0.0.1:upstream_port.
  explicit CuttingProxy(uint16_t upstream_port);
  // Closes every connection and joins its threads.
  ~CuttingProxy();
  CuttingProxy(const CuttingProxy&) = delete;
  CuttingProxy& operator=(const CuttingProxy&) = delete;

  uint16_t port() const;
  // "https://127.0.0.1:PORT": the upstream's certificate names 127.0.0.1 whatever the port.
  std::string BaseUrl() const;
  // The next connection to pass `bytes` bytes towards its client gets exactly that many, then
  // is closed; one already past the mark is left alone.
  void CutOnce(size_t bytes);
  // How many connections were cut so far.
  int Cuts() const;
  // The next connection to pass `bytes` bytes towards its client gets exactly that many, then
  // nothing more until Release (or the proxy's end); Held() tells when it has got there.
  void HoldOnce(size_t bytes);
  bool Held() const;
  void Release();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace norvalet::transport::testing
